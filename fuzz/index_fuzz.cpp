// Feeds arbitrary index files to read_index for a small viewed file, then
// checks that what was restored keeps the block table sound and that
// looking up every line stays inside the buffers and the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "index/index.h"
#include "input/input.h"
#include "linestore/linestore.h"
#include "start/start.h"
#include "state/state.h"
#include "support/quiet_terminal.h"

namespace {

constexpr int BUFFERS = 4;
// Lines looked up when the restored table does not know the end: well past
// the viewed file's 1938 display lines.
constexpr int32_t PENDING_LOOKUPS = 2400;

struct Setup {
  std::string dir;
  std::string view_path;
  std::string index_path;
  int64_t length = 0;
};

const Setup& setup();

// Removes the viewed file, its index and their directory at exit.
void remove_files() {
  const Setup& s = setup();
  ::close(view_fd);
  ::unlink(s.index_path.c_str());
  ::unlink(s.view_path.c_str());
  ::rmdir(s.dir.c_str());
}

// The viewed file: lines "1" to "1900", every 50th with 100 more letters so
// that it wraps. Its time is fixed and the zone is UTC, so the identity is
// always "2001-02-03 = 04:05:06 =      12193 = view.txt" and seed files can
// carry it.
std::string viewed_text() {
  std::string text;
  for (int i = 1; i <= 1900; i++) {
    text += std::to_string(i);
    if (i % 50 == 0) text += std::string(100, 'w');
    text += '\n';
  }
  return text;
}

void write_file(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
    std::abort();
  ::close(fd);
}

// Tables, buffers and a terminal as start-up leaves them, and the viewed
// file opened as view_fd. Done once per process; never destroyed, so the
// clean-up at exit can still use it.
const Setup& setup() {
  static const Setup* done = new Setup([] {
    setenv("TZ", "UTC0", 1);
    tzset();
    static QuietTerminal terminal;
    setup_shared_state(&terminal, BUFFERS);

    char pattern[] = "/tmp/ferl-index-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    Setup s;
    s.dir = pattern;
    s.view_path = s.dir + "/view.txt";
    std::string text = viewed_text();
    write_file(s.view_path, text.data(), text.size());
    timespec times[2] = {{981173106, 0}, {981173106, 0}};
    if (utimensat(AT_FDCWD, s.view_path.c_str(), times, 0) != 0) std::abort();
    view_fd = ::open(s.view_path.c_str(), O_RDONLY);
    if (view_fd < 0) std::abort();
    s.index_path = index_file_name(s.view_path.c_str());
    s.length = input_length(view_fd);
    std::atexit(remove_files);
    return s;
  }());
  return *done;
}

void check(bool condition) {
  if (!condition) std::abort();
}

int64_t known_entries() { return global_table.size(); }

// The table as the lookup may find it: a prefix of full blocks 400 lines
// apart, then (once the end is known) the end entry, nothing after it.
void check_table(int64_t length) {
  int64_t n = known_entries();
  check(global_table[0].first_line == 0 && global_table[0].offset == 0);
  check(n <= length / BUFFER_LINES + 2);
  bool ended = last_line != LAST_LINE_PENDING;
  int64_t blocks = ended ? n - 1 : n;
  check(blocks >= 1);
  for (int64_t i = 0; i < n; i++) {
    check(global_table[i].offset >= 0 && global_table[i].offset <= length);
    if (i > 0) check(global_table[i].offset >= global_table[i - 1].offset);
    if (i < blocks) check(global_table[i].first_line == BUFFER_LINES * i);
  }
  if (ended) {
    check(last_line >= global_table[blocks - 1].first_line &&
          last_line < global_table[blocks - 1].first_line + BUFFER_LINES);
    check(global_table[n - 1].first_line == last_line + 1);
  }
  for (int64_t mark : marks) check(mark >= -1 && mark <= LAST_LINE_PENDING);
}

// Buffers and entries name each other, or nothing. Entries past the known
// ones are checked to be empty by check_table.
void check_links() {
  for (int32_t s = 0; s < buffer_count; s++) {
    int64_t g = local_table[s].owner;
    check(g == -1 ||
          (g >= 0 && g < known_entries() && global_table[g].slot == s));
  }
  for (int64_t g = 0, n = known_entries(); g < n; g++) {
    int32_t s = global_table[g].slot;
    check(s == -1 || (s >= 0 && s < buffer_count && local_table[s].owner == g));
  }
}

// A row handed out lies wholly inside one buffer, or is the too-big text.
void check_row(const unsigned char* row) {
  for (int32_t s = 0; s < buffer_count; s++) {
    const unsigned char* start = local_table[s].storage;
    if (row >= start && row < start + BUFFER_BYTES) {
      check((row - start) % LINE_WIDTH == 0);
      return;
    }
  }
  check(std::memcmp(row, " File is too big!!", 18) == 0);
}

// What a read restored: the known entries, the marks and the end.
struct Snapshot {
  std::vector<std::pair<int64_t, int64_t>> entries;
  std::vector<int64_t> mark_lines;
  int64_t end;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
  Snapshot taken{
      {}, std::vector<int64_t>(marks, marks + MARK_COUNT), last_line};
  for (int64_t i = 0, n = known_entries(); i < n; i++)
    taken.entries.emplace_back(global_table[i].first_line,
                               global_table[i].offset);
  return taken;
}

// Whatever was restored is written back and read again unchanged.
void check_round_trip(const Setup& s) {
  Snapshot restored = snapshot();
  if (restored == Snapshot{{{0, 0}},
                           std::vector<int64_t>(MARK_COUNT, -1),
                           LAST_LINE_PENDING})
    return;  // nothing was restored
  ::unlink(s.index_path.c_str());
  write_index(view_fd, s.view_path.c_str());
  reset_line_store();
  read_index(view_fd, s.view_path.c_str());
  check_table(s.length);
  check(restored == snapshot());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  write_file(s.index_path, data, size);
  reset_line_store();
  read_index(view_fd, s.view_path.c_str());
  check_table(s.length);
  check_links();
  check_round_trip(s);

  int64_t limit =
      last_line != LAST_LINE_PENDING ? last_line + 1 : PENDING_LOOKUPS;
  for (int64_t line = 0; line <= limit; line++) {
    check_row(lookup_line(line));
    check(current_buffer >= 0 && current_buffer < buffer_count);
    if (line % 200 == 0) check_links();
  }
  check_links();
  check_table(s.length);
  return 0;
}
