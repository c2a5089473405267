// Program entry (being written).
#include "start/start.h"

#include <cstdlib>

#include "viewer/viewer.h"

int (*view_function)(const char* name) = view_file;
void* (*start_alloc)(size_t bytes) = std::malloc;
void (*start_free)(void* block) = std::free;

int ferl_main(int, char**) { return 0; }
void show_usage(const char*) {}
