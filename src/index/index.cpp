// The index file: a text copy of the known block table, the marks and the
// end of the file, tied to the viewed file by its time, length and name.
#include "index/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "console/console.h"
#include "input/decompress.h"
#include "input/input.h"
#include "linestore/linestore.h"
#include "state/state.h"

namespace {

constexpr char FILE_ID_FORMAT[] =
    "%4.4d-%2.2d-%2.2d = %2.2d:%2.2d:%2.2d = %10ld = %s%s";
constexpr char OPEN_FAILED_TEXT[] = "cannot open index file";
constexpr char DIRECTORY_FAILED_TEXT[] =
    "cannot write index file: directory not writable";
constexpr char TEXT_UNKNOWN_TEXT[] =
    "cannot write index file: the text is not all decompressed";
constexpr char INDEX_EXTENSION[] = ".ind";

// A sound index never has more lines than this in the marks section; more
// is taken for damage rather than read on without end.
constexpr int32_t MARK_LINE_LIMIT = 4096;

// What the file holds for last_line while the end is unknown. Kept as it
// always was, so index files of every age read alike.
constexpr int64_t STORED_PENDING = 0x7ffffff0;

// Lines kept whole up to this length; every line of a sound index is far
// shorter, except the identity line, which the reader allows for as well.
constexpr size_t LINE_LIMIT = 4096;

// The last component of a path, split so that leading dots belong to the
// name: ".bashrc" has no extension, "a.b.c" has ".c".
struct PathParts {
  std::string directory;  // everything up to and including the last '/'
  std::string name;
  std::string extension;  // from the last dot, with it; may be empty
};

PathParts split_path(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  PathParts parts{path.substr(0, start), path.substr(start), ""};
  size_t leading = parts.name.find_first_not_of('.');
  if (leading == std::string::npos) return parts;
  size_t dot = parts.name.rfind('.');
  if (dot != std::string::npos && dot > leading) {
    parts.extension = parts.name.substr(dot);
    parts.name.resize(dot);
  }
  return parts;
}

// Owns a descriptor, closing it when it goes away.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error (a lost write).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads an index file line by line, each line whole and without its
// newline; a last line without a newline counts as a line.
class LineReader {
 public:
  LineReader(int fd, size_t limit) : fd_(fd), limit_(limit) {}
  // The next line into `line`; false at the end of the file or on a read
  // error. A line longer than the limit keeps its first `limit` bytes and
  // sets cut().
  bool next(std::string* line);
  bool cut() const { return cut_; }

 private:
  bool refill();  // false at the end of the file or on a read error
  int fd_;
  size_t limit_;
  bool cut_ = false;
  char chunk_[4096];
  ssize_t avail_ = 0;
  ssize_t cursor_ = 0;
};

// Lines are split with memchr over the chunk: an index of 4096 entries is
// read in well under a millisecond.
bool LineReader::next(std::string* line) {
  line->clear();
  cut_ = false;
  bool any = false;
  for (;;) {
    if (cursor_ == avail_ && !refill()) return any;
    any = true;
    const char* from = chunk_ + cursor_;
    size_t left = static_cast<size_t>(avail_ - cursor_);
    const char* end = static_cast<const char*>(std::memchr(from, '\n', left));
    size_t take = end ? static_cast<size_t>(end - from) : left;
    size_t room = limit_ - std::min(limit_, line->size());
    if (take > room) cut_ = true;
    line->append(from, std::min(take, room));
    cursor_ += static_cast<ssize_t>(take);
    if (end) {
      cursor_++;
      return true;
    }
  }
}

bool LineReader::refill() {
  do {
    avail_ = ::read(fd_, chunk_, sizeof chunk_);
  } while (avail_ < 0 && errno == EINTR);
  cursor_ = 0;
  if (avail_ > 0) return true;
  avail_ = 0;
  return false;
}

// Parses exactly `count` decimal integers separated by blanks (leading and
// trailing blanks allowed). False for anything else or a value beyond 64 bits.
bool parse_numbers(const std::string& line, int count, int64_t* values) {
  const char* p = line.c_str();
  const char* end = p + line.size();
  for (int i = 0; i < count; i++) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    bool negative = p < end && *p == '-';
    if (negative) p++;
    if (p == end || *p < '0' || *p > '9') return false;
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      int digit = *p - '0';
      if (value > INT64_MAX / 10 ||
          (value == INT64_MAX / 10 && digit > INT64_MAX % 10))
        return false;
      value = value * 10 + digit;
    }
    values[i] = negative ? -value : value;
    if (p < end && *p != ' ' && *p != '\t') return false;
  }
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  return p == end;
}

// Shows the failure to save and waits for one key, which is discarded.
void report_failure(const char* text) {
  print_at(1, status_row, "%s", text);
  read_key();
}

// The header of the identity section: "file_id" for rows of 80 bytes,
// the layout the table was counted in after it for any other ("file_id 200
// columns", "file_id 80 columns utf8 colour" for rows of cells, "file_id
// chop"). A reader of another layout, or one that knows only
// 80-column rows, finds a header it does not expect and takes nothing from the
// file.
std::string file_id_header() {
  if (chop_mode) return "file_id chop";  // one row per file line, any width
  if (row_width == LINE_WIDTH && !cells_layout()) return "file_id";
  std::string header = "file_id ";
  header += std::to_string(row_width);
  header += " columns";
  // Rows of cells: which items take cells other than a byte's one.
  if (row_utf8) header += " utf8";
  if (row_colour) header += " colour";
  return header;
}

// The whole text of the index file for the present line store.
std::string index_text(const std::string& file_id) {
  std::string text = std::string(TITLE_TEXT) + "\n" + file_id_header() + "\n" +
                     file_id + "\nglobal_table\n";
  char line[80];
  for (int64_t i = 0; i < global_table.size(); i++) {
    std::snprintf(line, sizeof line, "%lld %lld %lld\n",
                  static_cast<long long>(i),
                  static_cast<long long>(global_table[i].first_line),
                  static_cast<long long>(global_table[i].offset));
    text += line;
  }
  text += "marks\n";
  for (int i = 0; i < MARK_COUNT; i++) {
    std::snprintf(line, sizeof line, "%d %lld\n", i,
                  static_cast<long long>(marks[i]));
    text += line;
  }
  int64_t end = last_line == LAST_LINE_PENDING ? STORED_PENDING : last_line;
  std::snprintf(line, sizeof line, "last_line\n%lld\nend\n",
                static_cast<long long>(end));
  return text + line;
}

// True when the regular file `fd` begins with the title, as every index
// file does.
bool begins_with_title(int fd) {
  const size_t length = sizeof TITLE_TEXT - 1;
  char head[sizeof TITLE_TEXT];
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::read(fd, head + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == length && std::memcmp(head, TITLE_TEXT, length) == 0;
}

// Whether `target` may be replaced: it does not exist, or it is a regular
// file (not a link) other than the viewed file `view` and is an index file.
// Fills `mode` with the permissions the new file should have: an index
// file that is new is readable by no one who cannot read the viewed file.
bool may_replace(const std::string& target, int view, mode_t* mode) {
  struct stat info, viewed;
  if (::fstat(view, &viewed) != 0) return false;
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    mode_t mask = ::umask(0);
    ::umask(mask);
    *mode = 0666 & ~mask & viewed.st_mode;
    return true;
  }
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_dev == viewed.st_dev && info.st_ino == viewed.st_ino)
    return false;
  Descriptor existing(
      ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (existing.get() < 0 || !begins_with_title(existing.get())) return false;
  *mode = info.st_mode & 07777;
  return true;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// mkstemp on `path`, the name registered for the signal handlers to
// remove before any signal can come between its creation and that.
int create_unfinished(std::string* path) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  int fd = ::mkstemp(path->data());
  int saved_errno = errno;
  if (fd >= 0) set_unfinished_file(path->c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
  return fd;
}

// Writes `text` to a new file beside `target` and renames it into place, so
// `target` holds either its old content or all of the new, never a part.
// The new file goes away on every way out but the rename, a signal that
// ends the program included. Sets `why` to the message for a failure.
bool replace_file(const std::string& target, const std::string& text,
                  mode_t mode, const char** why) {
  std::string temporary = target + ".XXXXXX";
  Descriptor out(create_unfinished(&temporary));
  if (out.get() < 0) {
    bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
    *why = refused ? DIRECTORY_FAILED_TEXT : OPEN_FAILED_TEXT;
    return false;
  }
  bool written = ::fchmod(out.get(), mode) == 0 && write_all(out.get(), text) &&
                 ::fsync(out.get()) == 0;
  bool replaced = out.close() && written &&
                  ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!replaced) ::unlink(temporary.c_str());
  set_unfinished_file(nullptr);
  *why = OPEN_FAILED_TEXT;
  return replaced;
}

// Opens an existing regular index file for reading; -1 when there is none.
// A FIFO or device under the name is not opened for real reading, so it
// can neither block nor feed the reader without end.
int open_for_reading(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Steps through the four header lines; true when they name the viewed file.
bool header_matches(LineReader& in, const std::string& file_id) {
  std::string line;
  const size_t title_length = sizeof TITLE_TEXT - 1;
  if (!in.next(&line) || line.compare(0, title_length, TITLE_TEXT) != 0)
    return false;
  if (!in.next(&line) || in.cut() || line != file_id_header()) return false;
  if (!in.next(&line) || in.cut() || line != file_id) return false;
  return in.next(&line) && !in.cut() && line == "global_table";
}

// Reads the entry lines up to "marks"; they must come in order from entry
// 0, no more of them than a file of `length` bytes can have blocks.
bool read_entries(LineReader& in, int64_t length, StoredTable* stored) {
  std::string line;
  const int64_t most = length / BUFFER_LINES + 2;
  for (int64_t count = 0;; count++) {
    if (!in.next(&line) || in.cut()) return false;
    if (line == "marks") return true;
    int64_t v[3];
    if (count >= most || !parse_numbers(line, 3, v) || v[0] != count ||
        v[1] < 0)
      return false;
    stored->entries.push_back({v[1], v[2], -1});
  }
}

// The greatest line number a mark or last_line may name: a line of the
// file, or what older index files stored for the unknown end.
int64_t line_bound(int64_t length) { return std::max(STORED_PENDING, length); }

// Reads the mark lines up to "last_line"; the low five bits of a mark's
// number select it. A mark is -1 or a line the viewer can stand on.
bool read_marks(LineReader& in, int64_t length, StoredTable* stored) {
  std::string line;
  for (int32_t lines = 0;; lines++) {
    if (!in.next(&line) || in.cut()) return false;
    if (line == "last_line") return true;
    int64_t v[2];
    if (lines >= MARK_LINE_LIMIT || !parse_numbers(line, 2, v) || v[1] < -1 ||
        v[1] > line_bound(length))
      return false;
    stored->marks[v[0] & (MARK_COUNT - 1)] = v[1];
  }
}

// Reads the last line's number and the end marker.
bool read_end(LineReader& in, int64_t length, StoredTable* stored) {
  std::string line;
  int64_t value;
  if (!in.next(&line) || in.cut() || !parse_numbers(line, 1, &value) ||
      value < 0 || value > line_bound(length))
    return false;
  stored->last_line = value == STORED_PENDING ? LAST_LINE_PENDING : value;
  return in.next(&line) && !in.cut() && line == "end";
}

// Everything after the "global_table" header; false for a damaged index.
bool read_sections(LineReader& in, int64_t length, StoredTable* stored) {
  for (int64_t& mark : stored->marks) mark = -1;
  stored->last_line = LAST_LINE_PENDING;
  return read_entries(in, length, stored) && read_marks(in, length, stored) &&
         read_end(in, length, stored);
}

// The descriptor whose file the index belongs to: for the text of a
// compressed file, that file.
int identity_of(int fd) {
  Decompression packed = decompress_status();
  return input_is_spooled(fd) && packed.from_file ? packed.source : fd;
}

// True when the text viewed through `fd` is all there to be indexed: a
// file, or the whole sound text of a compressed one.
bool text_known(int fd) {
  return !input_is_spooled(fd) || decompress_text_whole(input_length(fd));
}

// What the reader of an index's sections found.
struct SectionsRead {
  StoredTable stored;
  bool sound = false;
  bool out_of_memory = false;
};

// Reads the whole index on `index` from its first line, as read_index
// takes it.
void read_whole(int index, size_t limit, const std::string& file_id,
                int64_t length, SectionsRead* read) {
  try {
    if (::lseek(index, 0, SEEK_SET) != 0) return;
    LineReader in(index, limit);
    read->sound =
        header_matches(in, file_id) && read_sections(in, length, &read->stored);
  } catch (const std::bad_alloc&) {
    read->out_of_memory = true;
  }
}

// Takes what was read as the line store's state: a sound index restored,
// a damaged one forgotten; one the memory would not hold is forgotten too,
// and the failure passed on as std::bad_alloc.
void take_read(const SectionsRead& read, int64_t length) {
  if (read.out_of_memory) {
    reset_line_store();
    throw std::bad_alloc();
  }
  if (!read.sound)
    reset_line_store();
  else
    restore_line_store(read.stored, length);
}

void restore_now(int index, size_t limit, const std::string& file_id,
                 int64_t length) {
  SectionsRead read;
  read_whole(index, limit, file_id, length, &read);
  take_read(read, length);
}

// The end of an index holds the marks and last_line: read from the last
// bytes, they show at once what the whole index will give. False when they
// are not there as a sound index has them.
constexpr int64_t TAIL_BYTES = 16 << 10;

bool read_tail(int index, size_t limit, int64_t length, StoredTable* tail) {
  struct stat info;
  if (::fstat(index, &info) != 0) return false;
  int64_t from = std::max<int64_t>(0, info.st_size - TAIL_BYTES);
  std::string bytes(static_cast<size_t>(info.st_size - from), '\0');
  ssize_t got = ::pread(index, bytes.data(), bytes.size(), from);
  if (got != static_cast<ssize_t>(bytes.size())) return false;
  size_t at = bytes.rfind("\nmarks\n");
  if (at == std::string::npos) return false;
  if (::lseek(index, from + static_cast<int64_t>(at) + 7, SEEK_SET) < 0)
    return false;
  LineReader in(index, limit);
  for (int64_t& mark : tail->marks) mark = -1;
  return read_marks(in, length, tail) && read_end(in, length, tail);
}

// Leaves the entries in the index until the line store first needs more
// of its table than block 0: the first page is shown without them, with
// the marks and last_line of the tail.
void restore_later(std::unique_ptr<Descriptor>* index, size_t limit,
                   const std::string& file_id, int64_t length,
                   const StoredTable& tail) {
  std::shared_ptr<Descriptor> kept(std::move(*index));
  defer_table_restore([kept, limit, file_id, length](bool install) {
    if (install) restore_now(kept->get(), limit, file_id, length);
  });
  for (int i = 0; i < MARK_COUNT; i++) marks[i] = tail.marks[i];
  last_line = tail.last_line;
}

void read_index_by(int fd, const char* path, bool later) {
  if (!text_known(fd)) return;
  auto index =
      std::make_unique<Descriptor>(open_for_reading(index_file_name(path)));
  if (index->get() < 0) return;
  std::string file_id = make_file_id(fd, path);
  const size_t limit = std::max(LINE_LIMIT, file_id.size() + 1);
  {
    LineReader in(index->get(), limit);
    if (!header_matches(in, file_id)) return;
  }
  int64_t length = input_length(fd);
  StoredTable tail;
  if (later && read_tail(index->get(), limit, length, &tail))
    restore_later(&index, limit, file_id, length, tail);
  else
    restore_now(index->get(), limit, file_id, length);
}

}  // namespace

// A compressed file is named by its own time and length, and its text by
// its length and the CRC-32 of the compressed bytes it came from.
std::string make_file_id(int fd, const char* path) {
  int identity = identity_of(fd);
  struct stat info {};
  if (::fstat(identity, &info) != 0) info = {};
  int64_t length = identity == fd ? input_length(fd) : info.st_size;
  std::tm local{};
  time_t modified = info.st_mtime;
  if (!::localtime_r(&modified, &local)) local = {};
  PathParts parts = split_path(path);
  auto print = [&](char* into, size_t size) {
    return std::snprintf(
        into, size, FILE_ID_FORMAT, local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec & ~1,
        static_cast<long>(length), parts.name.c_str(), parts.extension.c_str());
  };
  std::string id(static_cast<size_t>(print(nullptr, 0)), '\0');
  print(id.data(), id.size() + 1);
  if (identity != fd) {
    char text[40];
    std::snprintf(text, sizeof text, " = %lld %08x",
                  static_cast<long long>(input_length(fd)),
                  static_cast<unsigned>(decompress_status().compressed_crc));
    id += text;
  }
  return id;
}

std::string index_file_name(const char* path) {
  PathParts parts = split_path(path);
  return parts.directory + parts.name + INDEX_EXTENSION;
}

void write_index(int fd, const char* path) {
  settle_line_store();
  std::string target = index_file_name(path);
  mode_t mode;
  const char* why = OPEN_FAILED_TEXT;
  if (identity_of(fd) != fd && !text_known(fd)) why = TEXT_UNKNOWN_TEXT;
  if (!text_known(fd) || !may_replace(target, identity_of(fd), &mode) ||
      !replace_file(target, index_text(make_file_id(fd, path)), mode, &why))
    report_failure(why);
}

void read_index(int fd, const char* path) { read_index_by(fd, path, false); }

void start_reading_index(int fd, const char* path) {
  read_index_by(fd, path, true);
}
