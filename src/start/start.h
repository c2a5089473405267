// Program entry: options, storage, the walk over the file names, the usage
// text and the file list.
#pragma once

#include <cstddef>
#include <string>

struct Terminal;

// What a run stands on, passed in so that tests can stand in for it.
struct StartSeams {
  int (*view)(const char* name);    // views one file: view_file
  void* (*allocate)(size_t bytes);  // storage for the run: malloc
  void (*release)(void* block);     // gives a block back: free
  // With standard output not a terminal, each file goes to it instead:
  // copy_to_output. Null: files are always viewed.
  int (*copy)(const char* name) = nullptr;
  bool (*output_is_terminal)() = nullptr;  // isatty of standard output
};
extern const StartSeams PROGRAM_SEAMS;

// Runs the program on its arguments; returns the exit status 0, 1 or 2.
int ferl_main(int argc, char** argv, const StartSeams& seams = PROGRAM_SEAMS);
// Writes the usage text on standard output.
void show_usage(const char* program_path);
// Writes the version (the title line) on standard output.
void show_version();

// Copies `name` ("stdin": standard input) to standard output unchanged. A
// name that cannot be opened is told on standard error and counted in
// files_not_opened. 0, or 1 when standard output takes no more (the walk
// stops; output_failed is set).
int copy_to_output(const char* name);
extern bool output_failed;

// The shared state's start values, for a display of the terminal's height.
void set_defaults();
// Takes the storage of the run (local table, read buffer, saved screen and
// up to max_buffers line buffers) from `seams`; false after writing the
// message of the allocation that was refused on standard error.
bool allocate_storage(const StartSeams& seams);
// For tests, fuzz targets and benchmarks: installs `terminal`, sets the
// defaults and takes `buffers` line buffers with malloc (storage of an
// earlier call is given back first). Rows are laid out in bytes (as with
// -u0 -r0) at the terminal's width, the modes left as the defaults say.
void setup_shared_state(Terminal* terminal, int buffers = 50);

extern char* file_list[];  // MAX_FILES entries
extern int file_count;
// Replaces the arguments by the file list: patterns expanded, names kept as
// typed.
char** expand_file_list(int* count, char** args);
// Adds one argument: itself, or the sorted matches of its pattern.
void expand_argument(const char* arg);
// Appends a copy of `name`; dropped when the list is full.
void add_file_name(char* name);
// Byte order of two names as unsigned bytes; <0, 0, >0.
int compare_names(const char* a, const char* b);
// Empties the file list (for tests; the program fills it once).
void clear_file_list();
