// Reading the viewed input: plain files directly, and input that cannot be
// positioned (a pipe) through an unnamed temporary file filled as needed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// Opens `name` read-only and fills `info`; -1 when it cannot be opened or
// looked at. A FIFO without a writer would block the open, so it opens
// without blocking; reads block again after.
int input_open(const char* name, struct stat* info);
// Opens the input named on the command line read-only: standard input for
// "stdin", else the file by input_open. -1 when it cannot be read as a file
// (directories included), with the reason in `why`.
int input_open_named(const char* name, std::string* why);
// Descriptor to view `fd` through: `fd` itself when it can be positioned,
// else a temporary file that copies it on demand (-1 if none can be made,
// with errno saying why).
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
// never waits: a read at its end takes what the pipe holds now (past the
// read-ahead if need be), and its end is the end of what has arrived.
ssize_t input_read(int fd, void* buffer, size_t count);
// Reads up to `count` bytes at `offset`: a large read of a file is cut
// into parts that up to `threads` threads read side by side, since one
// thread copies from the page cache at a fraction of the memory's speed.
// The bytes read run on from `offset` without a gap; 0 at the end, -1 when
// nothing could be read. A copy of a pipe is read as input_read reads it.
// Leaves the position anywhere.
ssize_t input_read_at(int fd, void* buffer, size_t count, int64_t offset,
                      int threads);
// Reads [offset, offset + count) of a plain file with pread until it is
// read, the end or an error; safe on any thread. The bytes read (fewer only
// at the end or after an error), -1 when nothing could be read.
ssize_t input_pread(int fd, void* buffer, size_t count, int64_t offset);
// Part of a plain file mapped into memory, read in place of a copy.
struct MappedBytes {
  const unsigned char* bytes = nullptr;  // the first byte asked for
  size_t count = 0;                      // the bytes the file holds from it
  void* base = nullptr;                  // the mapping, from a page's start
  size_t length = 0;                     // its bytes, to unmap
};
// Maps up to `count` bytes at `offset` of a plain file (not a pipe's copy)
// into *view, its pages read in at once; false when there is nothing there
// or it cannot be mapped, and it is then to be read. Should the file shrink
// under the mapping, its pages past the new end read as zeros, as if the
// file had shrunk just after: the process is not stopped by SIGBUS.
bool input_map(int fd, int64_t offset, size_t count, MappedBytes* view);
// Unmaps what input_map mapped into *view, if anything.
void input_unmap(MappedBytes* view);
// Of `count` bytes at `offset`, those that a read in parts on threads can
// take: the part of them inside the file; -1 when `fd` is not a regular
// file (a pipe's copy, a device), which is read in one piece. The copy of
// a compressed file's text counts as far as it has arrived, once what the
// decompression gives up to the end of the bytes asked for (8 MB at most)
// is taken in.
int64_t input_parallel_length(int fd, int64_t offset, size_t count);
// What a read in parts gives, from the bytes got[i] each part read of the
// wanted[i] it asked for (in order, -1 for a failed read): the bytes that
// run on from the first without a gap, up to and with the first part that
// came back short; -1 when the first part failed.
ssize_t input_joined_length(const ssize_t* got, const size_t* wanted,
                            size_t parts);
// Bytes the reads of the viewed input have given in this process, on every
// thread: for tests of how often a byte is read.
int64_t input_bytes_read();

// Bytes a pipe is copied ahead of the furthest byte the view has read, at
// most: a writer that never stops then waits on its full pipe, and the
// temporary file stays small until the view asks for more.
inline constexpr int64_t INPUT_READ_AHEAD_BYTES = int64_t{2} << 20;

// The pipe still being copied for `view`, to wait on; -1 when there is none
// (a plain file, or a pipe that has ended or was stopped), or while the
// copy is as far ahead of the view as it may go.
int input_pending(int view);
// True while the pipe of `view` is still being copied: it has not ended,
// was not stopped, and the temporary file has taken all it was given.
bool input_copying(int view);
// errno of a write that the temporary file of `view` could not take (the
// disk full, the file size limit): the copy ended there. 0 when none.
int input_failure(int view);
// Copies what the pipe of `view` holds now, at most about `most` bytes and
// no further ahead of the view than the read-ahead, without waiting. True
// when bytes arrived or the pipe ended.
bool input_take_arrivals(int view, size_t most);
// Stops copying the pipe of `view`: what has arrived is all there is.
void input_stop(int view);
