// Index file: names, identity, the exact text, round trips, refusals of
// damaged or foreign index files, and writing that never destroys data.
#include "index/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "input/input.h"
#include "linestore/linestore.h"
#include "support/compressed.h"
#include "support/fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets the modification time of `path` to a local date and time.
void set_mtime(const std::string& path, int year, int month, int day, int hour,
               int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Names of the files in `dir`, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int owned_buffers() {
  int owned = 0;
  for (int s = 0; s < buffer_count; s++) owned += local_table[s].owner != -1;
  return owned;
}

// The status row without its trailing blanks.
std::string status_text(const MemoryTerminal& terminal) {
  std::string text = terminal.row_text(status_row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Lines of varied length: wrapped lines, tabs, CR LF and plain LF.
std::string varied_lines(int n) {
  std::string text;
  for (int i = 0; i < n; i++) {
    text += std::string(i % 170, static_cast<char>('a' + i % 26));
    if (i % 11 == 0) text += "\tx";
    text += i % 7 == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST(IndexFileName, PathRules) {
  const std::string long_dir(300, 'd');
  const struct {
    std::string path;
    std::string index;
  } cases[] = {
      {"a.txt", "a.ind"},
      {"a", "a.ind"},
      {"dir.x/a", "dir.x/a.ind"},
      {"/home/u/notes.md", "/home/u/notes.ind"},
      {".bashrc", ".bashrc.ind"},
      {"..x", "..x.ind"},
      {".a.b", ".a.ind"},
      {"a.b.c", "a.b.ind"},
      {"a.", "a.ind"},
      {"notes.ind", "notes.ind"},
      {"stdin", "stdin.ind"},
      {long_dir + "/file.txt", long_dir + "/file.ind"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.index, index_file_name(c.path.c_str())) << c.path;
}

// Works in `dir` for as long as it lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class IndexTest : public StoreTest {
 protected:
  // Reaches the end of the viewed file, so the whole table is known.
  void reach_end() { lookup_line(LAST_LINE_PENDING); }
  std::string index_path() const { return index_file_name(path_.c_str()); }
};

TEST_F(IndexTest, FileIdFromTimeLengthAndLastComponent) {
  static const struct {
    const char* name;
    int second;
    const char* id;
  } cases[] = {
      {"a.txt", 26, "2001-02-03 = 04:05:26 =          5 = a.txt"},
      {"a.txt", 27, "2001-02-03 = 04:05:26 =          5 = a.txt"},
      {".bashrc", 0, "2001-02-03 = 04:05:00 =          5 = .bashrc"},
  };
  std::filesystem::create_directory(dir_.path() + "/dir.x");
  for (const auto& c : cases) {
    open("hello", std::string("dir.x/") + c.name);
    set_mtime(path_, 2001, 2, 3, 4, 5, c.second);
    EXPECT_EQ(c.id, make_file_id(view_fd, path_.c_str()))
        << c.name << " :" << c.second;
  }
}

// 900 lines of 45 characters and CR LF, the end met, mark 1 at line 120.
TEST_F(IndexTest, WritesTheExactText) {
  std::string line45(45, 'r');
  std::string text;
  for (int i = 0; i < 900; i++) text += line45 + "\r\n";
  open(text, "report.txt");
  set_mtime(path_, 1998, 7, 14, 9, 41, 27);
  reach_end();
  marks[1] = 120;
  write_index(view_fd, path_.c_str());

  std::string expected = std::string(TITLE_TEXT) +
                         "\nfile_id\n"
                         "1998-07-14 = 09:41:26 =      42300 = report.txt\n"
                         "global_table\n"
                         "0 0 0\n1 400 18800\n2 800 37600\n3 901 42300\n"
                         "marks\n";
  for (int i = 0; i < MARK_COUNT; i++)
    expected += std::to_string(i) + (i == 1 ? " 120\n" : " -1\n");
  expected += "last_line\n900\nend\n";
  EXPECT_EQ(expected, slurp(dir_.path() + "/report.ind"));
}

// The end and the marks are known at once, nothing is laid out before the
// first page, and the last line costs one block. The long name guards
// against an identity line that is cut into pieces and never matches.
TEST_F(IndexTest, RoundTripKnowsTheEndAtOnce) {
  const std::string names[] = {"view.txt", "plain", ".hidden.cfg",
                               std::string(200, 'n') + ".txt"};
  for (const std::string& name : names) {
    open(varied_lines(3000), name);
    reach_end();
    marks[1] = 120;
    marks[17] = 4000;
    std::vector<GlobalEntry> table;
    for (int64_t i = 0; i < global_table.size(); i++)
      table.push_back(global_table[i]);
    int64_t end = last_line;
    std::string last_row = row(lookup_line(end));
    write_index(view_fd, path_.c_str());

    reset_line_store();
    read_index(view_fd, path_.c_str());
    ASSERT_EQ(end, last_line) << name;
    EXPECT_EQ(120, marks[1]) << name;
    EXPECT_EQ(4000, marks[17]) << name;
    ASSERT_EQ(static_cast<int64_t>(table.size()), global_table.size());
    for (size_t i = 0; i < table.size(); i++) {
      ASSERT_EQ(table[i].first_line, global_table[i].first_line) << i;
      ASSERT_EQ(table[i].offset, global_table[i].offset) << i;
      ASSERT_EQ(-1, global_table[i].slot) << i;
    }
    EXPECT_EQ(0, owned_buffers()) << name;

    EXPECT_EQ(last_row, row(lookup_line(last_line))) << name;
    EXPECT_EQ(1, owned_buffers()) << name;
    EXPECT_EQ(last_line / BUFFER_LINES, local_table[0].owner) << name;
  }
}

// An index holds the table of one layout: saved at one width it is
// restored at that width only (in chop mode, at any width, but only in
// chop mode). At 80 columns the identity section keeps
// its "file_id" header, which is all a reader of the first format takes;
// other widths name theirs ("file_id 200 columns"), and rows of cells
// their modes too, which that reader refuses like any damaged header.
TEST_F(IndexTest, AnIndexOfOneWidthIsNotRestoredAtAnother) {
  static const struct {
    int width, chop;
    const char* header;
    bool utf8 = false, colour = false;
  } layouts[] = {
      {LINE_WIDTH, 0, "file_id"},
      {20, 0, "file_id 20 columns"},
      {79, 0, "file_id 79 columns"},
      {200, 0, "file_id 200 columns"},
      {1000, 0, "file_id 1000 columns"},
      // Rows of cells are another layout, also at 80 columns.
      {LINE_WIDTH, 0, "file_id 80 columns utf8 colour", true, true},
      {LINE_WIDTH, 0, "file_id 80 columns utf8", true, false},
      {LINE_WIDTH, 0, "file_id 80 columns colour", false, true},
      {200, 0, "file_id 200 columns utf8 colour", true, true},
      // Chopped rows are file lines at any width.
      {LINE_WIDTH, 1, "file_id chop"},
      {200, 1, "file_id chop"},
  };
  for (const auto& saved : layouts) {
    ASSERT_EQ(saved.width,
              set_row_layout(saved.width, saved.utf8, saved.colour));
    set_chop_mode(saved.chop);
    open(varied_lines(3000));
    reach_end();
    marks[3] = 77;
    int64_t end = last_line;
    write_index(view_fd, path_.c_str());
    std::vector<std::string> lines = split_lines(slurp(index_path()));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(saved.header, lines[1]);
    for (const auto& viewed : layouts) {
      ASSERT_EQ(viewed.width,
                set_row_layout(viewed.width, viewed.utf8, viewed.colour));
      set_chop_mode(viewed.chop);
      read_index(view_fd, path_.c_str());
      std::string what = std::string(saved.header) + " read as " +
                         viewed.header + " at " + std::to_string(viewed.width);
      if (std::string(viewed.header) == saved.header) {
        EXPECT_EQ(end, last_line) << what;
        EXPECT_EQ(77, marks[3]) << what;
      } else {
        EXPECT_EQ(LAST_LINE_PENDING, last_line) << what;
        EXPECT_EQ(-1, marks[3]) << what;
        EXPECT_EQ(1, global_table.size()) << what;
      }
    }
  }
  set_chop_mode(0);
  set_row_layout(LINE_WIDTH, false, false);
}

// Saved before the end was met: the known entries and the pending number;
// read back, the table extends from the last entry in the ordinary way.
TEST_F(IndexTest, RoundTripBeforeTheEnd) {
  open(numbered_lines(1000));
  lookup_line(500);
  write_index(view_fd, path_.c_str());
  std::vector<std::string> lines = split_lines(slurp(index_path()));
  ASSERT_EQ(4 + 3 + 1 + 32 + 3, static_cast<int>(lines.size()));
  EXPECT_EQ("2 800 " + std::to_string(global_table[2].offset), lines[6]);
  EXPECT_EQ("2147483632", lines[41]);

  reset_line_store();
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(800, global_table[2].first_line);
  EXPECT_EQ(0, global_table[3].first_line);
  lookup_line(LAST_LINE_PENDING - 1);
  EXPECT_EQ(1000, last_line);
  EXPECT_EQ(1, owned_buffers());
  EXPECT_EQ(1001, global_table[3].first_line);
  EXPECT_EQ("1000 ", row(lookup_line(999)).substr(0, 5));
}

// More display lines than a table of 4096 entries could reach: every entry
// is written, and read back the end is known at once.
TEST_F(IndexTest, RoundTripOfMoreThan4096Entries) {
  open(std::string(2'000'000, '\n'));
  reach_end();
  ASSERT_EQ(2'000'000, last_line);
  ASSERT_EQ(5002, global_table.size());
  marks[2] = 1'999'000;
  write_index(view_fd, path_.c_str());

  reset_line_store();
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(2'000'000, last_line);
  EXPECT_EQ(5002, global_table.size());
  EXPECT_EQ(1'999'600, global_table[4999].offset);
  EXPECT_EQ(1'999'000, marks[2]);
}

// An index of 300,000 entries (a file of some GB) is restored whole and
// exactly, and the first page is read from it. The file is sparse: the
// index is checked for its shape and the file's length and time, not laid
// out again.
TEST_F(IndexTest, RoundTripOf300000Entries) {
  constexpr int64_t ENTRIES = 300'000;
  open("x");
  const int64_t length = ENTRIES * 401;
  ASSERT_EQ(0, ::truncate(path_.c_str(), length));
  StoredTable stored;
  for (int64_t i = 0; i < ENTRIES; i++)
    stored.entries.push_back({i * BUFFER_LINES, i * 401, -1});
  for (int64_t& mark : stored.marks) mark = -1;
  stored.marks[7] = 12'345'678;
  stored.last_line = LAST_LINE_PENDING;
  ASSERT_TRUE(restore_line_store(stored, length));
  write_index(view_fd, path_.c_str());

  for (bool later : {false, true}) {
    reset_line_store();
    if (later) {
      // The marks show at once, the entries when the line store needs
      // more than block 0.
      start_reading_index(view_fd, path_.c_str());
      EXPECT_EQ(12'345'678, marks[7]);
      EXPECT_EQ("x" + std::string(79, '\0'),
                std::string(reinterpret_cast<const char*>(lookup_line(0)), 80));
      EXPECT_GE(2, global_table.size());  // block 0 alone, laid out
      lookup_line(ENTRIES * BUFFER_LINES / 2);
    } else {
      read_index(view_fd, path_.c_str());
    }
    ASSERT_EQ(ENTRIES, global_table.size()) << later;
    for (int64_t i : {int64_t{0}, int64_t{1}, ENTRIES / 2, ENTRIES - 1}) {
      EXPECT_EQ(i * BUFFER_LINES, global_table[i].first_line) << i;
      EXPECT_EQ(i * 401, global_table[i].offset) << i;
    }
    EXPECT_EQ(12'345'678, marks[7]) << later;
    EXPECT_EQ(LAST_LINE_PENDING, last_line) << later;
  }
  EXPECT_EQ("x" + std::string(79, '\0'),
            std::string(reinterpret_cast<const char*>(lookup_line(0)), 80));
}

// An index read beside the first page that proves damaged past its tail is
// forgotten when the line store takes it in: the marks and the end shown
// meanwhile go, as read_index would never have shown them.
TEST_F(IndexTest, DamageFoundLaterForgetsTheIndex) {
  open(std::string(200'000, '\n'));
  reach_end();
  marks[3] = 1000;
  write_index(view_fd, path_.c_str());
  std::string text;
  {
    std::ifstream in(index_path(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t at = text.find("\n250 ");
  ASSERT_NE(std::string::npos, at);
  text[at + 2] = 'x';
  {
    std::ofstream out(index_path(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  reset_line_store();
  start_reading_index(view_fd, path_.c_str());
  EXPECT_EQ(200'000, last_line);
  EXPECT_EQ(1000, marks[3]);
  settle_line_store();
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(-1, marks[3]);
  EXPECT_EQ(1, global_table.size());
}

// An index naming more entries than the file's length allows blocks is
// damage, refused before it is read on.
TEST_F(IndexTest, MoreEntriesThanTheLengthAllowsAreRefused) {
  open(numbered_lines(1000));
  std::string text = std::string(TITLE_TEXT) + "\nfile_id\n" +
                     make_file_id(view_fd, path_.c_str()) + "\nglobal_table\n";
  for (int i = 0; i < 20; i++)
    text += std::to_string(i) + " " + std::to_string(400 * i) + " " +
            std::to_string(i) + "\n";
  text += "marks\nlast_line\n2147483632\nend\n";
  spill(index_path(), text);
  marks[0] = 5;
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(1, global_table.size());
  EXPECT_EQ(-1, marks[0]);
}

// Standard input from a file keeps its index as stdin.ind in the current
// directory; from a pipe it has none, and s says so.
TEST_F(IndexTest, StandardInput) {
  WorkingDirectory inside(dir_.path());
  open(numbered_lines(500), "input.txt");
  reach_end();
  write_index(view_fd, "stdin");
  reset_line_store();
  read_index(view_fd, "stdin");
  EXPECT_EQ(500, last_line);
  EXPECT_NE(std::string::npos, slurp("stdin.ind").find(" = stdin\n"));

  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(4, write(ends[1], "1\n2\n", 4));
  close(ends[1]);
  int spooled = input_attach(ends[0]);
  reset_line_store();
  read_index(spooled, "stdin");
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  terminal_.push_key('x');
  write_index(spooled, "stdin");
  EXPECT_EQ(0u, terminal_.keys_left());
  EXPECT_EQ(" cannot open index file", status_text(terminal_));
  input_detach(spooled);
  close(ends[0]);
}

// A compressed file's index: written and read only once its whole text is
// known, tied to the file's own time and size and to the text's length and
// the CRC of the compressed bytes, so that another text under the same time
// and sizes is refused.
TEST_F(IndexTest, CompressedFile) {
  const std::string first = numbered_lines(3000) + "a\n";
  const std::string other = numbered_lines(3000) + "b\n";
  std::string packed = gzip_bytes(first), packed_other = gzip_bytes(other);
  // Zeros after the member, which are read as padding, even the sizes.
  size_t size = std::max(packed.size(), packed_other.size());
  packed.resize(size, '\0');
  packed_other.resize(size, '\0');
  path_ = dir_.write("log.gz", packed);
  struct stat before;
  ASSERT_EQ(0, stat(path_.c_str(), &before));
  auto view = [this](int* file) {
    *file = ::open(path_.c_str(), O_RDONLY);
    view_fd = input_attach(*file);
    reset_line_store();
    ASSERT_TRUE(input_is_spooled(view_fd));
  };
  auto leave = [](int file) {
    input_detach(view_fd);
    view_fd = -1;
    close(file);
  };
  int file;
  view(&file);
  terminal_.push_key('x');
  write_index(view_fd, path_.c_str());  // nothing of the text has arrived
  EXPECT_EQ(" cannot write index file: the text is not all decompressed",
            status_text(terminal_));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
  reach_end();
  marks[1] = 120;
  write_index(view_fd, path_.c_str());
  std::string id = make_file_id(view_fd, path_.c_str());
  EXPECT_NE(std::string::npos,
            id.find(" = log.gz = " + std::to_string(first.size()) + " "))
      << id;
  EXPECT_NE(std::string::npos, slurp(index_path()).find(id + "\n"));
  marks[1] = -1;
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(120, marks[1]);
  leave(file);

  // Before the text is whole, even the same file's index is not read.
  view(&file);
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(-1, marks[1]);
  reach_end();
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(120, marks[1]);
  leave(file);

  // Another text, under the same time and sizes.
  dir_.write("log.gz", packed_other);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path_.c_str(), times, 0));
  view(&file);
  reach_end();
  read_index(view_fd, path_.c_str());
  EXPECT_EQ(-1, marks[1]);
  leave(file);
}

// s never destroys data: not the viewed file, not a file that is no index
// file, nothing reached through a link; each refusal says so and waits.
TEST_F(IndexTest, WriteRefusesToDestroyData) {
  const std::string index_text = std::string(TITLE_TEXT) + "\nfile_id\n";
  const struct {
    const char* what;
    const char* viewed;
    std::string content;  // of the viewed file
    std::function<void(const std::string& viewed, const std::string& target)>
        prepare;
  } cases[] = {
      {"the viewed file itself", "notes.ind", index_text,
       [](const std::string&, const std::string&) {}},
      {"a hard link to the viewed file", "view.txt", index_text,
       [](const std::string& viewed, const std::string& target) {
         std::filesystem::create_hard_link(viewed, target);
       }},
      {"a file that is no index", "view.txt", "text\n",
       [](const std::string&, const std::string& target) {
         spill(target, "precious\n");
       }},
      {"an empty file", "view.txt", "text\n",
       [](const std::string&, const std::string& target) {
         spill(target, "");
       }},
      {"a directory", "view.txt", "text\n",
       [](const std::string&, const std::string& target) {
         std::filesystem::create_directory(target);
       }},
      {"a link to an index", "view.txt", "text\n",
       [&](const std::string&, const std::string& target) {
         spill(target + ".real", index_text);
         std::filesystem::create_symlink(target + ".real", target);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string viewed = dir.write(c.viewed, c.content);
    std::string target = index_file_name(viewed.c_str());
    c.prepare(viewed, target);
    std::vector<std::string> before = listing(dir.path());
    std::string content = slurp(target);
    int fd = ::open(viewed.c_str(), O_RDONLY);
    terminal_.push_key(' ');
    write_index(fd, viewed.c_str());
    close(fd);
    EXPECT_EQ(0u, terminal_.keys_left()) << c.what;
    EXPECT_EQ(" cannot open index file", status_text(terminal_)) << c.what;
    EXPECT_EQ(content, slurp(target)) << c.what;
    EXPECT_EQ(before, listing(dir.path())) << c.what;
  }
}

// Replacing an index file goes through a temporary file renamed into place;
// none is left behind and nothing is shown.
TEST_F(IndexTest, WriteReplacesAnIndexWithoutLeftovers) {
  open(numbered_lines(900));
  reach_end();
  write_index(view_fd, path_.c_str());
  marks[3] = 33;
  write_index(view_fd, path_.c_str());
  EXPECT_NE(std::string::npos, slurp(index_path()).find("\n3 33\n"));
  EXPECT_EQ((std::vector<std::string>{"view.ind", "view.txt"}),
            listing(dir_.path()));
}

// A new index file is no more readable than the file it describes: the
// index of a private file was created 0644, readable by everyone. The
// umask takes away more, as for any new file.
TEST_F(IndexTest, NewIndexTakesTheViewedFilesPermissions) {
  static const struct {
    mode_t viewed, mask, index;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644},
      {0666, 022, 0644}, {0444, 022, 0444}, {0755, 022, 0644},
      {0664, 002, 0664}, {0640, 077, 0600},
  };
  for (const auto& c : cases) {
    open(numbered_lines(900));
    reach_end();
    ASSERT_EQ(0, fchmod(view_fd, c.viewed));
    std::filesystem::remove(index_path());
    mode_t before = umask(c.mask);
    write_index(view_fd, path_.c_str());
    umask(before);
    struct stat info;
    ASSERT_EQ(0, stat(index_path().c_str(), &info));
    EXPECT_EQ(c.index, info.st_mode & 07777)
        << std::oct << c.viewed << " umask " << c.mask;
  }
}

// Verify a directory that refuses new files is named as the reason s fails,
// even where the index file itself could be written, and that the old index
// stays as it was. Root writes anywhere, so then the child that writes runs
// as an ordinary user.
TEST_F(IndexTest, DirectoryNotWritable) {
  open(numbered_lines(900));
  reach_end();
  write_index(view_fd, path_.c_str());
  const std::string before = slurp(index_path());
  marks[3] = 33;
  ASSERT_EQ(0, chmod(index_path().c_str(), 0666));
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0555));
  terminal_.push_key(' ');
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          std::_Exit(2);
        write_index(view_fd, path_.c_str());
        std::fprintf(stderr, "%s\n", status_text(terminal_).c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^ cannot write index file: directory not writable\n$");
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0700));
  EXPECT_EQ(before, slurp(index_path()));
  EXPECT_EQ((std::vector<std::string>{"view.ind", "view.txt"}),
            listing(dir_.path()));
}

enum class Outcome { ignored, reset, restored, partial };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::ignored:
      return "ignored";
    case Outcome::reset:
      return "reset";
    case Outcome::restored:
      return "restored";
    default:
      return "partial";
  }
}

// A good index of a 1000-line file, and verbs that damage it. The line
// numbers below are those of its layout: 4 header lines, entries 0 to 3,
// "marks", 32 mark lines, "last_line", its number, "end".
class DamagedIndexTest : public IndexTest {
 protected:
  static constexpr int kIdLine = 2;
  static constexpr int kEntryLine = 4;
  static constexpr int kMarksLine = 8;
  static constexpr int kMarkLine = 9;
  static constexpr int kLastLineHeader = 41;
  static constexpr int kLastLineValue = 42;
  static constexpr int kEndLine = 43;
  static constexpr int kSentinelMark = 9;

  void SetUp() override {
    IndexTest::SetUp();
    open(numbered_lines(1000));
    reach_end();
    marks[1] = 120;
    write_index(view_fd, path_.c_str());
    good_ = slurp(index_path());
    length_ = input_length(view_fd);
    ASSERT_EQ("end", split_lines(good_).at(kEndLine));
  }
  void WriteGood() { spill(index_path(), good_); }
  void TruncateTo(size_t n) { spill(index_path(), good_.substr(0, n)); }
  void SetLine(int n, const std::string& text) {
    std::vector<std::string> lines = split_lines(good_);
    lines.at(n) = text;
    spill(index_path(), join_lines(lines));
  }
  void DeleteLine(int n) {
    std::vector<std::string> lines = split_lines(good_);
    lines.erase(lines.begin() + n);
    spill(index_path(), join_lines(lines));
  }
  // Reads the index into a fresh store carrying one sentinel mark, so that
  // an index left alone can be told from one that forced a reset.
  Outcome ReadBack() {
    reset_line_store();
    marks[kSentinelMark] = 4242;
    read_index(view_fd, path_.c_str());
    if (last_line == 1000 && global_table[3].first_line == 1001 &&
        marks[1] == 120 && marks[kSentinelMark] == -1)
      return Outcome::restored;
    bool untouched = last_line == LAST_LINE_PENDING;
    untouched &= global_table.size() == 1;
    for (int i = 0; i < 4096; i++)
      untouched &= global_table[i].first_line == 0 &&
                   global_table[i].offset == 0 && global_table[i].slot == -1;
    for (int i = 0; i < MARK_COUNT; i++)
      untouched &= i == kSentinelMark || marks[i] == -1;
    if (!untouched) return Outcome::partial;
    return marks[kSentinelMark] == 4242 ? Outcome::ignored : Outcome::reset;
  }
  std::string entry(int i) const {
    return std::to_string(i) + " " +
           std::to_string(global_table[i].first_line) + " " +
           std::to_string(global_table[i].offset);
  }

  std::string good_;
  int64_t length_ = 0;
};

TEST_F(DamagedIndexTest, GoodIndexIsRestored) {
  WriteGood();
  EXPECT_STREQ("restored", outcome_name(ReadBack()));
}

// Cut short anywhere: inside the header the index is ignored, after it the
// store is reset; only the final newline may go.
TEST_F(DamagedIndexTest, CutShortAnywhere) {
  size_t header = good_.find("global_table\n") + sizeof "global_table";
  for (size_t n = 0; n < good_.size(); n++) {
    TruncateTo(n);
    Outcome expected = n + 1 < header         ? Outcome::ignored
                       : n + 1 < good_.size() ? Outcome::reset
                                              : Outcome::restored;
    EXPECT_STREQ(outcome_name(expected), outcome_name(ReadBack())) << n;
  }
}

// Lines replaced (or removed, text nullptr): header faults leave the store
// alone, faults after the header reset it, harmless variants are restored.
TEST_F(DamagedIndexTest, DamagedLines) {
  const std::string id = split_lines(good_)[kIdLine];
  const std::string huge(100000, '7');
  const std::string length = std::to_string(length_);
  const std::string block1 = entry(1);
  const std::string block2 = entry(2);
  const struct {
    int line;
    std::optional<std::string> text;
    Outcome outcome;
  } cases[] = {
      {0, "ferl - some other viewer", Outcome::ignored},
      {0, std::string(TITLE_TEXT) + " and more", Outcome::restored},
      {0, std::string(TITLE_TEXT) + huge, Outcome::restored},
      {0, std::nullopt, Outcome::ignored},
      {1, "file_ids", Outcome::ignored},
      {1, std::nullopt, Outcome::ignored},
      {kIdLine, id + "x", Outcome::ignored},
      {kIdLine, id.substr(0, id.size() - 1), Outcome::ignored},
      {kIdLine, std::string("\xff\xfe\0\x01", 4), Outcome::ignored},
      {3, "global table", Outcome::ignored},
      {3, std::nullopt, Outcome::ignored},
      {kEntryLine, "0 0 1", Outcome::reset},
      {kEntryLine, "0 1 0", Outcome::reset},
      {kEntryLine, std::nullopt, Outcome::reset},
      {kEntryLine + 1, "2 800 " + std::to_string(length_ - 10), Outcome::reset},
      {kEntryLine + 1, "4096 400 10", Outcome::reset},
      {kEntryLine + 1, "1 401 1500", Outcome::reset},
      {kEntryLine + 1, "1 400 399", Outcome::reset},
      {kEntryLine + 1, "1 400 -3", Outcome::reset},
      {kEntryLine + 1, "1 400 " + length + "0", Outcome::reset},
      {kEntryLine + 1, "1 400", Outcome::reset},
      {kEntryLine + 1, block1 + " 9", Outcome::reset},
      {kEntryLine + 1, "one 400 1492", Outcome::reset},
      {kEntryLine + 1, "1 400 99999999999999999999999", Outcome::reset},
      {kEntryLine + 1, "1 4294967696 1492", Outcome::reset},
      {kEntryLine + 1, std::string("1 400\0 1492", 11), Outcome::reset},
      {kEntryLine + 1, huge, Outcome::reset},
      {kEntryLine + 1, "  " + block1 + " ", Outcome::restored},
      {kEntryLine + 2, block1, Outcome::reset},
      {kEntryLine + 3, "3 1002 " + length, Outcome::reset},
      {kEntryLine + 3, "3 1001 " + std::to_string(length_ - 1), Outcome::reset},
      {kEntryLine + 3, std::nullopt, Outcome::reset},
      {kMarksLine, "mark", Outcome::reset},
      {kMarksLine, std::nullopt, Outcome::reset},
      {kMarkLine + 3, "3 -2", Outcome::reset},
      {kMarkLine + 3, "3 2147483633", Outcome::reset},
      {kMarkLine + 3, "3 2147483632", Outcome::restored},
      {kMarkLine + 3, "3 x", Outcome::reset},
      {kMarkLine + 3, "3", Outcome::reset},
      {kMarkLine + 3, std::nullopt, Outcome::restored},
      {kLastLineHeader, "last line", Outcome::reset},
      {kLastLineHeader, std::nullopt, Outcome::reset},
      {kLastLineValue, "999", Outcome::reset},
      {kLastLineValue, "1400", Outcome::reset},
      {kLastLineValue, "2147483632", Outcome::reset},
      {kLastLineValue, "-5", Outcome::reset},
      {kLastLineValue, "abc", Outcome::reset},
      {kLastLineValue, "", Outcome::reset},
      {kEndLine, "ending", Outcome::reset},
      {kEndLine, std::nullopt, Outcome::reset},
  };
  for (const auto& c : cases) {
    if (c.text)
      SetLine(c.line, *c.text);
    else
      DeleteLine(c.line);
    std::string shown = c.text ? c.text->substr(0, 40) : "(removed)";
    EXPECT_STREQ(outcome_name(c.outcome), outcome_name(ReadBack()))
        << "line " << c.line << ": " << shown;
  }
}

// The low five bits of a mark line's number choose the mark.
TEST_F(DamagedIndexTest, MarkNumberLowBits) {
  static const struct {
    int line;
    const char* text;
    int mark;
    int32_t value;
  } cases[] = {
      {kMarkLine + 3, "33 77", 1, 77},
      {kMarkLine + 31, "-1 5", 31, 5},
      {kMarkLine + 31, "-31 6", 1, 6},
  };
  for (const auto& c : cases) {
    SetLine(c.line, c.text);
    reset_line_store();
    read_index(view_fd, path_.c_str());
    EXPECT_EQ(1000, last_line) << c.text;
    EXPECT_EQ(c.value, marks[c.mark]) << c.text;
  }
}

// An index for the same file as it was is refused once the file is touched,
// grows, or is viewed under another name, even one it begins with.
TEST_F(DamagedIndexTest, RefusesAnotherFile) {
  struct stat info;
  ASSERT_EQ(0, fstat(view_fd, &info));
  const timespec times[2] = {info.st_mtim, info.st_mtim};
  const std::string content = slurp(path_);
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"touched",
       [&] {
         timespec later[2] = {{info.st_mtime + 10, 0}, {info.st_mtime + 10, 0}};
         futimens(view_fd, later);
       }},
      {"other length",
       [&] {
         spill(path_, content + "x");
         futimens(view_fd, times);
       }},
      {"other name",
       [&] {
         open(content, "other.txt");
         futimens(view_fd, times);
         WriteGood();
       }},
      {"name a prefix of the indexed one",
       [&] {
         open(content, "view.t");
         futimens(view_fd, times);
         WriteGood();
       }},
  };
  for (const auto& c : cases) {
    open(content, "view.txt");
    futimens(view_fd, times);
    WriteGood();
    ASSERT_STREQ("restored", outcome_name(ReadBack())) << c.what;
    c.change();
    EXPECT_STREQ("ignored", outcome_name(ReadBack())) << c.what;
  }
}

}  // namespace
