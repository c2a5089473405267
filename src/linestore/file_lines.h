// File lines: the lines of the viewed file as grep -n numbers them (1-based,
// one per line feed), found from byte offsets by counting line feeds on
// demand. Memory stays constant: besides one read buffer, only a few
// counts already made are remembered, and each new count starts from the
// nearest of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Line feeds in bytes [p, p + n): vector code where the processor has it.
int64_t count_line_feeds(const unsigned char* p, size_t n);
// The same, a byte at a time: what the vector count must agree with.
int64_t count_line_feeds_plain(const unsigned char* p, size_t n);

// Line feeds of the viewed file before byte `offset`: the file line that
// holds that byte, less 1. Reads the file; polls the keyboard between
// reads, so it may throw LoadAbort.
int64_t line_feeds_before(int64_t offset);
// line_feeds_before(offset) when a count remembered lies within `near`
// bytes of `offset`, so that little is read; else -1, reading nothing.
int64_t line_feeds_near(int64_t offset, int64_t near);
// Offset of the first byte of file line `n`: 0 for n <= 1; for an n past
// the file's last line, the start of its last line (the byte after its
// last line feed). May throw LoadAbort.
int64_t file_line_start(int64_t n);
// File line (1-based) of display line `line`: the one its first byte lies
// in. May throw LoadAbort.
int64_t file_line_of(int64_t line);
// Forgets the counts remembered: the viewed file is another one, or changed.
void forget_file_lines();
