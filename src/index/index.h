// The index file beside a viewed file: its block table, marks and end.
#pragma once

#include <string>

// "YYYY-MM-DD = hh:mm:ss = length = name.ext" of the open file `fd`.
std::string make_file_id(int fd, const char* path);
// `path` with the extension of its last component replaced by ".ind".
std::string index_file_name(const char* path);
// Saves the known table, the marks and last_line; says so when it cannot.
void write_index(int fd, const char* path);
// Restores them from a matching, sound index file; else changes nothing, or
// resets the line store when the file is damaged.
void read_index(int fd, const char* path);
