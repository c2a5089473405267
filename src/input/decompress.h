// Compressed input: a file or pipe whose first bytes are those of a gzip,
// xz, zstd or bzip2 stream is decompressed by a thread of its own, and the
// spool copies its text into its temporary file as it copies a pipe: it
// polls a descriptor that is ready while text is there (or its end), and
// takes the text with decompress_text_peek and decompress_text_taken. One
// decompression runs at a time, for the viewed input.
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
// its first byte and returns the descriptor of its text; else -1 (also
// when no descriptor or thread can be had: the file is then viewed as it
// is).
int decompress_file(int fd);
// For the first `*got` bytes read from `pipe` into `buffer` (`capacity`
// bytes): waits a moment for the rest of a header that has begun, then,
// when the pipe carries a compressed stream, starts decompressing it and
// returns the descriptor of its text. Else -1, with `*got` counting
// the bytes now in `buffer` (those the wait added; 0 when the pipe ended).
int decompress_pipe_head(int pipe, unsigned char* buffer, ssize_t* got,
                         size_t capacity);
// True when `fd` is the descriptor of the text of a decompression.
bool decompress_is_text(int fd);
// True when `text` is that of a compressed regular file: its bytes are
// never far off, so a read may wait for them.
bool decompress_feeds(int text);
// The text that is there to be taken, at most `most` bytes from `*bytes`
// (valid until decompress_text_taken): 0 when none is there yet, -1 when
// the text has ended. Never waits.
ssize_t decompress_text_peek(size_t most, const unsigned char** bytes);
// `count` bytes of what decompress_text_peek gave have been copied.
void decompress_text_taken(size_t count);
// Ends the decompression, if one runs, and closes the descriptor of its
// text.
void decompress_end();

// How the decompression of the viewed input stands.
struct Decompression {
  Compression format = Compression::kNone;  // kNone: none runs
  bool from_file = false;        // the compressed bytes are a regular file
  int source = -1;               // the descriptor of the compressed bytes
  int text = -1;                 // the descriptor of its text
  int64_t text_written = 0;      // bytes of text handed to the spool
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
