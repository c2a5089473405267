// File list (being written).
#include "start/start.h"
#include "start/state.h"

char* file_list[MAX_FILES];
int file_count = 0;
