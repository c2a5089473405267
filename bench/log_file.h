// Seeded files for the benchmarks: log-like text whose display lines are
// counted as it is written, so a benchmark can check the layout it times.
#pragma once

#include <cstdint>
#include <string>

// What write_log_file wrote.
struct LogFile {
  std::string path;
  int64_t bytes = 0;
  int32_t file_lines = 0;   // lines ended by a line feed
  int32_t last_line = 0;    // the display line in which the file ends
  int32_t needle_line = 0;  // the display line that holds the needle
  // The display line in which the file ends in rows of 80 cells (UTF-8
  // on), where the writer counted it; -1 where it did not.
  int32_t cells_last_line = -1;
};

// Writes `path`: log lines of 20 to 120 characters (a quarter of them with
// tabs between some fields, a third ended by CR LF rather than LF) from a
// generator with a fixed seed, until the file has at
// least `display_lines` display lines or `bytes` bytes, whichever comes
// first; then one last line that holds `needle`, which no other line holds.
// The same seed gives the same lines, so a smaller file is a prefix of a
// larger one up to its needle line. Throws std::runtime_error when the file
// cannot be written.
LogFile write_log_file(const std::string& path, int32_t display_lines,
                       int64_t bytes, const std::string& needle);

// Writes `path`: lines of Greek words (2 to 9 of them, none longer than a
// display line) from a generator with a fixed seed, until the file has
// `bytes` bytes; then one last line that holds `needle` in capitals, which
// no other line holds in either case. Throws std::runtime_error when the
// file cannot be written.
LogFile write_greek_file(const std::string& path, int64_t bytes,
                         const std::string& needle_capitals);

// Writes `path`: the lines of the log `from` before its last line, each
// with a name in UTF-8 after its level in four lines of five (Latin
// letters with accents, Greek, Cyrillic, CJK) and its level in SGR colours
// in one of four, `copies` times over, then `from`'s last line. Throws
// std::runtime_error when a file cannot be read or written.
LogFile write_utf8_log_file(const std::string& path, const LogFile& from,
                            int copies);

// Writes `path`: lines of Greek words, lines of CJK ideographs with their
// full-width comma and full stop, and lines that mix both with ASCII
// numbers, of 5 to 140 cells (many wrap in rows of 80 cells,
// and more in rows of 80 bytes), from a generator with a fixed seed,
// `copies` times the lines of the first `bytes` bytes. Counts the display
// lines of both layouts as it writes them. Throws std::runtime_error when
// the file cannot be written.
LogFile write_utf8_text_file(const std::string& path, int64_t bytes,
                             int copies);

// Display lines that the layout gives a line of the file; `text` holds the
// line without its line feed.
int32_t display_lines_of(const std::string& text);
