// File viewing (being written).
#include "viewer/viewer.h"

Viewing viewing;

int view_file(const char*) { return 0; }
