// Benchmarks of the viewer's work on a large file. Every figure is a ratio
// against a baseline measured in the same run, since absolute times on a
// shared machine mean little: run with `make bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/index.h"
#include "layout/scan.h"
#include "linestore/linestore.h"
#include "log_file.h"
#include "search/search.h"
#include "state/state.h"
#include "store.h"
#include "viewer/viewer.h"

namespace {

// Under the 4095 x 400 = 1,638,000 display lines the block table reaches
// before the end of a file is known.
constexpr int32_t LARGE_DISPLAY_LINES = 1500000;
constexpr int64_t SMALL_BYTES = 1 << 20;
// Held by the last line of each file and by no other line.
constexpr char NEEDLE[] = "zebra-quartz-4711";
constexpr int REPETITIONS = 9;
constexpr double MIN_SECONDS = 0.3;
constexpr char PEAK_MEMORY_SWITCH[] = "--peak-memory";

// The temporary directory, and the files written in it as plain strings
// that the signal handler can unlink.
char temp_dir[4096];
char* temp_files[8];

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
  LogFile file;
  int fd = -1;
};
ViewedFile large;
ViewedFile small;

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

// The search's baseline: the same display lines laid out block by block,
// each row searched with memmem. The first line from 1 on whose row holds
// `needle`, or -1.
int32_t memmem_over_rows(const char* needle) {
  const size_t length = std::strlen(needle);
  int32_t first = 0;
  int64_t offset = 0;
  for (;;) {
    int32_t slot;
    int64_t next_line;
    int64_t next_offset;
    int result = load_block(first, offset, &slot, &next_line, &next_offset);
    const unsigned char* rows = local_table[slot].storage;
    int32_t count = result < 0 ? next_line - first + 1 : BUFFER_LINES;
    for (int32_t r = first == 0 ? 1 : 0; r < count; r++)
      if (::memmem(rows + LINE_WIDTH * r, LINE_WIDTH, needle, length))
        return first + r;
    if (result < 0) return -1;
    first = next_line;
    offset = next_offset;
  }
}

// 1. The work of G on a file with no index: every block laid out.
void bench_layout(benchmark::State& state) {
  view(large);
  for (auto _ : state) {
    reset_line_store();
    benchmark::DoNotOptimize(lookup_line(LAST_LINE_PENDING));
  }
  expect(last_line == large.file.last_line, "layout missed the end");
}

void bench_line_feed_pass(benchmark::State& state) {
  int64_t count = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(count = count_line_feeds(large.fd));
  expect(count == large.file.file_lines, "line-feed pass miscounted");
}

// 2. A forward search from line 1 for a text only the last line holds.
void bench_search(benchmark::State& state) {
  view(large);
  int64_t found = -1;
  for (auto _ : state) {
    reset_line_store();
    benchmark::DoNotOptimize(found = search_forward(1, NEEDLE));
  }
  expect(found == large.file.needle_line, "search missed the needle");
}

void bench_memmem_rows(benchmark::State& state) {
  view(large);
  int64_t found = -1;
  for (auto _ : state) {
    reset_line_store();
    benchmark::DoNotOptimize(found = memmem_over_rows(NEEDLE));
  }
  expect(found == large.file.needle_line, "memmem missed the needle");
}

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

void bench_end_without_index(benchmark::State& state) {
  view(large);
  for (auto _ : state) {
    reset_line_store();
    press_end();
  }
  expect(viewing.top_line == large.file.last_line - page_rows + 1,
         "End missed the last page");
}

// 4. The first page of a freshly opened file.
void bench_first_page(benchmark::State& state, const ViewedFile* f) {
  view(*f);
  for (auto _ : state) {
    reset_line_store();
    draw_first_page();
  }
  expect(last_line == LAST_LINE_PENDING || f->file.last_line < BUFFER_LINES,
         "the first page laid out more than its block");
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

void register_benchmarks() {
  auto timed = [](const char* name, auto function, benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, function)
        ->Repetitions(REPETITIONS)
        ->ReportAggregatesOnly(true)
        ->MinTime(MIN_SECONDS)
        ->UseRealTime()
        ->Unit(unit);
  };
  timed("layout/large", bench_layout, benchmark::kMillisecond);
  timed("line_feed_pass/large", bench_line_feed_pass, benchmark::kMillisecond);
  timed("search/large", bench_search, benchmark::kMillisecond);
  timed("memmem_rows/large", bench_memmem_rows, benchmark::kMillisecond);
  timed("end_with_index/large", bench_end_with_index, benchmark::kMillisecond);
  timed("end_without_index/large", bench_end_without_index,
        benchmark::kMillisecond);
  timed(
      "first_page/large",
      [](benchmark::State& s) { bench_first_page(s, &large); },
      benchmark::kMicrosecond);
  timed(
      "first_page/1MB",
      [](benchmark::State& s) { bench_first_page(s, &small); },
      benchmark::kMicrosecond);
  register_scan_benchmarks(timed);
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
// the peak resident memory in kB.
int peak_memory_child(const char* path) {
  QuietTerminal terminal;
  setup_bench_state(&terminal);
  int fd = open_view(path);
  if (fd < 0) return 1;
  std::string name = path;
  start_viewing(fd, name);
  press_end();
  if (last_line == LAST_LINE_PENDING) return 1;
  std::printf("%ld\n", peak_resident_kb());
  return 0;
}

// Peak resident memory in kB of a fresh process that viewed `path` and
// pressed End; -1 on failure.
long peak_memory_after_end(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return -1;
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
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::atol(text);
}

// Writes both files, opens them, and writes the large file's index after
// a first End; checks that the index is read back.
void prepare_files() {
  std::printf("writing the test files ...\n");
  std::fflush(stdout);
  large.file = write_log_file(temp_path("large.log"), LARGE_DISPLAY_LINES,
                              INT64_MAX, NEEDLE);
  small.file =
      write_log_file(temp_path("small.log"), INT32_MAX, SMALL_BYTES, NEEDLE);
  temp_path("large.ind");
  for (ViewedFile* f : {&large, &small}) {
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
  for (const ViewedFile* f : {&large, &small})
    std::printf("%-10s %10lld bytes %9d lines %9d display lines\n",
                f == &large ? "large" : "1 MB",
                static_cast<long long>(f->file.bytes), f->file.file_lines,
                f->file.last_line + 1);
}

struct Ratio {
  const char* what;
  double value;
  const char* goal;
  bool met;
};

void print_ratios(const RatioReporter& times, long large_kb, long small_kb) {
  auto ratio = [&](const char* a, const char* b) {
    double x = times.seconds(a), y = times.seconds(b);
    return x < 0 || y <= 0 ? -1.0 : x / y;
  };
  double layout = ratio("layout/large", "line_feed_pass/large");
  double search = ratio("search/large", "memmem_rows/large");
  double index = ratio("end_with_index/large", "end_without_index/large");
  double page = ratio("first_page/large", "first_page/1MB");
  double memory = large_kb > 0 && small_kb > 0
                      ? static_cast<double>(large_kb) / small_kb
                      : -1.0;
  const Ratio ratios[] = {
      {"layout of every block / line-feed pass", layout, "<= 2",
       layout > 0 && layout <= 2.0},
      {"search to the last line / memmem over the rows", search, "<= 3",
       search > 0 && search <= 3.0},
      {"End with the index read / End without index", index, "< 0.01",
       index > 0 && index < 0.01},
      {"first page: large file / 1 MB file", page, "about 1",
       page >= 0.8 && page <= 1.25},
      {"peak memory after End: large / 1 MB file", memory, "flat",
       memory > 0 && memory <= 1.1},
  };
  std::printf("\nRatios of one run (medians of %d repetitions), %ld cores:\n",
              REPETITIONS, ::sysconf(_SC_NPROCESSORS_ONLN));
  int n = 1;
  for (const Ratio& r : ratios) {
    if (r.value < 0)
      std::printf("  %d. %-48s %8s  goal %-7s\n", n++, r.what, "not run",
                  r.goal);
    else
      std::printf("  %d. %-48s %8.4f  goal %-7s %s\n", n++, r.what, r.value,
                  r.goal, r.met ? "met" : "NOT MET");
  }
  std::printf("  (peak memory: %ld kB large, %ld kB 1 MB; %d buffers)\n",
              large_kb, small_kb, buffer_count);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], PEAK_MEMORY_SWITCH) == 0)
    return peak_memory_child(argv[2]);
  // The repetitions of all benchmarks run in a shuffled order, so that a
  // slow spell of a shared machine falls on the figure and its baseline
  // alike. A flag on the command line still wins, coming later.
  std::vector<char*> args(argv, argv + argc);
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
    prepare_files();
  } catch (const std::exception& e) {
    expect(false, e.what());
  }
  register_benchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  long large_kb = peak_memory_after_end(large.file.path);
  long small_kb = peak_memory_after_end(small.file.path);
  print_ratios(reporter, large_kb, small_kb);
  print_scan_ratios(reporter);
  ::close(large.fd);
  ::close(small.fd);
  remove_temp_files();
  benchmark::Shutdown();
  return 0;
}
