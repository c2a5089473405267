// The viewer's shared state for the benchmarks, set up as start-up does it,
// and the few viewer actions that they time.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

// Allocates the tables and `buffers` line buffers (with malloc, as start-up
// does, so untouched buffers take no memory), sets the defaults of a 25-row
// display and installs `terminal`. Call once per process.
void setup_bench_state(Terminal* terminal, int buffers = 50);

// Opens `path` read-only; -1 when it cannot.
int open_view(const std::string& path);
// Makes `fd` the viewed file under the name `path`, as view_file does
// before its first page: the length, the status-line name, a fresh line
// store and the view at line 0. No index file is read.
void start_viewing(int fd, const std::string& path);

// The End key from line 0: find the end when it is not known yet, then
// draw the last page and the status line.
void press_end();
// Peak resident memory of this process in kB (VmHWM), or -1.
long peak_resident_kb();
