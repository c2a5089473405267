// The viewer's End and searches against the tools a user would reach for
// (wc -l, grep -c, grep -ci, rg -c), each run as a process on the same
// file, on one core and on all of them.
#pragma once

#include <string>

// The switch that makes the benchmark binary a child that does one command
// on a file and exits: `--command end FILE` or `--command search FOLD TEXT
// FILE`.
inline constexpr char COMMAND_SWITCH[] = "--command";
// Runs the child command of argv (argv[1] is COMMAND_SWITCH); exit status.
int run_command_child(int argc, char** argv);

// Times the viewer's commands and the tools on `path` (the file's last line
// holds `needle`, no other line does), `rounds` times each, and prints the
// table: wall time ratios and CPU seconds per GB.
void compare_with_tools(const std::string& path, long long bytes,
                        const std::string& needle, int rounds);
