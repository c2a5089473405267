// The prefilter's scans weighed on the large log: each set of literals
// looked for in pieces of the file cut at line feeds, as the search (a
// block at a time), the filter (pieces from 128 bytes to 4 MB) and the
// matcher (a line at a time) call it, by the viewer's hand-written scan and
// by Hyperscan's (built here only, where the library is installed).
#include "prefilter_scan.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "search/prefilter.h"
#include "search/search.h"
#include "state/state.h"
#include "store.h"
#include "support/quiet_terminal.h"

#if FERL_BENCH_HYPERSCAN
#include <hs/hs.h>
#endif

namespace {

// The sets: none of their literals is in the log but the needle, in its
// last line, so every piece is scanned to its end.
struct SetCase {
  const char* name;
  const char* pattern;
  int fold;
};
constexpr SetCase SETS[] = {
    {"one", "zebra-quartz-4711", 0},
    {"two", "PANIC\\|FATAL", 0},
    {"eight",
     "PANIC\\|FATAL\\|SEGV\\|abort\\|oom-killer\\|deadlock\\|overflow\\|"
     "refused",
     0},
    {"two_folded", "PANIC\\|FATAL", 1},
    {"eight_folded",
     "PANIC\\|FATAL\\|SEGV\\|abort\\|oom-killer\\|deadlock\\|overflow\\|"
     "refused",
     1},
};

// Piece lengths: 0 for a line at a time; each piece ends at the first
// line feed at or after its length.
constexpr size_t PIECES[] = {0, 32768, size_t{1} << 20};

std::string piece_name(size_t piece) {
  if (piece == 0) return "line";
  if (piece >= size_t{1} << 20) return std::to_string(piece >> 20) + "M";
  return std::to_string(piece >> 10) + "K";
}

// The hand-written scan this machine runs.
PrefilterScan by_hand() {
  return prefilter_scan_supported(PrefilterScan::avx2) ? PrefilterScan::avx2
                                                       : PrefilterScan::sse2;
}

#if FERL_BENCH_HYPERSCAN

// Both sets of a prefilter in one Hyperscan database, scanned in block
// mode: a literal of the first set reports FIRST_SET, of the second
// SECOND_SET, its spaces matching a space or a tab. The prefilter's rule
// lets CRs stand between a literal's bytes, which the database takes in
// one of two ways: `\r*` between every two bytes of the literal
// (Rule::cr_star), or the literals as they are and a CR between two bytes
// that literals hold reported as INNER_CR, which leaves the piece to the
// hand-written scan (Rule::cr_check). Rule::bare leaves CRs out, for
// Hyperscan's own speed on these literals; it may miss a literal that CRs
// cut.
enum class Rule { cr_star, cr_check, bare };
enum : unsigned { FIRST_SET = 1, SECOND_SET = 2, INNER_CR = 3 };

std::string hex_byte(unsigned char b) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", b);
  return hex;
}

// A literal's expression: each byte as it is, a space as a space or tab,
// and CRs let in between them when `cr_star`.
std::string expression_of(const PrefilterLiteral& lit, bool cr_star) {
  std::string e;
  for (int i = 0; i < lit.length; i++) {
    if (i > 0 && cr_star) e += "\\r*";
    e += lit.bytes[i] == ' ' ? "[ \\t]" : hex_byte(lit.bytes[i]);
  }
  return e;
}

struct Library {
  hs_database_t* db = nullptr;
  hs_scratch_t* scratch = nullptr;
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
};

// Compiles the database of `f` into `lib`; false when Hyperscan cannot.
bool compile_library(const Prefilter& f, Rule rule, Library* lib) {
  std::vector<std::string> expressions;
  std::vector<unsigned> flags, ids;
  std::string bytes;  // every byte a literal holds, as a class
  auto add = [&](const PrefilterSet& set, unsigned id) {
    for (int i = 0; i < set.count; i++) {
      const PrefilterLiteral& lit = set.literal[i];
      expressions.push_back(expression_of(lit, rule == Rule::cr_star));
      flags.push_back(HS_FLAG_SINGLEMATCH | (set.fold ? HS_FLAG_CASELESS : 0));
      ids.push_back(id);
      for (int k = 0; k < lit.length; k++)
        bytes += lit.bytes[k] == ' ' ? " \\t" : hex_byte(lit.bytes[k]);
    }
  };
  add(f, FIRST_SET);
  add(f.also, SECOND_SET);
  if (rule == Rule::cr_check) {
    expressions.push_back("[" + bytes + "]\\r+[" + bytes + "]");
    flags.push_back(HS_FLAG_SINGLEMATCH | (f.fold ? HS_FLAG_CASELESS : 0));
    ids.push_back(INNER_CR);
  }
  std::vector<const char*> text;
  for (const std::string& e : expressions) text.push_back(e.c_str());
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(text.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(text.size()), HS_MODE_BLOCK,
                       nullptr, &lib->db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  return hs_alloc_scratch(lib->db, &lib->scratch) == HS_SUCCESS;
}

struct Seen {
  bool first = false, second = false, inner_cr = false, need_second = false;
  bool done() const { return inner_cr || (first && (second || !need_second)); }
};

int on_match(unsigned id, unsigned long long, unsigned long long, unsigned,
             void* context) {
  Seen& seen = *static_cast<Seen*>(context);
  seen.first |= id == FIRST_SET;
  seen.second |= id == SECOND_SET;
  seen.inner_cr |= id == INNER_CR;
  return seen.done() ? 1 : 0;  // non-zero stops the scan
}

// prefilter_may_match of `f` by Hyperscan, the hand-written scan deciding
// a piece with a CR between literal bytes (and one Hyperscan fails on).
bool library_may_match(const Prefilter& f, const Library& lib,
                       const unsigned char* p, size_t n) {
  Seen seen;
  seen.need_second = f.also.count > 0;
  hs_error_t e =
      hs_scan(lib.db, reinterpret_cast<const char*>(p),
              static_cast<unsigned>(n), 0, lib.scratch, on_match, &seen);
  if ((e != HS_SUCCESS && e != HS_SCAN_TERMINATED) || seen.inner_cr)
    return prefilter_may_match_by(by_hand(), f, p, n);
  return seen.first && (seen.second || !seen.need_second);
}

bool library_runs() { return hs_valid_platform() == HS_SUCCESS; }

#else

struct Library {};
enum class Rule { cr_star, cr_check, bare };
bool compile_library(const Prefilter&, Rule, Library*) { return false; }
bool library_may_match(const Prefilter&, const Library&, const unsigned char*,
                       size_t) {
  return true;
}
bool library_runs() { return false; }

#endif

// The scans weighed: by hand, and by Hyperscan in each of its ways.
struct Scanner {
  const char* name;
  bool by_library;
  Rule rule;
};
constexpr Scanner SCANNERS[] = {{"hand", false, Rule::bare},
                                {"hyperscan", true, Rule::cr_star},
                                {"hyperscan_check", true, Rule::cr_check},
                                {"hyperscan_bare", true, Rule::bare}};

struct Mapped {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
};
int mapped_fd = -1;
int64_t mapped_bytes = 0;

const Mapped& mapped() {
  static Mapped m;
  if (m.bytes) return m;
  void* p = ::mmap(nullptr, static_cast<size_t>(mapped_bytes), PROT_READ,
                   MAP_PRIVATE, mapped_fd, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "ferl_bench: cannot map the large file\n");
    std::exit(1);
  }
  m = {static_cast<const unsigned char*>(p), static_cast<size_t>(mapped_bytes)};
  return m;
}

// The starts of the pieces of length `piece`, and the file's end last.
const std::vector<size_t>& cuts_of(size_t piece) {
  static std::map<size_t, std::vector<size_t>> cuts;
  std::vector<size_t>& c = cuts[piece];
  if (!c.empty()) return c;
  const Mapped& m = mapped();
  for (size_t at = 0; at < m.size;) {
    c.push_back(at);
    size_t from = std::min(at + (piece ? piece - 1 : 0), m.size - 1);
    const void* lf = std::memchr(m.bytes + from, '\n', m.size - from);
    at = lf ? static_cast<const unsigned char*>(lf) - m.bytes + 1 : m.size;
  }
  c.push_back(m.size);
  return c;
}

// The pieces each benchmark let through, by name.
std::map<std::string, int64_t> let_through;

Prefilter prefilter_of(const SetCase& set) {
  if (!compile_pattern(set.pattern)) {
    std::fprintf(stderr, "ferl_bench: bad pattern %s\n", set.pattern);
    std::exit(1);
  }
  return make_prefilter(compiled_pattern, set.fold);
}

void bench_scan(benchmark::State& state, const std::string& name,
                const SetCase& set, const Scanner& scanner, size_t piece) {
  const Mapped& m = mapped();
  const std::vector<size_t>& cuts = cuts_of(piece);
  Prefilter filter = prefilter_of(set);
  Library lib;  // compiled before the timing
  if (scanner.by_library && !compile_library(filter, scanner.rule, &lib)) {
    state.SkipWithError("Hyperscan cannot compile the set");
    return;
  }
  int64_t through = 0;
  for (auto _ : state) {
    through = 0;
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
      const unsigned char* p = m.bytes + cuts[i];
      size_t n = cuts[i + 1] - cuts[i];
      through += scanner.by_library
                     ? library_may_match(filter, lib, p, n)
                     : prefilter_may_match_by(by_hand(), filter, p, n);
    }
    benchmark::DoNotOptimize(through);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(m.size));
  let_through[name] = through;
}

// The compilation of a set's database and scratch.
void bench_compile(benchmark::State& state, const SetCase& set) {
  Prefilter filter = prefilter_of(set);
  for (auto _ : state) {
    Library lib;
    benchmark::DoNotOptimize(compile_library(filter, Rule::cr_star, &lib));
  }
}

std::string name_of(const SetCase& set, const char* scanner, size_t piece) {
  std::string name = "prefilter/";
  name += set.name;
  name += '/';
  name += scanner;
  name += '/';
  name += piece_name(piece);
  return name;
}

}  // namespace

void register_prefilter_benchmarks(const PrefilterTimed& timed, int fd,
                                   int64_t bytes) {
  mapped_fd = fd;
  mapped_bytes = bytes;
  if (!library_runs()) return;
  for (const SetCase& set : SETS)
    for (size_t piece : PIECES)
      for (const Scanner& s : SCANNERS) {
        std::string name = name_of(set, s.name, piece);
        timed(name, [name, &set, s, piece](benchmark::State& state) {
          bench_scan(state, name, set, s, piece);
        });
      }
  for (const SetCase& set : SETS) {
    if (set.fold) continue;
    timed(std::string("prefilter_compile/") + set.name,
          [&set](benchmark::State& state) { bench_compile(state, set); });
  }
}

void print_prefilter_ratios(
    const std::function<double(const std::string&)>& seconds) {
  if (!library_runs()) {
    std::printf("\nPrefilter scans: Hyperscan not built in or not runnable\n");
    return;
  }
  std::printf(
      "\nPrefilter scans of the large log in pieces cut at line feeds, GB/s "
      "(hand-written: %s),\nand the time by hand over the faster exact "
      "Hyperscan way:\n  %-13s "
      "%-15s",
      by_hand() == PrefilterScan::avx2 ? "32 bytes a step" : "16 bytes a step",
      "set", "scan");
  for (size_t piece : PIECES) std::printf(" %7s", piece_name(piece).c_str());
  std::printf("\n");
  bool agree = true;
  for (const SetCase& set : SETS) {
    for (const Scanner& s : SCANNERS) {
      std::printf("  %-13s %-15s", &s == SCANNERS ? set.name : "", s.name);
      for (size_t piece : PIECES) {
        double t = seconds(name_of(set, s.name, piece));
        if (t > 0)
          std::printf(" %7.2f", static_cast<double>(mapped_bytes) / t / 1e9);
        else
          std::printf(" %7s", "-");
      }
      std::printf("\n");
    }
    std::printf("  %-13s %-15s", "", "hand/best exact");
    for (size_t piece : PIECES) {
      std::string hand = name_of(set, "hand", piece);
      double a = seconds(hand), best = -1;
      for (const char* exact : {"hyperscan", "hyperscan_check"}) {
        std::string library = name_of(set, exact, piece);
        double b = seconds(library);
        if (b > 0 && (best < 0 || b < best)) best = b;
        if (let_through.count(hand) && let_through.count(library) &&
            let_through[hand] != let_through[library])
          agree = false;
      }
      if (a > 0 && best > 0)
        std::printf(" %7.2f", a / best);
      else
        std::printf(" %7s", "-");
    }
    std::printf("\n");
  }
  std::printf("  (pieces let through: %s by hand and by Hyperscan)\n",
              agree ? "the same" : "DIFFERENT");
  for (const SetCase& set : SETS) {
    double s = seconds(std::string("prefilter_compile/") + set.name);
    if (s > 0)
      std::printf("  (database and scratch of %s: %.2f ms)\n", set.name,
                  s * 1e3);
  }
}

int prefilter_peak_child(int argc, char** argv) {
  if (argc != 5) return 2;
  QuietTerminal terminal;
  setup_bench_state(&terminal);
  int fd = open_view(argv[4]);
  if (fd < 0) return 2;
  start_viewing(fd, argv[4]);
  ignore_case = 0;
  search_forward(1, argv[3]);
  if (std::atoi(argv[2]) != 0) {
    // What Hyperscan adds: its compiler, the database and the scratch, and
    // a scan of the whole file in reads of the search's size.
    Prefilter filter = prefilter_of({"peak", argv[3], 0});
    Library lib;
    if (!library_runs() || !compile_library(filter, Rule::cr_star, &lib))
      return 2;
    std::vector<unsigned char> chunk(size_t{4} << 20);
    int64_t through = 0;
    for (off_t at = 0;;) {
      ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
      if (got <= 0) break;
      through += library_may_match(filter, lib, chunk.data(),
                                   static_cast<size_t>(got));
      at += got;
    }
    if (through == 0) return 2;
  }
  std::printf("%ld\n", peak_resident_kb());
  return 0;
}

long prefilter_peak_kb(bool library, const std::string& text,
                       const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/proc/self/exe", "ferl_bench", PREFILTER_PEAK_SWITCH,
            library ? "1" : "0", text.c_str(), path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char text_out[64] = {};
  ssize_t got = child > 0 ? ::read(out[0], text_out, sizeof text_out - 1) : -1;
  ::close(out[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  long kb = -1;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text_out, "%ld", &kb) != 1)
    return -1;
  return kb;
}
