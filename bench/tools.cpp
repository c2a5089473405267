// Processes timed side by side: the benchmark binary doing one command of
// the viewer, and the tools, each started the same way (fork, exec, wait4
// for the CPU time), optionally held to core 0 as `taskset -c 0` would.
#include "tools.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linestore/linestore.h"
#include "search/search.h"
#include "state/state.h"
#include "store.h"
#include "support/quiet_terminal.h"
#include "viewer/viewer.h"

namespace {

// The class-heavy pattern: its literal " ERROR" is rare, its classes are
// not. No line of the benchmark's files matches it (the seconds are
// followed by a dot).
constexpr char CLASS_PATTERN[] = "[0-9][0-9]:[0-9][0-9]:59 ERROR";

// A default-constructed Timing is the failure value: run_timed returns it as {}, time_all drops
// it, and print_row turns a negative wall median into "not run".
struct Timing {
  double wall = -1;  // seconds
  double cpu = -1;   // user + system seconds, the children's threads too
};

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double now_seconds() { return monotonic_ns() / 1e9; }

// Runs `args` with its output thrown away; on core 0 alone when
// `one_core`. A timing of -1 when it could not run or failed.
Timing run_timed(const std::vector<std::string>& args, bool one_core) {
  // The pointers borrow the strings in `args`, which outlive the call. execvp finds the end of the
  // list by the null pushed last.
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  double start = now_seconds();
  pid_t child = ::fork();
  if (child == 0) {
    // Affinity survives exec and is inherited by new threads, so the whole command stays on core
    // 0. Exit codes 126 and 127 are both above 1, so a failed set-up or exec ends up as a failed
    // timing.
    if (one_core) {
      cpu_set_t core;
      CPU_ZERO(&core);
      CPU_SET(0, &core);
      if (sched_setaffinity(0, sizeof core, &core) != 0) ::_exit(126);
    }
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (child < 0) return {};
  int status = 0;
  // wait4 gives the usage of this one child, where getrusage would add up the children of every
  // earlier run.
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  // The clock is read as soon as the child is reaped. Wall time therefore includes fork, exec and
  // process start-up, for the viewer and the tools alike.
  double wall = now_seconds() - start;
  // grep -c exits 1 when it counts no line; that is a result too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return {};
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

bool installed(const char* tool) {
  std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Command {
  std::string name;
  std::vector<std::string> args;
  Timing median[2];  // all cores, one core
};

// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives v[2] = 3. An
// empty list gives -1, the same mark as a failed timing.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Every command `rounds` times on each setting, in turns, so that a slow
// spell of the machine falls on all of them.
void time_all(std::vector<Command>* commands, int rounds) {
  // The loop value is also the index into Command::median: 0 for all cores, 1 for core 0 alone.
  for (int one_core = 0; one_core < 2; one_core++) {
    std::vector<std::vector<double>> wall(commands->size()), cpu(wall.size());
    for (int r = 0; r < rounds; r++) {
      for (size_t i = 0; i < commands->size(); i++) {
        Timing t = run_timed((*commands)[i].args, one_core);
        // A failed run adds to neither list, so the median comes from the runs that worked, or is
        // -1 if none did.
        if (t.wall < 0) continue;
        wall[i].push_back(t.wall);
        cpu[i].push_back(t.cpu);
      }
    }
    for (size_t i = 0; i < commands->size(); i++)
      (*commands)[i].median[one_core] = {median_of(wall[i]), median_of(cpu[i])};
  }
}

// The pointer goes into the vector, so it holds only until the vector grows. Names must match
// exactly.
const Command* find(const std::vector<Command>& commands,
                    const std::string& name) {
  for (const Command& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

// `ours` and `theirs` are looked up as Command names. A limit of 0 means no goal, and the verdict
// column stays blank.
struct Row {
  const char* ours;
  const char* theirs;
  const char* goal_one;  // on one core
  double limit_one;
  const char* goal_all;
  double limit_all;
};

void print_row(const std::vector<Command>& commands, const Row& row,
               double gb) {
  // A row whose command is not in the list, such as an rg row when rg is not installed, is left
  // out entirely.
  const Command* a = find(commands, row.ours);
  const Command* b = find(commands, row.theirs);
  if (!a || !b) return;
  std::printf("  %-22s %-22s", row.ours, row.theirs);
  // One core comes first to match the heading, though it is index 1 of median.
  for (int one_core : {1, 0}) {
    const Timing& x = a->median[one_core];
    const Timing& y = b->median[one_core];
    double limit = one_core ? row.limit_one : row.limit_all;
    const char* goal = one_core ? row.goal_one : row.goal_all;
    // Zero is refused for `y` as well, since it is the divisor below.
    if (x.wall < 0 || y.wall <= 0) {
      std::printf(" %8s %-7s %-17s", "not run", "", "");
      continue;
    }
    // Below 1 the viewer is faster: 0.9 s against 2.0 s gives 0.45, which meets a limit of 0.5.
    double ratio = x.wall / y.wall;
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.2f / %.2f", x.cpu / gb, y.cpu / gb);
    std::printf(" %8.2f %-7s %-17s", ratio,
                limit <= 0       ? ""
                : ratio <= limit ? "met"
                                 : "NOT MET",
                cpu);
    (void)goal;
  }
  std::printf("\n");
}

}  // namespace

int run_command_child(int argc, char** argv) {
  // argc is tested first, so argv[2] is read only when it exists. In both forms the file is the
  // last argument.
  bool end = argc == 4 && std::strcmp(argv[2], "end") == 0;
  bool search = argc == 6 && std::strcmp(argv[2], "search") == 0;
  if (!end && !search) return 2;
  QuietTerminal terminal;
  setup_bench_state(&terminal);
  const char* path = argv[argc - 1];
  int fd = open_view(path);
  if (fd < 0) return 2;
  start_viewing(fd, path);
  if (end) {
    press_end();
    // Status 2 makes run_timed discard the run, so an End that has not found the last line is
    // never timed as a success.
    return last_line == LAST_LINE_PENDING ? 2 : 0;
  }
  // The fold switch is shared state, so it must be set before the search starts.
  ignore_case = std::atoi(argv[3]);
  std::printf("%lld\n", static_cast<long long>(search_forward(1, argv[4])));
  return 0;
}

void compare_with_tools(const std::string& path, long long bytes,
                        const std::string& needle, int rounds) {
  // The link is resolved by the forked child, which is still running this binary until exec, so
  // the benchmark starts itself.
  const std::string self = "/proc/self/exe";
  std::vector<Command> commands = {
      {"End", {self, COMMAND_SWITCH, "end", path}, {}},
      {"wc -l", {"wc", "-l", path}, {}},
      {"search", {self, COMMAND_SWITCH, "search", "0", needle, path}, {}},
      {"grep -c", {"grep", "-c", needle, path}, {}},
      {"search -i", {self, COMMAND_SWITCH, "search", "1", needle, path}, {}},
      {"grep -ci", {"grep", "-ci", needle, path}, {}},
      {"search [0-9]...ERROR",
       {self, COMMAND_SWITCH, "search", "0", CLASS_PATTERN, path},
       {}},
      {"grep -c [0-9]...ERROR", {"grep", "-c", CLASS_PATTERN, path}, {}},
  };
  if (installed("rg")) {
    commands.push_back({"rg -c", {"rg", "-c", needle, path}, {}});
    commands.push_back({"rg -ci", {"rg", "-ci", needle, path}, {}});
    commands.push_back(
        {"rg -c [0-9]...ERROR", {"rg", "-c", CLASS_PATTERN, path}, {}});
  }
  std::printf(
      "\nrunning the viewer's commands and the tools as processes ...\n");
  // The children inherit any unwritten output, and their freopen would flush it. Without this
  // flush, the heading could appear once for each run when stdout is not a terminal.
  std::fflush(stdout);
  time_all(&commands, rounds);
  const double gb = bytes / 1e9;
  std::printf(
      "\nAs processes on the same file (%.2f GB, in the page cache), medians "
      "of %d runs:\nwall time ratio, goal, CPU seconds per GB (ours / "
      "theirs)\n",
      gb, rounds);
  std::printf("  %-22s %-22s %8s %-7s %-17s %8s %-7s %-17s\n", "ours",
              "against", "1 core", "", "CPU s/GB", "all", "", "CPU s/GB");
  // The names must equal those in `commands`. The last row sets the viewer against itself: the
  // class pattern may take at most twice the time of the plain needle.
  const Row rows[] = {
      {"End", "wc -l", "<= 1.2", 1.2, "<= 0.5", 0.5},
      {"search", "grep -c", "<= 1.5", 1.5, "", 0},
      {"search", "rg -c", "", 0, "< 1", 1},
      {"search -i", "grep -ci", "", 0, "", 0},
      {"search -i", "rg -ci", "", 0, "", 0},
      {"search [0-9]...ERROR", "grep -c [0-9]...ERROR", "", 0, "", 0},
      {"search [0-9]...ERROR", "rg -c [0-9]...ERROR", "", 0, "", 0},
      {"search [0-9]...ERROR", "search", "<= 2", 2, "<= 2", 2},
  };
  for (const Row& row : rows) print_row(commands, row, gb);
  std::printf("  medians in ms, one core / all cores:");
  // Medians are in seconds, hence the factor 1e3. Comparing addresses spots the first command,
  // which gets no semicolon before it.
  for (const Command& c : commands)
    std::printf("%s %s %.0f / %.0f", &c == &commands[0] ? "" : ";",
                c.name.c_str(), c.median[1].wall * 1e3, c.median[0].wall * 1e3);
  std::printf("\n");
  const Command* end = find(commands, "End");
  if (end && end->median[0].cpu >= 0)
    std::printf("  (End, all cores: %.2f CPU s per GB, goal <= 0.3)\n",
                end->median[0].cpu / gb);
}
