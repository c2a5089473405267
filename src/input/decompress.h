// Compressed input: a file or pipe whose first bytes are those of a gzip,
// xz, zstd or bzip2 stream is decompressed by a thread of its own into a
// pipe, which the spool copies into its temporary file as it copies any
// pipe. One decompression runs at a time, for the viewed input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class Compression { kNone, kGzip, kXz, kZstd, kBzip2 };

// Bytes of the start of an input that compression_of needs to decide.
inline constexpr size_t COMPRESSION_HEAD_BYTES = 10;

// The format whose header `head` (the first `count` bytes of an input)
// begins with: its magic and the fixed bits after it that a sound stream
// has. kNone for anything else, a bare magic number included.
Compression compression_of(const unsigned char* head, size_t count);
// "gzip", "xz", "zstd", "bzip2"; "" for kNone.
const char* compression_name(Compression format);
// True when `count` bytes could still grow into a header compression_of
// knows: worth waiting a moment for the rest on a pipe.
bool could_be_compressed(const unsigned char* head, size_t count);

// When the regular file `fd` is compressed, starts decompressing it from
// its first byte and returns the pipe its text comes out of; else -1 (also
// when no pipe or thread can be had: the file is then viewed as it is).
int decompress_file(int fd);
// For the first `*got` bytes read from `pipe` into `buffer` (`capacity`
// bytes): waits a moment for the rest of a header that has begun, then,
// when the pipe carries a compressed stream, starts decompressing it and
// returns the pipe its text comes out of. Else -1, with `*got` counting
// the bytes now in `buffer` (those the wait added; 0 when the pipe ended).
int decompress_pipe_head(int pipe, unsigned char* buffer, ssize_t* got,
                         size_t capacity);
// True when `text` is the pipe of the text of a compressed regular file:
// its bytes are never far off, so a read may wait for them.
bool decompress_feeds(int text);
// Ends the decompression, if one runs, and closes the pipe of its text.
void decompress_end();

// How the decompression of the viewed input stands.
struct Decompression {
  Compression format = Compression::kNone;  // kNone: none runs
  bool from_file = false;        // the compressed bytes are a regular file
  int source = -1;               // the descriptor of the compressed bytes
  int text = -1;                 // the pipe the text comes out of
  int64_t text_written = 0;      // bytes of text put into the pipe
  uint32_t compressed_crc = 0;   // CRC-32 of what was read, once finished
  int64_t compressed_read = 0;   // compressed bytes taken so far
  int64_t compressed_size = -1;  // the file's size; -1 for a pipe
  bool finished = false;         // the thread has written its last byte
  std::string problem;           // why it stopped early; "" when it did not
};
Decompression decompress_status();
// The part of the compressed input read so far, 0..100; -1 when unknown.
int decompress_percent();
// The problem the decompression stopped at, once: "" before the thread has
// finished, when there was none, and after it was taken.
std::string decompress_take_problem();
// True when the whole text of a compressed file is known: the thread
// ended at the end of the file without a fault and `arrived` bytes are
// all it wrote.
bool decompress_text_whole(int64_t arrived);
