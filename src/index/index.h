// The index file beside a viewed file: its block table, marks and end.
#pragma once

#include <string>

// "YYYY-MM-DD = hh:mm:ss = length = name.ext" of the open file `fd`.
std::string make_file_id(int fd, const char* path);
// `path` with the extension of its last component replaced by ".ind" (or
// ".ind" appended); leading dots of the component are not an extension.
std::string index_file_name(const char* path);
// Saves the known table, the marks and last_line, replacing only a file that
// is an index file and not the viewed one, through a temporary file renamed
// into place. Otherwise shows "cannot open index file" ("cannot write index
// file: directory not writable" when the directory refuses the temporary
// file) and waits for a key.
void write_index(int fd, const char* path);
// Restores them from a matching, sound index file; else changes nothing, or
// resets the line store when the file is damaged.
void read_index(int fd, const char* path);
// The same for the first page of a file, lazily: the marks and last_line
// are read from the end of the index at once, its entries only when the line
// store first needs more than block 0 (settle_line_store), so that the first
// page does not wait for them. An index whose tail is not as a sound one's
// is read at once, as read_index reads it.
void start_reading_index(int fd, const char* path);
