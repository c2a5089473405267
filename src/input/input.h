// Reading the viewed input: plain files directly, and input that cannot be
// positioned (a pipe) through an unnamed temporary file filled as needed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

// Opens `name` read-only and fills `info`; -1 when it cannot be opened or
// looked at. A FIFO without a writer would block the open, so it opens
// without blocking; reads block again after.
int input_open(const char* name, struct stat* info);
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
// Reads up to `count` bytes at the current position; 0 at the end. A copy
// never waits: it takes what the pipe holds now, and its end is the end of
// what has arrived so far.
ssize_t input_read(int fd, void* buffer, size_t count);
// Reads up to `count` bytes at `offset`: a large read of a file is cut
// into parts that up to `threads` threads read side by side, since one
// thread copies from the page cache at a fraction of the memory's speed.
// The bytes read run on from `offset` without a gap; 0 at the end, -1 when
// nothing could be read. A copy of a pipe is read as input_read reads it.
// Leaves the position anywhere.
ssize_t input_read_at(int fd, void* buffer, size_t count, int64_t offset,
                      int threads);

// The pipe still being copied for `view`, to wait on; -1 when there is none
// (a plain file, or a pipe that has ended or was stopped).
int input_pending(int view);
// Copies what the pipe of `view` holds now, at most about `most` bytes,
// without waiting. True when bytes arrived or the pipe ended.
bool input_take_arrivals(int view, size_t most);
// Stops copying the pipe of `view`: what has arrived is all there is.
void input_stop(int view);
