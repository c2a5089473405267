// Benchmarks of the viewer's work on a large file. Every figure is a ratio
// against a baseline measured in the same run, since absolute times on a
// shared machine mean little: run with `make bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compressed.h"
#include "filter/filter.h"
#include "index/index.h"
#include "layout/scan.h"
#include "linestore/linestore.h"
#include "log_file.h"
#include "prefilter_scan.h"
#include "search/search.h"
#include "state/state.h"
#include "store.h"
#include "support/quiet_terminal.h"
#include "tools.h"
#include "viewer/viewer.h"

namespace {

// The large file: about 75 MB of log lines.
constexpr int32_t LARGE_DISPLAY_LINES = 1500000;
// The huge file repeats the large one's lines before its needle this many
// times: about 1 GB. --no-huge leaves it out.
constexpr int HUGE_COPIES = 14;
constexpr char NO_HUGE_SWITCH[] = "--no-huge";
constexpr int64_t SMALL_BYTES = 1 << 20;
// Held by the last line of each file and by no other line.
constexpr char NEEDLE[] = "zebra-quartz-4711";
constexpr int REPETITIONS = 9;
constexpr double MIN_SECONDS = 0.3;
constexpr char PEAK_MEMORY_SWITCH[] = "--peak-memory";
// Runs of each process in the comparison with the tools.
constexpr int TOOL_ROUNDS = 5;
constexpr char TOOLS_SWITCH[] = "--tools-only";
// Only the first page of a 4 GB file with its index and without: a file
// of 4 GB in TMPDIR is too much for an ordinary run.
constexpr char FIRST_PAGE_4GB_SWITCH[] = "--first-page-4gb";
// The 4 GB file repeats the large file's lines four times as often as the
// huge file does.
constexpr int FOUR_GB_COPIES = 4 * HUGE_COPIES;
// Runs of each first page, in turns.
constexpr int FIRST_PAGE_ROUNDS = 21;

// The temporary directory, and the files written in it as plain strings
// that the signal handler can unlink.
char temp_dir[4096];
char* temp_files[16];

void remove_temp_files() {
  if (!temp_dir[0]) return;
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir, ignored);
}

// Ctrl-C during a run must not leave a file of 75 MB behind.
void remove_on_signal(int signal) {
  for (char* path : temp_files)
    if (path) ::unlink(path);
  ::rmdir(temp_dir);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  std::snprintf(temp_dir, sizeof temp_dir, "%s/ferl-bench-XXXXXX", base);
  if (!::mkdtemp(temp_dir)) {
    std::perror("ferl_bench: mkdtemp");
    std::exit(1);
  }
}

std::string temp_path(const std::string& name) {
  std::string path = std::string(temp_dir) + "/" + name;
  for (char*& slot : temp_files) {
    if (!slot) {
      slot = ::strdup(path.c_str());
      break;
    }
  }
  return path;
}

// Ends the run when a timed action did not do the work it stands for.
void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ferl_bench: %s\n", what);
  remove_temp_files();
  std::exit(1);
}

struct ViewedFile {
  std::string name;  // in the benchmarks' names
  LogFile file;
  int fd = -1;
};
ViewedFile large{"large", {}, -1};
ViewedFile small{"1MB", {}, -1};
ViewedFile huge{"huge", {}, -1};
ViewedFile greek{"greek", {}, -1};
// The huge file's lines with UTF-8 names and coloured levels (the large
// file's without --no-huge), filtered in rows of cells.
ViewedFile utf8log{"utf8", {}, -1};
constexpr int64_t GREEK_BYTES = int64_t{64} << 20;
// The UTF-8 text of Greek and CJK lines: this many copies of the lines of
// its first 64 MB, 1 GB in all; left out with the huge file.
ViewedFile utf8_text{"greek_cjk", {}, -1};
constexpr int64_t UTF8_PIECE_BYTES = int64_t{64} << 20;
constexpr int UTF8_COPIES = 16;
// The word only the last line of the Greek file holds, as searched for and
// (in capitals) as it is there.
constexpr char GREEK_NEEDLE[] =
    "\xce\xbb\xce\xb1\xce\xb2\xcf\x8d\xcf\x81\xce\xb9\xce\xbd\xce\xb8\xce\xbf"
    "\xcf\x82";
constexpr char GREEK_NEEDLE_CAPITALS[] =
    "\xce\x9b\xce\x91\xce\x92\xce\x8e\xce\xa1\xce\x99\xce\x9d\xce\x98\xce\x9f"
    "\xce\xa3";

void view(const ViewedFile& f) { start_viewing(f.fd, f.file.path); }

// The line-feed pass: the file read in chunks of the loader's size, line
// feeds counted with memchr.
int64_t count_line_feeds(int fd) {
  static char chunk[DISK_BUFFER_BYTES];
  ::lseek(fd, 0, SEEK_SET);
  int64_t count = 0;
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return count;
    const char* p = chunk;
    const char* end = chunk + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
      count++;
      p++;
    }
  }
}

// The bytes this process has read so far (rchar of /proc/self/io, all
// threads included); -1 when the kernel does not tell.
int64_t bytes_read_so_far() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return -1;
  char line[128];
  long long value = -1;
  while (std::fgets(line, sizeof line, io))
    if (std::sscanf(line, "rchar: %lld", &value) == 1) break;
  std::fclose(io);
  return value;
}

// 1. The work of G on a file with no index: every block laid out.
void bench_layout(benchmark::State& state) {
  view(large);
  for (auto _ : state) {
    reset_line_store();
    int64_t line = 0;
    while (line <= last_line) {
      lookup_line(line);
      line += BUFFER_LINES;
    }
  }
  expect(last_line == large.file.last_line, "layout missed the end");
}

void bench_line_feed_pass(benchmark::State& state, const ViewedFile* f) {
  int64_t count = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(count = count_line_feeds(f->fd));
  expect(count == f->file.file_lines, "line-feed pass miscounted");
}

// A forward search from line 1 for `text`, which only the last line
// holds, from a fresh start: the file's blocks are not known yet.
// A search that `finds` nothing walks the whole file the same way.
void bench_search(benchmark::State& state, const ViewedFile* f,
                  const char* text, int fold, bool finds = true, int utf8 = 0) {
  view(*f);
  ignore_case = fold;
  int32_t saved_utf8 = utf8_mode;
  utf8_mode = utf8;
  int64_t found = -1;
  for (auto _ : state) {
    reset_line_store();
    benchmark::DoNotOptimize(found = search_forward(1, text));
  }
  ignore_case = 1;
  utf8_mode = saved_utf8;
  expect(found == (finds ? f->file.needle_line : -1),
         "search missed the needle");
}

// The filters of the figures: a literal that about 0.1% of the lines hold
// (numbers =123, =1230..=1239, =12300..=12399), and a level that half of
// them hold.
constexpr char FILTER_RARE[] = "=123";
constexpr char FILTER_HALF[] = "INFO";

// The modes of the viewer's defaults, UTF-8 and colours on and rows of
// cells (`cells`), or rows of bytes as the benchmark sets the store up,
// for as long as the object lives.
class RowModes {
 public:
  explicit RowModes(bool cells)
      : cells_(cells), utf8_(utf8_mode), colour_(colour_mode) {
    if (!cells_) return;
    utf8_mode = colour_mode = 1;
    set_row_layout(LINE_WIDTH, true, true);
  }
  ~RowModes() {
    if (!cells_) return;
    utf8_mode = utf8_;
    colour_mode = colour_;
    set_row_layout(LINE_WIDTH, false, false);
  }
  RowModes(const RowModes&) = delete;
  RowModes& operator=(const RowModes&) = delete;

 private:
  bool cells_;
  int32_t utf8_, colour_;
};

// A filter of the file from a fresh start to its last shown line.
void bench_filter(benchmark::State& state, const ViewedFile* f,
                  const char* text, bool cells) {
  view(*f);
  RowModes modes(cells);
  int64_t last = -1;
  for (auto _ : state) {
    reset_line_store();
    set_filter(text, 0);
    benchmark::DoNotOptimize(last = last_shown());
  }
  expect(last >= 0 && filter_counts().complete, "the filter missed the end");
  clear_filter();
}

// A search for `text` in the viewer's default modes (UTF-8 and colours on,
// rows of cells) from a fresh start: the look of the count reads coloured
// lines by the text they show.
void bench_search_cells(benchmark::State& state, const ViewedFile* f,
                        const char* text) {
  view(*f);
  RowModes modes(true);
  ignore_case = 0;
  int64_t found = -1;
  for (auto _ : state) {
    reset_line_store();
    benchmark::DoNotOptimize(found = search_forward(1, text));
  }
  ignore_case = 1;
  bool continues;
  const unsigned char* row =
      found >= 0 ? lookup_line(found, &continues) : nullptr;
  expect(row != nullptr && std::string(reinterpret_cast<const char*>(row),
                                       static_cast<size_t>(row_bytes))
                                   .find(text) != std::string::npos,
         "search in cells missed the needle");
}

// The share of the file lines that the filter `text` shows.
double filter_share(const ViewedFile& f, const char* text, bool cells) {
  view(f);
  RowModes modes(cells);
  set_filter(text, 0);
  filter_to_end();
  FilterCounts counts = filter_counts();
  clear_filter();
  return counts.lines_seen > 0 ? static_cast<double>(counts.lines_shown) /
                                     static_cast<double>(counts.lines_seen)
                               : -1;
}

// The file the filter figures are taken on: the 1 GB one, or the large one
// without it.
const ViewedFile& filtered_file();

// 3. End on the large file, with the index file read first, and without.
void bench_end_with_index(benchmark::State& state) {
  view(large);
  for (auto _ : state) {
    reset_line_store();
    read_index(large.fd, large.file.path.c_str());
    press_end();
  }
  expect(viewing.top_line == large.file.last_line - page_rows + 1,
         "End with the index missed the last page");
}

void bench_end_without_index(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  for (auto _ : state) {
    reset_line_store();
    press_end();
  }
  expect(viewing.top_line == f->file.last_line - page_rows + 1,
         "End missed the last page");
}

// End with no index on rows of 200 columns: the same count at another
// width (the vector scan, as at 80).
void bench_end_at_200(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  set_row_width(200);
  for (auto _ : state) {
    reset_line_store();
    press_end();
  }
  expect(last_line != LAST_LINE_PENDING, "End at 200 columns missed the end");
  set_row_layout(LINE_WIDTH, false, false);
}

// End with no index on rows of 80 cells (UTF-8 and colours on, the
// default): the count of the cells layout, on one thread.
void bench_end_cells(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  set_row_layout(LINE_WIDTH, true, true);
  for (auto _ : state) {
    reset_line_store();
    press_end();
  }
  expect(last_line != LAST_LINE_PENDING, "End in cells missed the end");
  expect(f->file.cells_last_line < 0 || last_line == f->file.cells_last_line,
         "End in cells miscounted the rows");
  set_row_layout(LINE_WIDTH, false, false);
}

// End with no index in chop mode: a line feed count, one row a line.
void bench_end_chopped(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  set_chop_mode(1);
  for (auto _ : state) {
    reset_line_store();
    press_end();
  }
  expect(last_line == f->file.file_lines, "End chopped miscounted the lines");
  set_chop_mode(0);
}

// A change of width with the end of the file known and the last page on
// the screen, until the page is drawn again at the new width: each pass
// goes from 80 columns to 200 or back.
void bench_resize(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  press_end();
  int width = LINE_WIDTH;
  for (auto _ : state) {
    width = width == LINE_WIDTH ? 200 : LINE_WIDTH;
    lay_out_again([width] { set_row_layout(width, false, false); });
    draw_page(viewing.top_line);
  }
  set_row_layout(LINE_WIDTH, false, false);
}

// Bytes End reads on a file with no index, over the file's length.
double end_read_share(const ViewedFile& f) {
  view(f);
  int64_t before = bytes_read_so_far();
  press_end();
  int64_t after = bytes_read_so_far();
  expect(viewing.top_line == f.file.last_line - page_rows + 1,
         "End missed the last page");
  if (before < 0 || after < before) return -1;
  return static_cast<double>(after - before) /
         static_cast<double>(f.file.bytes);
}

// Bytes a search for the needle from line 1 reads on a file whose blocks
// are not known yet, over the file's length.
double search_read_share(const ViewedFile& f) {
  view(f);
  ignore_case = 0;
  int64_t before = bytes_read_so_far();
  int64_t found = search_forward(1, NEEDLE);
  int64_t after = bytes_read_so_far();
  ignore_case = 1;
  expect(found == f.file.needle_line, "search missed the needle");
  if (before < 0 || after < before) return -1;
  return static_cast<double>(after - before) /
         static_cast<double>(f.file.bytes);
}

// A program started on an 80x25 pseudo-terminal, as a user starts it: TERM
// set, no default options of ours or of less.
struct PtyRun {
  pid_t child = -1;
  int terminal = -1;
};

PtyRun start_on_pty(const std::vector<const char*>& args) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  PtyRun run;
  run.child = ::forkpty(&run.terminal, nullptr, nullptr, &size);
  expect(run.child >= 0, "cannot start a program on a pseudo-terminal");
  if (run.child == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("LESSOPEN");
    ::unsetenv("LESS");
    ::unsetenv("FERL");
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return run;
}

// What the program wrote until it wrote `text` (or stopped writing); the
// flag says whether `text` came.
std::string read_until(const PtyRun& run, const std::string& text, bool* came) {
  std::string seen;
  char bytes[4096];
  while (seen.find(text) == std::string::npos) {
    ssize_t got = ::read(run.terminal, bytes, sizeof bytes);
    if (got <= 0) break;
    seen.append(bytes, static_cast<size_t>(got));
  }
  *came = seen.find(text) != std::string::npos;
  return seen;
}

// Types q until the program leaves (one typed too early may be discarded
// with the typeahead), reading what it writes as it leaves so that it never
// waits on a full terminal; then, when `kill` is set, ends it anyway. Its
// wait status.
int quit_pty(const PtyRun& run, bool kill) {
  char bytes[4096];
  for (bool open = true; open;) {
    open = ::write(run.terminal, "q", 1) == 1;
    pollfd ready{run.terminal, POLLIN, 0};
    while (open && ::poll(&ready, 1, 100) > 0)
      open = ::read(run.terminal, bytes, sizeof bytes) > 0;
  }
  if (kill) ::kill(run.child, SIGTERM);
  int status = 0;
  ::waitpid(run.child, &status, 0);
  ::close(run.terminal);
  return status;
}

// 4. What a user waits for before the first page: the viewer started on
// a terminal (a pseudo-terminal of 80x25 here) until its status line has
// been written. What the viewer wrote until then. Rows of bytes, the
// layout the benchmark writes its indexes in: an index of another layout
// is not taken.
std::string first_page_of_path(const std::string& path) {
  PtyRun run = start_on_pty({FERL_BINARY, "-u0", "-r0", path.c_str()});
  // How the status line ends (the count pending is 0).
  bool shown = false;
  std::string seen = read_until(run, ") [0]", &shown);
  int status = quit_pty(run, !shown);
  expect(shown && WIFEXITED(status) && WEXITSTATUS(status) == 0,
         "the viewer did not show its first page");
  return seen;
}

void bench_first_page(benchmark::State& state, const ViewedFile* f) {
  for (auto _ : state) first_page_of_path(f->file.path);
}

// End as a user meets it: `program +G file` started on an 80x25
// pseudo-terminal until the needle of the file's last line is on it, then q.
void last_page_on_terminal(const char* program, const std::string& path) {
  PtyRun run = start_on_pty({program, "+G", path.c_str()});
  bool shown = false;
  read_until(run, NEEDLE, &shown);
  quit_pty(run, true);
  expect(shown, "a pager did not show the last page");
}

// The peak resident memory (VmHWM, kB) of the viewer itself, started on an
// 80x25 pseudo-terminal as `ferl -u0 -r0 START path` (rows of bytes, as the
// benchmark lays out), read once the needle of the file's last line shows;
// -1 when it cannot be had. The benchmark's own process holds the pages of
// libraries the viewer does not use.
long viewer_peak_kb(const std::string& path, const char* start) {
  PtyRun run = start_on_pty({FERL_BINARY, "-u0", "-r0", start, path.c_str()});
  // A word of the last line alone; the needle itself shows on the status
  // line as soon as the search begins.
  bool shown = false;
  read_until(run, "shutdown", &shown);
  long kb = -1;
  if (shown) {
    std::ifstream status("/proc/" + std::to_string(run.child) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
  }
  quit_pty(run, true);
  return kb;
}

// The block scan against the line-feed pass: the file read in the same
// chunks, and the file mapped in memory, where both meet the memory's
// speed and the scan can use more than one core. The scan does what the
// count leaves out: CRs, tabs, form feeds, wrapping at 80 columns and the
// block starts.
struct MappedFile {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
};

const MappedFile& mapped_large() {
  static MappedFile mapped;
  if (mapped.bytes) return mapped;
  void* p =
      ::mmap(nullptr, large.file.bytes, PROT_READ, MAP_PRIVATE, large.fd, 0);
  expect(p != MAP_FAILED, "cannot map the large file");
  mapped = {static_cast<const unsigned char*>(p),
            static_cast<size_t>(large.file.bytes)};
  return mapped;
}

// The block starts the scan met and its state at the end.
struct ScanCount {
  int64_t blocks = 0;
  ScanState end{0, 0, 0};
};

void expect_scan_of_large(const ScanCount& count) {
  expect(count.end.line == large.file.last_line &&
             count.blocks == large.file.last_line / BUFFER_LINES,
         "the scan missed the end");
}

ScanCount scan_in_chunks(int fd) {
  static unsigned char chunk[DISK_BUFFER_BYTES];
  ScanCount count;
  BlockSink on_block = [&count](int64_t, int64_t) {
    count.blocks++;
    return true;
  };
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return count;
    scan_bytes(&count.end, chunk, static_cast<size_t>(got), on_block);
  }
}

ScanCount scan_mapped(int threads) {
  const MappedFile& file = mapped_large();
  ScanCount count;
  BlockSink on_block = [&count](int64_t, int64_t) {
    count.blocks++;
    return true;
  };
  if (threads == 1)
    scan_bytes(&count.end, file.bytes, file.size, on_block);
  else
    scan_parallel(&count.end, file.bytes, file.size, on_block, threads);
  return count;
}

int scan_threads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void bench_scan_in_chunks(benchmark::State& state) {
  ScanCount count;
  for (auto _ : state)
    benchmark::DoNotOptimize(count = scan_in_chunks(large.fd));
  expect_scan_of_large(count);
}

void bench_line_feeds_mapped(benchmark::State& state) {
  const MappedFile& file = mapped_large();
  const char* end = reinterpret_cast<const char*>(file.bytes) + file.size;
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    const char* p = reinterpret_cast<const char*>(file.bytes);
    while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
      count++;
      p++;
    }
    benchmark::DoNotOptimize(count);
  }
  expect(count == large.file.file_lines, "line-feed count miscounted");
}

void bench_scan_mapped(benchmark::State& state, int threads) {
  ScanCount count;
  for (auto _ : state) benchmark::DoNotOptimize(count = scan_mapped(threads));
  expect_scan_of_large(count);
}

void register_scan_benchmarks(const auto& timed) {
  timed("scan_in_chunks/large", bench_scan_in_chunks, benchmark::kMillisecond);
  timed("line_feeds_mapped/large", bench_line_feeds_mapped,
        benchmark::kMillisecond);
  timed(
      "scan_mapped/large", [](benchmark::State& s) { bench_scan_mapped(s, 1); },
      benchmark::kMillisecond);
  timed(
      "scan_parallel/large",
      [](benchmark::State& s) { bench_scan_mapped(s, scan_threads()); },
      benchmark::kMillisecond);
}

// The searches timed: each pattern matches the needle line only.
struct SearchCase {
  const char* name;
  const char* text;
  int fold;
  bool finds = true;  // the needle line; else nothing, to the end
};
constexpr SearchCase SEARCHES[] = {
    {"search_literal", NEEDLE, 0},
    {"search_ignoring_case", NEEDLE, 1},
    {"search_wildcard", "zebra.*4711", 0},
    {"search_leading_any", ".*zebra-quartz-4711", 0},
    // Two words looked for at once, as ERROR\|WARN would be where they are
    // rare: the second only in the last line.
    {"search_alternatives", "PANIC\\|zebra-quartz-4711", 0},
    // Word characters around a literal no line holds: the whole file.
    {"search_words_at_words", "\\w+@\\w+", 0, false},
    // A pattern of classes with one distinctive literal, which no line
    // holds (the stamps have milliseconds), against the literal search.
    {"search_stamp_classes", "[0-9][0-9]:[0-9][0-9]:59 ERROR", 0, false},
};

void register_benchmarks() {
  auto timed = [](const std::string& name, auto function,
                  benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Repetitions(REPETITIONS)
        ->ReportAggregatesOnly(true)
        ->MinTime(MIN_SECONDS)
        ->UseRealTime()
        ->Unit(unit);
  };
  for (const ViewedFile* f : {&large, &huge}) {
    if (f->fd < 0) continue;
    timed(
        "line_feed_pass/" + f->name,
        [f](benchmark::State& s) { bench_line_feed_pass(s, f); },
        benchmark::kMillisecond);
    timed(
        "end_without_index/" + f->name,
        [f](benchmark::State& s) { bench_end_without_index(s, f); },
        benchmark::kMillisecond);
  }
  for (const SearchCase& c : SEARCHES)
    timed(
        std::string(c.name) + "/large",
        [c](benchmark::State& s) {
          bench_search(s, &large, c.text, c.fold, c.finds);
        },
        benchmark::kMillisecond);
  if (greek.fd >= 0) {
    timed(
        "line_feed_pass/greek",
        [](benchmark::State& s) { bench_line_feed_pass(s, &greek); },
        benchmark::kMillisecond);
    timed(
        "end_cells/greek",
        [](benchmark::State& s) { bench_end_cells(s, &greek); },
        benchmark::kMillisecond);
    timed(
        "search_greek_ignoring_case/greek",
        [](benchmark::State& s) {
          bench_search(s, &greek, GREEK_NEEDLE, 1, true, 1);
        },
        benchmark::kMillisecond);
  }
  if (utf8_text.fd >= 0) {
    timed(
        "line_feed_pass/greek_cjk",
        [](benchmark::State& s) { bench_line_feed_pass(s, &utf8_text); },
        benchmark::kMillisecond);
    timed(
        "end_cells/greek_cjk",
        [](benchmark::State& s) { bench_end_cells(s, &utf8_text); },
        benchmark::kMillisecond);
  }
  if (huge.fd >= 0)
    timed(
        "search_literal/huge",
        [](benchmark::State& s) { bench_search(s, &huge, NEEDLE, 0); },
        benchmark::kMillisecond);
  const ViewedFile* biggest = huge.fd >= 0 ? &huge : &large;
  timed(
      "end_at_200/" + biggest->name,
      [biggest](benchmark::State& s) { bench_end_at_200(s, biggest); },
      benchmark::kMillisecond);
  timed(
      "end_cells/" + biggest->name,
      [biggest](benchmark::State& s) { bench_end_cells(s, biggest); },
      benchmark::kMillisecond);
  timed(
      "end_chopped/" + biggest->name,
      [biggest](benchmark::State& s) { bench_end_chopped(s, biggest); },
      benchmark::kMillisecond);
  timed(
      "resize/" + biggest->name,
      [biggest](benchmark::State& s) { bench_resize(s, biggest); },
      benchmark::kMillisecond);
  timed("layout/large", bench_layout, benchmark::kMillisecond);
  timed("end_with_index/large", bench_end_with_index, benchmark::kMillisecond);
  timed(
      "first_page/large",
      [](benchmark::State& s) { bench_first_page(s, &large); },
      benchmark::kMillisecond);
  timed(
      "first_page/1MB",
      [](benchmark::State& s) { bench_first_page(s, &small); },
      benchmark::kMillisecond);
  timed(
      "end_on_terminal/1MB/ferl",
      [](benchmark::State& s) {
        for (auto _ : s) last_page_on_terminal(FERL_BINARY, small.file.path);
      },
      benchmark::kMillisecond);
  timed(
      "end_on_terminal/1MB/less",
      [](benchmark::State& s) {
        for (auto _ : s) last_page_on_terminal("less", small.file.path);
      },
      benchmark::kMillisecond);
  register_scan_benchmarks(timed);
  const ViewedFile* filtered = &filtered_file();
  for (const auto& [name, text] :
       {std::pair{"filter_rare", FILTER_RARE}, {"filter_half", FILTER_HALF}}) {
    timed(
        std::string(name) + "/" + filtered->name,
        [filtered, text](benchmark::State& s) {
          bench_filter(s, filtered, text, false);
        },
        benchmark::kMillisecond);
    timed(
        std::string(name) + "_cells/" + utf8log.name,
        [text](benchmark::State& s) { bench_filter(s, &utf8log, text, true); },
        benchmark::kMillisecond);
  }
  timed(
      "search_literal_cells/" + utf8log.name,
      [](benchmark::State& s) { bench_search_cells(s, &utf8log, NEEDLE); },
      benchmark::kMillisecond);
  timed(
      "end_cells/" + utf8log.name,
      [](benchmark::State& s) { bench_end_cells(s, &utf8log); },
      benchmark::kMillisecond);
  timed(
      "line_feed_pass/" + utf8log.name,
      [](benchmark::State& s) { bench_line_feed_pass(s, &utf8log); },
      benchmark::kMillisecond);
  register_prefilter_benchmarks(
      [&timed](const std::string& name,
               std::function<void(benchmark::State&)> function) {
        timed(name, function, benchmark::kMillisecond);
      },
      large.fd, large.file.bytes);
  register_compressed_benchmarks(
      [&timed](const std::string& name,
               std::function<void(benchmark::State&)> function) {
        timed(name, function, benchmark::kMillisecond);
      },
      first_page_of_path);
}

// Prints the usual table and keeps the median real time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter()
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        seconds_[run.run_name.function_name] =
            run.GetAdjustedRealTime() /
            benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  // Median seconds per iteration of `name`; -1 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Views `path` in a fresh process of this program, presses End and prints
// the peak resident memory in kB and the bytes of the block table.
int peak_memory_child(const char* path) {
  QuietTerminal terminal;
  setup_bench_state(&terminal);
  int fd = open_view(path);
  if (fd < 0) return 1;
  std::string name = path;
  start_viewing(fd, name);
  press_end();
  if (last_line == LAST_LINE_PENDING) return 1;
  std::printf("%ld %lld\n", peak_resident_kb(),
              static_cast<long long>(global_table.size()) *
                  static_cast<long long>(sizeof(GlobalEntry)));
  return 0;
}

// What a fresh process that viewed a file and pressed End held at its
// peak, and the bytes of its block table; -1 on failure.
struct PeakMemory {
  long kb = -1;
  long long table_bytes = -1;
};

PeakMemory peak_memory_after_end(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return PeakMemory{};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/proc/self/exe", "ferl_bench", PEAK_MEMORY_SWITCH, path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char text[64] = {};
  ssize_t got = child > 0 ? ::read(out[0], text, sizeof text - 1) : -1;
  ::close(out[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  PeakMemory peak;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return peak;
  if (std::sscanf(text, "%ld %lld", &peak.kb, &peak.table_bytes) != 2)
    return PeakMemory{};
  return peak;
}

// The huge file: the large file's lines before its needle line, `copies`
// times, then the needle line. Written in large pieces, so that it costs
// a second or two rather than the generator's minute.
LogFile write_huge_file(const std::string& path, const LogFile& from,
                        int copies) {
  const std::string needle_line =
      "23:59:59.999 INFO  shutdown " + std::string(NEEDLE) + "\r\n";
  const int64_t body = from.bytes - static_cast<int64_t>(needle_line.size());
  int in = ::open(from.path.c_str(), O_RDONLY | O_CLOEXEC);
  int out =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  expect(in >= 0 && out >= 0, "cannot write the huge file");
  std::vector<char> piece(size_t{16} << 20);
  for (int copy = 0; copy < copies; copy++) {
    for (int64_t at = 0; at < body;) {
      size_t want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(piece.size()), body - at));
      ssize_t got = ::pread(in, piece.data(), want, at);
      expect(got > 0 &&
                 ::write(out, piece.data(), static_cast<size_t>(got)) == got,
             "cannot write the huge file");
      at += got;
    }
  }
  expect(::write(out, needle_line.data(), needle_line.size()) ==
                 static_cast<ssize_t>(needle_line.size()) &&
             ::close(out) == 0,
         "cannot write the huge file");
  ::close(in);
  LogFile file;
  file.path = path;
  file.bytes = body * copies + static_cast<int64_t>(needle_line.size());
  file.file_lines = (from.file_lines - 1) * copies + 1;
  file.needle_line = from.needle_line * copies;
  file.last_line = file.needle_line + (from.last_line - from.needle_line);
  return file;
}

// Writes the files, opens them, and writes the large file's index after
// a first End; checks that the index is read back.
void prepare_files(bool with_huge) {
  std::printf("writing the test files ...\n");
  std::fflush(stdout);
  large.file = write_log_file(temp_path("large.log"), LARGE_DISPLAY_LINES,
                              INT64_MAX, NEEDLE);
  small.file =
      write_log_file(temp_path("small.log"), INT32_MAX, SMALL_BYTES, NEEDLE);
  if (with_huge)
    huge.file = write_huge_file(temp_path("huge.log"), large.file, HUGE_COPIES);
  greek.file = write_greek_file(temp_path("greek.txt"), GREEK_BYTES,
                                GREEK_NEEDLE_CAPITALS);
  utf8log.file = write_utf8_log_file(temp_path("utf8.log"), large.file,
                                     with_huge ? HUGE_COPIES : 1);
  if (with_huge)
    utf8_text.file = write_utf8_text_file(temp_path("greek_cjk.txt"),
                                          UTF8_PIECE_BYTES, UTF8_COPIES);
  temp_path("large.ind");
  for (ViewedFile* f : {&large, &small, &huge, &greek, &utf8log, &utf8_text}) {
    if (f->file.path.empty()) continue;
    f->fd = open_view(f->file.path);
    expect(f->fd >= 0, "cannot open a test file");
    view(*f);
    press_end();
    expect(last_line == f->file.last_line, "the layout's last line differs");
  }
  view(large);  // the index of the large file, with its end known
  press_end();
  write_index(large.fd, large.file.path.c_str());
  reset_line_store();
  read_index(large.fd, large.file.path.c_str());
  expect(last_line == large.file.last_line, "the index file was not read back");
  for (const ViewedFile* f : {&large, &small, &huge, &utf8_text})
    if (f->fd >= 0)
      std::printf("%-6s %11lld bytes %9d lines %9d display lines\n",
                  f->name.c_str(), static_cast<long long>(f->file.bytes),
                  f->file.file_lines, f->file.last_line + 1);
}

struct Ratio {
  std::string what;
  double value;
  const char* goal;
  bool met;
};

// Figures measured outside the timed runs.
struct Extras {
  double large_read_share = -1, huge_read_share = -1;
  double search_read_share = -1;  // huge file, or large without it
  PeakMemory large_peak, huge_peak;
  // The viewer's own peak (kB) on the huge file after End and after the
  // search for the needle.
  long viewer_end_kb = -1, viewer_search_kb = -1;
};

void print_ratio_list(const char* title, const std::vector<Ratio>& ratios) {
  std::printf("\n%s\n", title);
  int n = 1;
  for (const Ratio& r : ratios) {
    if (r.value < 0)
      std::printf("  %2d. %-56s %9s  goal %-8s\n", n++, r.what.c_str(),
                  "not run", r.goal);
    else
      std::printf("  %2d. %-56s %9.4f  goal %-8s %s\n", n++, r.what.c_str(),
                  r.value, r.goal, r.met ? "met" : "NOT MET");
  }
}

void print_ratios(const RatioReporter& times, const Extras& extras) {
  auto ratio = [&](const std::string& a, const std::string& b) {
    double x = times.seconds(a), y = times.seconds(b);
    return x < 0 || y <= 0 ? -1.0 : x / y;
  };
  auto at_most = [](double limit) {
    return [limit](double value) { return value > 0 && value <= limit; };
  };
  auto entry = [](std::string what, double value, const char* goal,
                  auto met) -> Ratio {
    return {std::move(what), value, goal, value >= 0 && met(value)};
  };
  std::printf(
      "\nRatios of one run (medians of %d repetitions), %ld cores, "
      "%d buffers:\n",
      REPETITIONS, ::sysconf(_SC_NPROCESSORS_ONLN), buffer_count);

  // The memory a 1 GB file costs beyond the 77 MB one: its table, and at
  // most 2 MiB besides.
  double memory_over = -1;
  long long table_kb = -1;
  if (extras.large_peak.kb > 0 && extras.huge_peak.kb > 0) {
    table_kb =
        (extras.huge_peak.table_bytes - extras.large_peak.table_bytes) / 1024;
    // A few pages under the large file's peak is none over it (a negative
    // figure would read as not run).
    memory_over =
        std::max(0.0, static_cast<double>(extras.huge_peak.kb -
                                          extras.large_peak.kb - table_kb));
  }
  auto read_share_met = [](double share) { return share <= 1.01; };
  auto less_table = [&extras](long kb) {
    return kb < 0 || extras.huge_peak.table_bytes < 0
               ? -1.0
               : static_cast<double>(kb - extras.huge_peak.table_bytes / 1024);
  };
  print_ratio_list(
      "Reaching the end (End, no index):",
      {
          entry("End / line-feed count, large file",
                ratio("end_without_index/large", "line_feed_pass/large"),
                "<= 1", at_most(1.0)),
          entry("End / line-feed count, huge file",
                ratio("end_without_index/huge", "line_feed_pass/huge"), "<= 1",
                at_most(1.0)),
          entry("bytes End reads / file length, large file",
                extras.large_read_share, "1", read_share_met),
          entry("bytes End reads / file length, huge file",
                extras.huge_read_share, "1", read_share_met),
          entry("bytes the literal search reads / file length",
                extras.search_read_share, "1", read_share_met),
          entry("peak memory, huge - large - table, kB", memory_over, "<= 2048",
                [](double kb) { return kb <= 2048; }),
          entry("peak memory after End, huge file, less its table, kB",
                less_table(extras.viewer_end_kb), "<= 8192",
                [](double kb) { return kb <= 8192; }),
          entry("peak memory after a search, huge file, less table, kB",
                less_table(extras.viewer_search_kb), "<= 8192",
                [](double kb) { return kb <= 8192; }),
          entry("first page with start-up: large / 1 MB file",
                ratio("first_page/large", "first_page/1MB"), "about 1",
                [](double r) { return r >= 0.8 && r <= 1.25; }),
          entry("End on a terminal, 1 MB file: ferl +G / less +G",
                ratio("end_on_terminal/1MB/ferl", "end_on_terminal/1MB/less"),
                "<= 1.5", at_most(1.5)),
          entry("End with the index read / End without index",
                ratio("end_with_index/large", "end_without_index/large"),
                "< 0.01", [](double r) { return r < 0.01; }),
          entry("every block laid out / line-feed count",
                ratio("layout/large", "line_feed_pass/large"), "<= 2",
                at_most(2.0)),
      });
  std::printf(
      "  (peak memory after End: %ld kB large, %ld kB huge; tables "
      "%lld and %lld bytes)\n",
      extras.large_peak.kb, extras.huge_peak.kb, extras.large_peak.table_bytes,
      extras.huge_peak.table_bytes);
  std::printf(
      "  (the viewer's own peak, huge file: %ld kB after End, %ld kB after "
      "the search)\n",
      extras.viewer_end_kb, extras.viewer_search_kb);
  double first_page = times.seconds("first_page/large");
  if (first_page > 0)
    std::printf("  (first page with start-up: %.1f ms)\n", first_page * 1e3);

  print_ratio_list(
      "Search to the last line, over the line-feed count:",
      {
          entry("literal, large file",
                ratio("search_literal/large", "line_feed_pass/large"), "<= 2",
                at_most(2.0)),
          entry("literal ignoring case, large file",
                ratio("search_ignoring_case/large", "line_feed_pass/large"),
                "<= 3", at_most(3.0)),
          entry("wildcard between literals, large file",
                ratio("search_wildcard/large", "line_feed_pass/large"), "<= 3",
                at_most(3.0)),
          entry("leading .* before the literal, large file",
                ratio("search_leading_any/large", "line_feed_pass/large"),
                "<= 3", at_most(3.0)),
          entry("literal, huge file",
                ratio("search_literal/huge", "line_feed_pass/huge"), "<= 2",
                at_most(2.0)),
          entry("PANIC\\|needle (two words at once), large file",
                ratio("search_alternatives/large", "line_feed_pass/large"),
                "<= 2", at_most(2.0)),
          entry("\\w+@\\w+ to the end, large file",
                ratio("search_words_at_words/large", "line_feed_pass/large"),
                "<= 4", at_most(4.0)),
          entry(
              "Greek word ignoring case, UTF-8, Greek file",
              ratio("search_greek_ignoring_case/greek", "line_feed_pass/greek"),
              "<= 3", at_most(3.0)),
          entry("[0-9][0-9]:[0-9][0-9]:59 ERROR / literal search",
                ratio("search_stamp_classes/large", "search_literal/large"),
                "<= 2", at_most(2.0)),
          entry("literal, UTF-8 log in SGR colours, rows of cells",
                ratio("search_literal_cells/" + utf8log.name,
                      "line_feed_pass/" + utf8log.name),
                "<= 2", at_most(2.0)),
      });
  double count = times.seconds("line_feed_pass/large");
  if (count > 0)
    std::printf("  (line-feed count, large file: %.1f ms)\n", count * 1e3);

  const std::string biggest = huge.fd >= 0 ? "huge" : "large";
  // The UTF-8 text of 1 GB, or the Greek one of 64 MB without it.
  const std::string text = utf8_text.fd >= 0 ? "greek_cjk" : "greek";
  double resize_ms = times.seconds("resize/" + biggest);
  if (resize_ms > 0) resize_ms *= 1e3;
  print_ratio_list(
      ("Other widths and chop mode, " + biggest + " file:").c_str(),
      {
          entry("End at 200 columns / End at 80",
                ratio("end_at_200/" + biggest, "end_without_index/" + biggest),
                "<= 1.1", at_most(1.1)),
          entry("End in cells (80, UTF-8, colours) / line-feed count",
                ratio("end_cells/" + biggest, "line_feed_pass/" + biggest), "-",
                [](double) { return true; }),
          entry(text == "greek_cjk"
                    ? "End in cells, 1 GB Greek and CJK / its line-feed count"
                    : "End in cells, 64 MB Greek / its line-feed count",
                ratio("end_cells/" + text, "line_feed_pass/" + text), "<= 2",
                at_most(2.0)),
          entry("End in chop mode / line-feed count",
                ratio("end_chopped/" + biggest, "line_feed_pass/" + biggest),
                "<= 1.0", at_most(1.0)),
          entry("resize 80 <-> 200, end known, until drawn (ms)", resize_ms,
                "< 20", [](double ms) { return ms < 20; }),
      });
}

const ViewedFile& filtered_file() { return huge.fd >= 0 ? huge : large; }

// The filter's figures: to the last shown line, over the line-feed count.
void print_filter_ratios(const RatioReporter& times) {
  const ViewedFile& f = filtered_file();
  std::printf(
      "\nFilter to the last shown line, over the line-feed count of the "
      "same file, %s file and UTF-8 log (%lld bytes):\n",
      f.name.c_str(), static_cast<long long>(utf8log.file.bytes));
  const struct {
    const char* name;
    const char* text;
    double goal;
    bool cells;
  } figures[] = {{"filter_rare", FILTER_RARE, 2, false},
                 {"filter_half", FILTER_HALF, 4, false},
                 {"filter_rare_cells", FILTER_RARE, 2, true},
                 {"filter_half_cells", FILTER_HALF, 4, true}};
  for (const auto& figure : figures) {
    const ViewedFile& g = figure.cells ? utf8log : f;
    double seconds = times.seconds(std::string(figure.name) + "/" + g.name);
    double share = filter_share(g, figure.text, figure.cells);
    double count = times.seconds("line_feed_pass/" + g.name);
    std::string what = std::string("&") + figure.text + " (" +
                       std::to_string(share * 100).substr(0, 5) + "%" +
                       (figure.cells ? ", UTF-8 log in cells)" : ")");
    if (seconds < 0 || count <= 0)
      std::printf("  %-56s %9s  goal <= %.0f\n", what.c_str(), "not run",
                  figure.goal);
    else
      std::printf("  %-56s %9.4f  goal <= %.0f %s\n", what.c_str(),
                  seconds / count, figure.goal,
                  seconds / count <= figure.goal ? "met" : "NOT MET");
  }
}

// The prefilter's scans by hand and by Hyperscan, and the peak memory of a
// search with each, on the large file.
void print_library_ratios(const RatioReporter& times) {
  print_prefilter_ratios(
      [&times](const std::string& name) { return times.seconds(name); });
  const std::string text = SEARCHES[4].text;
  long by_hand = prefilter_peak_kb(false, text, large.file.path);
  long library = prefilter_peak_kb(true, text, large.file.path);
  if (library > 0)
    std::printf(
        "  peak memory of the search for %s, large file: %ld kB, %ld kB with "
        "its Hyperscan database compiled and the file scanned by it\n",
        text.c_str(), by_hand, library);
}

// The block scan's figures: each scan over its line-feed count.
void print_scan_ratios(const RatioReporter& times) {
  auto ratio = [&](const char* a, const char* b) {
    double x = times.seconds(a), y = times.seconds(b);
    return x < 0 || y <= 0 ? -1.0 : x / y;
  };
  std::string parallel =
      "parallel scan, " + std::to_string(scan_threads()) + " threads, mapped";
  const std::pair<std::string, double> ratios[] = {
      {"scan read in chunks / line-feed pass",
       ratio("scan_in_chunks/large", "line_feed_pass/large")},
      {"scan, mapped / line-feed count, mapped",
       ratio("scan_mapped/large", "line_feeds_mapped/large")},
      {parallel + " / line-feed count, mapped",
       ratio("scan_parallel/large", "line_feeds_mapped/large")},
  };
  std::printf("\nBlock scan (%s):\n",
              scan_has_avx2() ? "32 bytes a step" : "16 bytes a step");
  for (const auto& [what, value] : ratios) {
    if (value < 0)
      std::printf("  %-56s %8s\n", what.c_str(), "not run");
    else
      std::printf("  %-56s %8.4f\n", what.c_str(), value);
  }
  double line_feeds = times.seconds("line_feeds_mapped/large");
  if (line_feeds > 0)
    std::printf("  (line-feed count, mapped: %.2f GB/s)\n",
                large.file.bytes / line_feeds / 1e9);
}

double median_ms(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The first page of a 4 GB file with its saved index against the same
// file without one: a hard link by another name, which has no index
// beside it. The viewer is started on a pseudo-terminal as for the first
// page of the large file, in turns, FIRST_PAGE_ROUNDS times each.
void first_page_of_4gb() {
  std::printf("writing a 4 GB file ...\n");
  std::fflush(stdout);
  large.file = write_log_file(temp_path("large.log"), LARGE_DISPLAY_LINES,
                              INT64_MAX, NEEDLE);
  LogFile big =
      write_huge_file(temp_path("big.log"), large.file, FOUR_GB_COPIES);
  ::unlink(large.file.path.c_str());
  const std::string bare = temp_path("bare.log");
  const std::string index = temp_path("big.ind");
  expect(::link(big.path.c_str(), bare.c_str()) == 0,
         "cannot link the 4 GB file");
  int fd = open_view(big.path);
  expect(fd >= 0, "cannot open the 4 GB file");
  start_viewing(fd, big.path);
  press_end();
  expect(last_line == big.last_line, "the layout's last line differs");
  write_index(fd, big.path.c_str());
  reset_line_store();
  read_index(fd, big.path.c_str());
  expect(last_line == big.last_line, "the index file was not read back");
  ::close(fd);
  std::vector<double> with, without;
  const std::string end_known =
      "line 1 of " + std::to_string(big.last_line + 1);
  for (int round = 0; round < FIRST_PAGE_ROUNDS; round++) {
    for (bool indexed : {true, false}) {
      int64_t start = monotonic_ns();
      std::string seen = first_page_of_path(indexed ? big.path : bare);
      (indexed ? with : without).push_back((monotonic_ns() - start) / 1e6);
      // The status line tells the last line only when the index was read.
      expect((seen.find(end_known) != std::string::npos) == indexed,
             "the first page did not show what the index gives");
    }
  }
  double a = median_ms(with), b = median_ms(without);
  std::printf(
      "\nFirst page on an 80x25 pseudo-terminal, a 4 GB file (%lld bytes, "
      "index %lld bytes), medians of %d runs:\n"
      "  with its index %.2f ms, without %.2f ms: %+.2f ms, goal <= 2 ms "
      "%s\n",
      static_cast<long long>(big.bytes),
      static_cast<long long>(std::filesystem::file_size(index)),
      FIRST_PAGE_ROUNDS, a, b, a - b, a - b <= 2 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], PEAK_MEMORY_SWITCH) == 0)
    return peak_memory_child(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], COMMAND_SWITCH) == 0)
    return run_command_child(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], PREFILTER_PEAK_SWITCH) == 0)
    return prefilter_peak_child(argc, argv);
  // Only the comparison with the tools, on a file of one's own whose last
  // line alone holds the needle.
  if (argc == 3 && std::strcmp(argv[1], TOOLS_SWITCH) == 0) {
    compare_with_tools(argv[2], std::filesystem::file_size(argv[2]), NEEDLE,
                       TOOL_ROUNDS);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], FIRST_PAGE_4GB_SWITCH) == 0) {
    make_temp_dir();
    ::signal(SIGINT, remove_on_signal);
    ::signal(SIGTERM, remove_on_signal);
    ::signal(SIGHUP, remove_on_signal);
    QuietTerminal terminal;
    setup_bench_state(&terminal);
    try {
      first_page_of_4gb();
    } catch (const std::exception& e) {
      expect(false, e.what());
    }
    remove_temp_files();
    return 0;
  }
  // The repetitions of all benchmarks run in a shuffled order, so that a
  // slow spell of a shared machine falls on the figure and its baseline
  // alike. A flag on the command line still wins, coming later.
  std::vector<char*> args(argv, argv + argc);
  bool with_huge = true;
  std::erase_if(args, [&](char* arg) {
    bool no_huge = std::strcmp(arg, NO_HUGE_SWITCH) == 0;
    if (no_huge) with_huge = false;
    return no_huge;
  });
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  make_temp_dir();
  ::signal(SIGINT, remove_on_signal);
  ::signal(SIGTERM, remove_on_signal);
  ::signal(SIGHUP, remove_on_signal);
  QuietTerminal terminal;
  setup_bench_state(&terminal);
  try {
    prepare_files(with_huge);
    prepare_compressed_files(large.file, huge.file, temp_path);
  } catch (const std::exception& e) {
    expect(false, e.what());
  }
  register_benchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Extras extras;
  extras.large_read_share = end_read_share(large);
  extras.search_read_share = search_read_share(huge.fd >= 0 ? huge : large);
  extras.large_peak = peak_memory_after_end(large.file.path);
  if (huge.fd >= 0) {
    extras.huge_read_share = end_read_share(huge);
    extras.huge_peak = peak_memory_after_end(huge.file.path);
    extras.viewer_end_kb = viewer_peak_kb(huge.file.path, "+G");
    extras.viewer_search_kb =
        viewer_peak_kb(huge.file.path, ("+/" + std::string(NEEDLE)).c_str());
  }
  print_ratios(reporter, extras);
  print_scan_ratios(reporter);
  print_filter_ratios(reporter);
  print_library_ratios(reporter);
  const ViewedFile& biggest = huge.fd >= 0 ? huge : large;
  compare_with_tools(biggest.file.path, biggest.file.bytes, NEEDLE,
                     TOOL_ROUNDS);
  print_compressed_ratios(
      [&reporter](const std::string& name) { return reporter.seconds(name); });
  for (const ViewedFile* f :
       {&large, &small, &huge, &greek, &utf8log, &utf8_text})
    if (f->fd >= 0) ::close(f->fd);
  remove_temp_files();
  benchmark::Shutdown();
  return 0;
}
