// Fuzzes the raw-byte prefilter against the real layout. The input is a
// search text, a 0 byte, then the bytes of a file. The file is laid out by
// the line store and every display line is matched; wherever a line
// matches, the prefilter must say yes for the bytes of its block, of the
// line itself and of the whole file. The vector scans must agree with the
// plain one on every stretch looked at. Both with UTF-8 off and on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "linestore/linestore.h"
#include "search/prefilter.h"
#include "search/search.h"
#include "start/start.h"
#include "state/state.h"
#include "support/quiet_terminal.h"

namespace {

constexpr int BUFFERS = 4;
constexpr size_t FILE_MAX = 4096;  // room for a few blocks of short lines

void check(bool condition) {
  if (!condition) std::abort();
}

std::string& dir() {
  static std::string path;
  return path;
}

std::string view_path() { return dir() + "/view.txt"; }

void remove_files() {
  if (view_fd >= 0) ::close(view_fd);
  ::unlink(view_path().c_str());
  ::rmdir(dir().c_str());
}

// Shared state and buffers as start-up leaves them; once per process.
void set_up_once() {
  if (!dir().empty()) return;
  static QuietTerminal terminal;
  setup_shared_state(&terminal, BUFFERS);
  char pattern[] = "/tmp/ferl-prefilter-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  dir() = pattern;
  std::atexit(remove_files);
}

// Makes `bytes` the viewed file, with a fresh line store.
void view(const uint8_t* bytes, size_t size) {
  if (view_fd >= 0) ::close(view_fd);
  int fd = ::open(view_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd >= 0);
  check(size == 0 || ::write(fd, bytes, size) == static_cast<ssize_t>(size));
  ::close(fd);
  view_fd = ::open(view_path().c_str(), O_RDONLY);
  check(view_fd >= 0);
  reset_line_store();
}

// Each scan gives the plain one's answer.
bool may_match(const Prefilter& filter, const uint8_t* p, size_t n) {
  bool plain = prefilter_may_match_by(PrefilterScan::plain, filter, p, n);
  for (PrefilterScan scan : {PrefilterScan::sse2, PrefilterScan::avx2})
    if (prefilter_scan_supported(scan))
      check(prefilter_may_match_by(scan, filter, p, n) == plain);
  check(prefilter_may_match(filter, p, n) == plain);
  return plain;
}

// The bytes of display lines [first, first + count) of a file of `size`.
size_t bytes_of_lines(int64_t first, int64_t count, size_t size,
                      int64_t* begin) {
  *begin = line_offset(first);
  int64_t end = first + count > last_line ? static_cast<int64_t>(size)
                                          : line_offset(first + count);
  return static_cast<size_t>(end - *begin);
}

void check_fold(const uint8_t* file, size_t size, int fold) {
  Prefilter filter = make_prefilter(compiled_pattern, fold);
  ignore_case = fold;
  std::vector<int64_t> matching;
  for (int64_t line = 0;; line++) {
    if (line_matches(line)) matching.push_back(line);
    if (line >= last_line) break;
  }
  if (!matching.empty()) check(may_match(filter, file, size));
  for (int64_t line : matching) {
    int64_t begin = 0;
    size_t n = bytes_of_lines(line, 1, size, &begin);
    check(may_match(filter, file + begin, n));
    int64_t block = line / BUFFER_LINES * BUFFER_LINES;
    n = bytes_of_lines(block, BUFFER_LINES, size, &begin);
    check(may_match(filter, file + begin, n));
  }
  // Stretches that begin anywhere within a vector's width.
  for (size_t skip = 0; skip < 40 && skip < size; skip++) {
    may_match(filter, file + skip, size - skip);
    may_match(filter, file, size - skip);
  }
}

// The searches that pass over blocks give the results of the plain walk
// over every line, from lines at the ends, around a block start and in the
// middle, read in pieces smaller than a block and larger.
void check_searches(const char* text, int fold) {
  ignore_case = fold;
  const int64_t last = last_line;
  for (size_t read : {size_t{64}, SEARCH_READ_BYTES}) {
    set_search_read_bytes(read);
    for (int64_t from : {int64_t{0}, int64_t{1}, int64_t{399}, int64_t{400},
                         int64_t{401}, last / 2, last, last + 2}) {
      // Each from the same fresh store: a line looked up past an end not
      // yet met shows the last line, as the end is met.
      reset_line_store();
      int64_t forward = search_forward(from, text);
      reset_line_store();
      check(forward == search_forward_by_rows(from, text));
      reset_line_store();
      int64_t backward = search_backward(from, text);
      reset_line_store();
      check(backward == search_backward_by_rows(from, text));
    }
  }
  set_search_read_bytes(SEARCH_READ_BYTES);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up_once();
  const uint8_t* split =
      static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (!split) return 0;
  size_t text_length = split - data;
  if (text_length == 0 || text_length > SEARCH_TEXT_MAX) return 0;
  char text[SEARCH_TEXT_MAX + 1] = {};
  std::memcpy(text, data, text_length);
  const uint8_t* file = split + 1;
  size_t file_size = size - text_length - 1;
  if (file_size > FILE_MAX) file_size = FILE_MAX;

  // Characters as bytes and as UTF-8: the literals differ.
  for (int utf8 = 0; utf8 <= 1; utf8++) {
    utf8_mode = utf8;
    compile_pattern(text);
    view(file, file_size);
    for (int fold = 0; fold <= 1; fold++) check_fold(file, file_size, fold);
    lookup_line(LAST_LINE_PENDING);  // the end, for the starts
    for (int fold = 0; fold <= 1; fold++) check_searches(text, fold);
  }
  return 0;
}
