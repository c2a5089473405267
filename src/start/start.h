// Program entry: options, storage, the walk over the file names, the usage
// text and the file list.
#pragma once

#include <cstddef>
#include <string>

// Runs the program on its arguments; returns the exit status 0, 1 or 2.
int ferl_main(int argc, char** argv);
// Writes the usage text on standard output.
void show_usage(const char* program_path);

// Views one file; view_file, or a stand-in in tests.
extern int (*view_function)(const char* name);
// Allocation used for start-up storage; tests make it refuse.
extern void* (*start_alloc)(size_t bytes);
extern void (*start_free)(void* block);

extern char* file_list[];  // MAX_FILES entries
extern int file_count;
// Replaces the arguments by the file list: lower-cased, patterns expanded.
char** expand_file_list(int* count, char** args);
// Adds one argument: itself, or the sorted matches of its pattern.
void expand_argument(const char* arg);
// Lower-cases `name` (A-Z) and appends a copy; dropped when the list is full.
void add_file_name(char* name);
// Byte order of two names as unsigned bytes; <0, 0, >0.
int compare_names(const char* a, const char* b);
// Empties the file list (for tests; the program fills it once).
void clear_file_list();
