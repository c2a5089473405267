// Program entry and the file list: the option walk, exit statuses, usage,
// storage, and wildcard expansion.
#include "start/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "console/memory_terminal.h"
#include "linestore/linestore.h"
#include "state/state.h"
#include "support/fixture.h"
#include "viewer/viewer.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// What the walk handed to view_file, with the settings in force for each.
struct Viewed {
  std::string name;
  int32_t text_attr, ignore_case, latin1_mode;
  int64_t start_line;
  std::string start_command;
  int32_t chop_mode = 0;
};
std::vector<Viewed> viewed;
int view_result = 0;

// "stop" ends the run as ESC does; "missing" cannot be opened.
int record_view(const char* name) {
  viewed.push_back({name, text_attr, ignore_case, latin1_mode, start_file_line,
                    start_command});
  viewed.back().chop_mode = chop_mode;
  if (name == std::string("missing")) files_not_opened++;
  return name == std::string("stop") ? 1 : view_result;
}

const char USAGE[] =
    "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02\n"
    "free software: a pager for text files of any size\n\nUsage:\n"
    "  ferl <opts> <path>... to read from files\n"
    "                         (wildcards allowed)\n"
    "  ferl <opts>           to read stdin\n"
    "                         (or filename == '-' or 'stdin')\n"
    "  -h                  to get this help\n"
    "  -a<n>               to use different display attribute\n"
    "  -i<n>               n=0 for case sensitive (def insens)\n"
    "  -l<n>               n=1 for Latin-1 map (def CP850)\n"
    "  -u<n>               n=0 for a glyph per byte (def UTF-8)\n"
    "  -r<n>               n=0 for escapes as glyphs (def colours)\n"
    "  -q<n>               n=1 to quit when the text fits the screen\n"
    "  -k<n>               n=1 to keep the last page on the screen\n"
    "  -m<n>               use n buffers max (must be first)\n"
    "  -z<n>               n=0 to view compressed files as they are\n"
    "  +<n> +G +/<text> +F start the next file at file line n, its end,\n"
    "                         searching, or following it\n"
    "  --help --version    this help (status 0), the version\n"
    "Default options come from the FERL environment variable.\n"
    "At the command prompt: F1 for help\n\n";

class StartTest : public testing::Test {
 protected:
  void SetUp() override {
    set_terminal(&terminal_);
    viewed.clear();
    view_result = 0;
    clear_file_list();
  }
  void TearDown() override {
    clear_file_list();
    set_terminal(nullptr);
  }
  // Runs the entry on `args` (argument 0 is "ferl") with `seams`, capturing
  // both streams.
  int run(std::vector<std::string> args,
          const StartSeams& seams = {record_view, std::malloc, std::free}) {
    args.insert(args.begin(), "ferl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    clear_file_list();
    CaptureStdout();
    CaptureStderr();
    int status = ferl_main(static_cast<int>(argv.size()), argv.data(), seams);
    out_ = GetCapturedStdout();
    err_ = GetCapturedStderr();
    return status;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& v : viewed) list.push_back(v.name);
    return list;
  }
  MemoryTerminal terminal_;
  std::string out_, err_;
};

TEST_F(StartTest, Walk) {
  using V = std::vector<std::string>;
  static const struct {
    V args;
    int status;
    V viewed;
    const char* err;
    bool usage;
  } cases[] = {
      {{}, 0, {"stdin"}, "", false},
      {{"-i0", "-l1"}, 0, {"stdin"}, "", false},
      {{"a", "b"}, 0, {"a", "b"}, "", false},
      {{"-"}, 0, {"stdin"}, "", false},
      {{"-", "-"}, 0, {"stdin", "stdin"}, "", false},
      {{"stdin"}, 0, {"stdin"}, "", false},
      {{"a", "stop", "b"}, 0, {"a", "stop"}, "", false},
      {{"a", "-x", "b"}, 2, {"a"}, "invalid switch\n", true},
      {{"-h"}, 2, {}, "", true},
      {{"-H"}, 2, {}, "", true},
      {{"-help", "a"}, 2, {}, "", true},
      {{"a", "-h"}, 2, {"a"}, "", true},
      {{"-?"}, 2, {}, "", true},
      {{"-m5", "-m7", "a"}, 0, {"a"}, "", false},
      {{""}, 0, {""}, "", false},
      // --help is asked for anywhere, before any file, with status 0.
      {{"--help"}, 0, {}, "", true},
      {{"a", "--help"}, 0, {}, "", true},
      {{"--helpx"}, 2, {}, "invalid switch\n", true},
      {{"-q1", "-k1", "-Q0", "-K0", "a"}, 0, {"a"}, "", false},
      // A file that cannot be opened: the others are viewed, status 1.
      {{"missing", "b"}, 1, {"missing", "b"}, "", false},
      {{"a", "missing"}, 1, {"a", "missing"}, "", false},
      {{"missing", "stop", "b"}, 1, {"missing", "stop"}, "", false},
      {{"missing", "-x"}, 2, {"missing"}, "invalid switch\n", true},
      // Start commands are not file names.
      {{"+G", "a", "+/x y", "+F", "b"}, 0, {"a", "b"}, "", false},
      {{"+/", "a"}, 2, {}, "invalid switch\n", true},
      {{"+", "a"}, 2, {}, "invalid switch\n", true},
  };
  for (const auto& c : cases) {
    viewed.clear();
    EXPECT_EQ(c.status, run(c.args)) << testing::PrintToString(c.args);
    EXPECT_EQ(c.viewed, names()) << testing::PrintToString(c.args);
    EXPECT_EQ(c.err, err_) << testing::PrintToString(c.args);
    EXPECT_EQ(c.usage ? USAGE : "", out_) << testing::PrintToString(c.args);
  }
}

// +N gives the next file (and only it) a file line to begin at; a name
// that begins with + is given as ./+name; + without a number is refused.
TEST_F(StartTest, StartLineForTheNextFile) {
  using V = std::vector<std::pair<std::string, int64_t>>;
  static const struct {
    std::vector<std::string> args;
    int status;
    V viewed;
  } cases[] = {
      {{"+12", "a", "b"}, 0, {{"a", 12}, {"b", 0}}},
      {{"a", "+3", "-i0", "b"}, 0, {{"a", 0}, {"b", 3}}},
      {{"+5", "-"}, 0, {{"stdin", 5}}},
      {{"+5", "+7", "a"}, 0, {{"a", 7}}},
      {{"./+name"}, 0, {{"./+name", 0}}},
      {{"+0", "a"}, 0, {{"a", 0}}},
      {{"+99999999999999999999", "a"}, 0, {{"a", INT64_MAX / 16}}},
      {{"+name"}, 2, {}},
      {{"+"}, 2, {}},
      {{"+-3", "a"}, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, run(c.args)) << testing::PrintToString(c.args);
    V seen;
    for (const auto& v : viewed) seen.push_back({v.name, v.start_line});
    EXPECT_EQ(c.viewed, seen) << testing::PrintToString(c.args);
    EXPECT_EQ(c.status ? "invalid switch\n" : "", err_)
        << testing::PrintToString(c.args);
    viewed.clear();
  }
  EXPECT_EQ(0, start_file_line);
}

// -c1 chops the lines of the files named after it, -c0 wraps them again.
TEST_F(StartTest, ChopOption) {
  run({"a", "-c1", "b", "-C3", "c", "-c0", "d", "-c", "e"});
  std::vector<int32_t> chops;
  for (const auto& v : viewed) chops.push_back(v.chop_mode);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 0, 0}), chops);
}

// ESC on standard input named by "-" does not stop the walk.
TEST_F(StartTest, EscOnStandardInputGoesOn) {
  view_result = 1;
  EXPECT_EQ(0, run({"-", "a", "b"}));
  EXPECT_EQ((std::vector<std::string>{"stdin", "a"}), names());
}

TEST_F(StartTest, Version) {
  EXPECT_EQ(0, run({"a", "--version", "b"}));
  EXPECT_EQ(std::string(TITLE_TEXT) + "\n", out_);
  EXPECT_TRUE(viewed.empty());
}

// The settings each option changes, seen by the next file.
TEST_F(StartTest, ViewSettingOptions) {
  run({"-q1", "-k3", "a", "-q2", "-k", "b"});
  EXPECT_EQ(0, quit_if_fits);
  EXPECT_EQ(0, keep_page);
  run({"-Q1", "-K1", "a"});
  EXPECT_EQ(1, quit_if_fits);
  EXPECT_EQ(1, keep_page);
  run({"a"});
  EXPECT_EQ(0, quit_if_fits);
  EXPECT_EQ(1, colour_mode);  // colours are drawn by default
}

// A start command is for the next file named, whether it opens or not;
// the last one given wins.
TEST_F(StartTest, StartCommands) {
  using V = std::vector<std::string>;
  static const struct {
    V args;
    V commands;  // seen by each file viewed
  } cases[] = {
      {{"+G"}, {"G"}},
      {{"+F", "+/a b", "a", "b"}, {"/a b", ""}},
      {{"+G", "missing", "b"}, {"G", ""}},
      {{"a", "+F", "-", "+12", "b"}, {"", "F", ""}},
  };
  for (const auto& c : cases) {
    viewed.clear();
    run(c.args);
    V commands;
    for (const auto& v : viewed) commands.push_back(v.start_command);
    EXPECT_EQ(c.commands, commands) << testing::PrintToString(c.args);
    EXPECT_EQ("", start_command) << testing::PrintToString(c.args);
  }
}

// FERL holds default options: read before the command line, in the same
// form, so that the command line has the last word.
TEST_F(StartTest, DefaultOptionsFromTheEnvironment) {
  using V = std::vector<std::string>;
  static const struct {
    const char* ferl;
    V args;
    int status;
    int32_t ignore_case, latin1_mode;  // seen by the last file viewed
    const char* err;
  } cases[] = {
      {"-i0", {"a"}, 0, 0, 0, ""},
      {"-i0", {"-i1", "a"}, 0, 1, 0, ""},
      {"  -l1\t -i0 ", {"a"}, 0, 0, 1, ""},
      {"", {"a"}, 0, 1, 0, ""},
      {"-x", {"a"}, 2, -1, -1, "invalid switch\n"},
      {"name", {"a"}, 2, -1, -1, "invalid switch\n"},
      {"-", {"a"}, 2, -1, -1, "invalid switch\n"},
  };
  for (const auto& c : cases) {
    setenv("FERL", c.ferl, 1);
    viewed.clear();
    EXPECT_EQ(c.status, run(c.args)) << c.ferl;
    EXPECT_EQ(c.err, err_) << c.ferl;
    if (c.ignore_case < 0) {
      EXPECT_TRUE(viewed.empty()) << c.ferl;
      continue;
    }
    ASSERT_EQ(1u, viewed.size()) << c.ferl;
    EXPECT_EQ(c.ignore_case, viewed[0].ignore_case) << c.ferl;
    EXPECT_EQ(c.latin1_mode, viewed[0].latin1_mode) << c.ferl;
  }
  // -m is taken from the first word of FERL, or the first argument after.
  for (const auto& [ferl, args, buffers] :
       {std::tuple<const char*, V, int>{"-m7", {"a"}, 7},
        {"-m7 -i0", {"-m9", "a"}, 9},
        {"-i0 -m7", {"a"}, 50}}) {
    setenv("FERL", ferl, 1);
    run(args);
    EXPECT_EQ(buffers, buffer_count) << ferl;
  }
  unsetenv("FERL");
}

// With standard output not a terminal, every file named goes to the copy
// instead, and no terminal is asked for.
std::vector<std::string> copied;
int record_copy(const char* name) {
  copied.push_back(name);
  if (name == std::string("missing")) files_not_opened++;
  return name == std::string("full") ? 1 : 0;
}
bool output_is_terminal = false;
bool output_terminal() { return output_is_terminal; }

TEST_F(StartTest, PassThroughWhenOutputIsNotATerminal) {
  using V = std::vector<std::string>;
  static const struct {
    V args;
    int status;
    V copied;
  } cases[] = {
      {{"a", "-i0", "b"}, 0, {"a", "b"}},
      {{}, 0, {"stdin"}},
      {{"-", "a"}, 0, {"stdin", "a"}},
      {{"missing", "a"}, 1, {"missing", "a"}},
      {{"a", "full", "b"}, 0, {"a", "full"}},
      {{"a", "-x", "b"}, 2, {"a"}},
  };
  const StartSeams copying = {record_view, std::malloc, std::free, record_copy,
                              output_terminal};
  MemoryTerminal narrow(25, 20);
  set_terminal(&narrow);
  for (const auto& c : cases) {
    copied.clear();
    viewed.clear();
    int status = run(c.args, copying);
    EXPECT_EQ(c.status, status) << testing::PrintToString(c.args);
    EXPECT_EQ(c.copied, copied) << testing::PrintToString(c.args);
    EXPECT_TRUE(viewed.empty()) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(0, narrow.entered_);
  // On a terminal the files are viewed, not copied.
  set_terminal(&terminal_);
  output_is_terminal = true;
  copied.clear();
  EXPECT_EQ(0, run({"a"}, copying));
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(V{"a"}, names());
  output_is_terminal = false;
}

// The copy is the file's bytes unchanged; a name that cannot be opened is
// told with its reason and counted.
TEST_F(StartTest, CopyToOutput) {
  TempDir dir;
  std::string bytes("\x1b[31mred\r\n\0\xff\btail", 16);
  std::string big(200000, 'x');
  std::string unreadable = dir.write("secret", "s");
  chmod(unreadable.c_str(), 0);
  const struct {
    std::string name;
    std::string out, err;
    int not_opened;
  } cases[] = {
      {dir.write("f", bytes), bytes, "", 0},
      {dir.write("big", big), big, "", 0},
      {dir.write("empty", ""), "", "", 0},
      {dir.path() + "/none", "",
       "can't open " + dir.path() + "/none: No such file or directory\n", 1},
      {dir.path(), "", "can't open " + dir.path() + ": is a directory\n", 1},
      {unreadable, "", "can't open " + unreadable + ": Permission denied\n", 1},
  };
  for (const auto& c : cases) {
    // Root reads a file whatever its mode.
    if (c.name == unreadable && geteuid() == 0) continue;
    files_not_opened = 0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(0, copy_to_output(c.name.c_str())) << c.name;
    EXPECT_EQ(c.out, GetCapturedStdout()) << c.name;
    EXPECT_EQ(c.err, GetCapturedStderr()) << c.name;
    EXPECT_EQ(c.not_opened, files_not_opened) << c.name;
  }
  files_not_opened = 0;
}

TEST_F(StartTest, OptionsApplyToLaterFiles) {
  run({"a", "-i0", "-A31", "-l1", "b", "-a", "-I3", "c", "-a-1", "d"});
  ASSERT_EQ(4u, viewed.size());
  EXPECT_EQ(1, viewed[0].ignore_case);
  EXPECT_EQ(-1, viewed[0].text_attr);
  EXPECT_EQ(0, viewed[1].ignore_case);
  EXPECT_EQ(31, viewed[1].text_attr);
  EXPECT_EQ(1, viewed[1].latin1_mode);
  EXPECT_EQ(0, viewed[2].text_attr);
  EXPECT_EQ(1, viewed[2].ignore_case);
  EXPECT_EQ(-1, viewed[3].text_attr);
}

TEST_F(StartTest, BufferOption) {
  static const struct {
    std::vector<std::string> args;
    int32_t max;
  } cases[] = {
      {{"-m0"}, 50},    {{"-m"}, 50},       {{"-mx"}, 50},
      {{"-m1001"}, 50}, {{"-m-5"}, 50},     {{"-m1000"}, 1000},
      {{"-m7"}, 7},     {{"a", "-m7"}, 50}, {{"-M3"}, 3},
      {{"-m 12"}, 12},  {{"-m+4x"}, 4},     {{"-m99999999999999"}, 50},
  };
  for (const auto& c : cases) {
    run(c.args);
    EXPECT_EQ(c.max, max_buffers) << testing::PrintToString(c.args);
    EXPECT_EQ(c.max, buffer_count) << testing::PrintToString(c.args);
  }
}

// Rows are as wide as the terminal, from 20 columns on (the widest row is
// MAX_ROW_WIDTH); a narrower terminal, or none, is refused before the
// screen is taken.
TEST_F(StartTest, NarrowDisplayIsRefused) {
  for (int columns : {19, 0, 1}) {
    MemoryTerminal narrow(25, columns);
    set_terminal(&narrow);
    EXPECT_EQ(1, run({"a"})) << columns;
    EXPECT_EQ("Display is narrower than 20 columns\n", err_);
    EXPECT_TRUE(viewed.empty());
    EXPECT_EQ(0, narrow.entered_);
  }
  static const struct {
    int columns, row_width;
  } cases[] = {{20, 20}, {79, 79}, {80, 80}, {200, 200}, {5000, MAX_ROW_WIDTH}};
  for (const auto& c : cases) {
    MemoryTerminal wide(30, c.columns);
    set_terminal(&wide);
    EXPECT_EQ(0, run({"a"})) << c.columns;
    EXPECT_EQ(c.row_width, row_width) << c.columns;
    EXPECT_EQ(30, screen_rows);
    EXPECT_EQ(29, status_row);
    EXPECT_EQ(29, page_rows);
  }
}

// A terminal that cannot address the cursor (TERM=dumb) is refused before
// the screen is taken, as a narrow one is.
TEST_F(StartTest, TerminalWithoutCursorAddressingIsRefused) {
  struct DumbTerminal : MemoryTerminal {
    bool usable() override { return false; }
  } dumb;
  set_terminal(&dumb);
  EXPECT_EQ(1, run({"a"}));
  EXPECT_EQ("Terminal cannot address the cursor\n", err_);
  EXPECT_TRUE(viewed.empty());
  EXPECT_EQ(0, dumb.entered_);
}

// Allocation refusals, in the order the storage is taken.
int allocations_allowed;
void* limited_alloc(size_t bytes) {
  return allocations_allowed-- > 0 ? std::malloc(bytes) : nullptr;
}

TEST_F(StartTest, AllocationFailures) {
  static const struct {
    int allowed;  // allocations that succeed
    int status;
    const char* err;
    int32_t buffers;
  } cases[] = {
      {0, 2, "Cannot malloc for local table\n", 0},
      {1, 2, "Cannot malloc for disk_buffer\n", 0},
      {2, 2, "Cannot malloc for save_screen\n", 0},
      {3, 2, "Cannot get even one buffer\n", 0},
      {4, 2, "Cannot get even one buffer\n", 0},
      {5, 0, "", 1},
      {33, 0, "", 29},
  };
  for (const auto& c : cases) {
    clear_file_list();
    std::string name = "-m1000";
    std::vector<char*> argv = {const_cast<char*>("ferl"), name.data()};
    allocations_allowed = c.allowed;
    CaptureStderr();
    int status =
        ferl_main(2, argv.data(), {record_view, limited_alloc, std::free});
    std::string err = GetCapturedStderr();
    EXPECT_EQ(c.status, status) << c.allowed;
    EXPECT_EQ(c.err, err) << c.allowed;
    if (c.status == 0) {
      EXPECT_EQ(c.buffers, buffer_count) << c.allowed;
    }
  }
}

class FileListTest : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    StartTest::TearDown();
  }
  void touch(const std::string& name) { dir_.write(name, "x"); }
  std::vector<std::string> expand(std::vector<std::string> args) {
    clear_file_list();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    int count = static_cast<int>(argv.size());
    char** list = expand_file_list(&count, argv.data());
    return std::vector<std::string>(list, list + count);
  }
  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(FileListTest, Expansion) {
  using V = std::vector<std::string>;
  std::filesystem::create_directory(dir_.path() + "/sub");
  std::filesystem::create_directory(dir_.path() + "/dir.txt");
  for (const char* f : {"B.TXT", "a.txt", "c.log", ".hidden.txt", "bz",
                        "sub/y.c", "sub/X.c", "sub/x1.TXT", "-a"})
    touch(f);
  symlink("a.txt", (dir_.path() + "/link.txt").c_str());
  static const struct {
    V args;
    V list;
  } cases[] = {
      {{"README", "notes.TXT"}, {"README", "notes.TXT"}},
      {{"*.txt"}, {"a.txt", "B.TXT", "link.txt"}},
      {{"*.TXT"}, {"a.txt", "B.TXT", "link.txt"}},
      {{"b*", "a*"}, {"B.TXT", "bz", "a.txt"}},
      {{"sub/*.c"}, {"sub/X.c", "sub/y.c"}},
      {{"sub/X*.TXT"}, {"sub/x1.TXT"}},
      {{"*.none"}, {"*.none"}},
      {{"nodir/*.c"}, {"nodir/*.c"}},
      {{"d*/x.txt"}, {"d*/x.txt"}},
      {{"-?"}, {"-a"}},
      {{"-??"}, {"-??"}},
      {{""}, {""}},
      {{"?.txt"}, {"a.txt", "B.TXT"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.list, expand(c.args)) << testing::PrintToString(c.args);
}

// Each name alone in a directory of its own, matched against a pattern.
TEST_F(FileListTest, WildcardMatching) {
  static const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "a?c", true},
      {"abc", "A?C", true},
      {"ac", "a?c", false},
      {"abc", "???", true},
      {"abc", "????", false},
      {"abc", "??", false},
      {"abc", "*", true},
      {"abc", "**", true},
      {"abc", "a*", true},
      {"abc", "*C", true},
      {"abc", "*b*", true},
      {"abc", "*d*", false},
      {"abc", "a*b*c", true},
      {"abc", "ab*c", true},
      {"abc", "a*c*", true},
      {"abc", "a*c*d", false},
      {"abcbc", "a*bc", true},
      {"abcbd", "a*bc", false},
      {"aXbXbXY", "a*b?y", true},
      {"x", "?*", true},
      {"x", "*?*?", false},
      {"a.b.c", "*.c", true},
      {"a.b.c", "*.b", false},
      {"read.me", "*?.*?", true},
      {"read.me", "*.*.*", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*iss*iss*", false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    std::string sub = "case" + std::to_string(i) + "/";
    std::filesystem::create_directory(dir_.path() + "/" + sub);
    touch(sub + c.name);
    std::string pattern = sub + c.pattern;
    EXPECT_EQ(std::vector<std::string>{c.match ? sub + c.name : pattern},
              expand({pattern}))
        << c.name << " | " << c.pattern;
  }
}

// Verify a pattern of many stars over a long name is decided without
// trying every way to share the name among the stars: that would take
// longer than the age of the universe for these.
TEST_F(FileListTest, ManyStarsOverALongName) {
  const std::string name(60, 'a');
  touch(name);
  std::string stars;
  for (int i = 0; i < 20; i++) stars += "*a";
  EXPECT_EQ(std::vector<std::string>{stars + "*b"}, expand({stars + "*b"}));
  EXPECT_EQ(std::vector<std::string>{name}, expand({stars + "*"}));
}

TEST_F(FileListTest, ListHoldsAtMostAThousandNames) {
  // Appended, not "f" + std::string: GCC 12 at -O3 takes that for
  // overlapping copies (a false positive of its -Wrestrict).
  for (int i = 0; i < 1200; i++)
    touch(std::string("f").append(std::to_string(i)));
  std::vector<std::string> list = expand({"ferl", "f*"});
  ASSERT_EQ(1000u, list.size());
  EXPECT_EQ("ferl", list[0]);
  EXPECT_TRUE(std::is_sorted(list.begin() + 1, list.end()));
}

TEST_F(FileListTest, LongNamesWork) {
  std::string name(200, 'n');
  touch(name + ".txt");
  EXPECT_EQ(std::vector<std::string>{name + ".txt"}, expand({"n*.txt"}));
  EXPECT_EQ(std::vector<std::string>{name}, expand({name}));
}

TEST(CompareNames, UnsignedBytes) {
  EXPECT_LT(compare_names("a", "b"), 0);
  EXPECT_LT(compare_names("ab", "abc"), 0);
  EXPECT_GT(compare_names("\xe9", "z"), 0);
  EXPECT_EQ(0, compare_names("x", "x"));
}

}  // namespace
