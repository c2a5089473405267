// Reading the viewed input: plain files directly, and input that cannot be
// positioned (a pipe) through an unnamed temporary file filled as needed.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Descriptor to view `fd` through: `fd` itself when it can be positioned,
// else a temporary file that copies it on demand (-1 if none can be made).
int input_attach(int fd);
// Ends the copying of the descriptor input_attach returned, closing it.
void input_detach(int view);
// True when `fd` is a copy of a pipe made by input_attach.
bool input_is_spooled(int fd);
// Length of `fd`: its size, or for a copy what has arrived so far.
int64_t input_length(int fd);
// Positions `fd`; -1 on failure.
int64_t input_seek(int fd, int64_t offset);
// Reads up to `count` bytes at the current position; a copy waits for the
// pipe only when nothing beyond the position has arrived yet. 0 at the end.
ssize_t input_read(int fd, void* buffer, size_t count);
