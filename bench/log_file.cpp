// Seeded log-like files.
#include "log_file.h"

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include "state/state.h"

namespace {

constexpr uint32_t SEED = 19980802;
constexpr int SHORTEST_LINE = 20;
constexpr int LONGEST_LINE = 120;
constexpr size_t FLUSH_BYTES = 1 << 20;

constexpr const char* LEVELS[] = {"INFO ", "INFO ", "INFO ",
                                  "DEBUG", "WARN ", "ERROR"};
constexpr const char* WORDS[] = {
    "request",   "served",     "user",          "session",     "cache",
    "miss",      "hit",        "opened",        "closed",      "retry",
    "timeout",   "worker",     "queue",         "flushed",     "bytes",
    "latency",   "status=200", "status=404",    "disk",        "write",
    "read",      "client",     "server",        "handshake",   "upstream",
    "GET",       "POST",       "/api/v1/items", "/index.html", "checkpoint",
    "done",      "started",    "listening",     "port=8080",   "ok",
    "committed", "rollback",   "lock",          "acquired",    "released",
    "gc",        "heap=512M",  "thread",        "pool",        "idle",
    "busy",      "backlog"};

class LineMaker {
 public:
  // The next line, without its line end.
  std::string next();
  // Whether the next line ends with CR LF rather than LF alone.
  bool crlf() { return rng_() % 3 == 0; }

 private:
  const char* pick_word() { return WORDS[rng_() % std::size(WORDS)]; }
  std::mt19937 rng_{SEED};
  int64_t clock_ms_ = 0;
};

std::string LineMaker::next() {
  clock_ms_ += rng_() % 900;
  int64_t seconds = clock_ms_ / 1000;
  char stamp[32];
  std::snprintf(
      stamp, sizeof stamp, "%02d:%02d:%02d.%03d %s ",
      static_cast<int>(seconds / 3600 % 24),
      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
      static_cast<int>(clock_ms_ % 1000), LEVELS[rng_() % std::size(LEVELS)]);
  size_t length = SHORTEST_LINE + rng_() % (LONGEST_LINE - SHORTEST_LINE + 1);
  std::string line = stamp;
  // About a quarter of the lines separate some of their fields by tabs.
  bool tabbed = rng_() % 4 == 0;
  while (line.size() < length) {
    line += pick_word();
    // Appended in two steps: GCC 12 at -O3 takes "=" + std::string for
    // overlapping copies (a false positive of its -Wrestrict).
    if (rng_() % 6 == 0) {
      line += '=';
      line += std::to_string(rng_() % 100000);
    }
    line += tabbed && rng_() % 2 == 0 ? '\t' : ' ';
  }
  line.resize(length);
  return line;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int32_t display_lines_of(const std::string& text) {
  int32_t lines = 1;
  int c = 0;  // columns filled in the display line being laid out
  for (unsigned char b : text) {
    if (b == '\r') continue;
    if (b == '\t') {
      if (c == LINE_WIDTH) continue;  // swallowed by a full line
      c = (c / 8 + 1) * 8;
      if (c >= LINE_WIDTH) {  // the tab ends the line; a new one begins
        lines++;
        c = 0;
      }
      continue;
    }
    if (c == LINE_WIDTH) {  // the byte wraps to the next display line
      lines++;
      c = 0;
    }
    c++;
  }
  return lines;
}

LogFile write_log_file(const std::string& path, int32_t display_lines,
                       int64_t bytes, const std::string& needle) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path);
  LogFile file;
  file.path = path;
  LineMaker maker;
  std::string chunk;
  int32_t laid_out = 0;  // display lines of the lines written so far
  auto put = [&](const std::string& line, bool crlf) {
    chunk += line;
    chunk += crlf ? "\r\n" : "\n";
    laid_out += display_lines_of(line);
    file.file_lines++;
    if (chunk.size() >= FLUSH_BYTES) {
      file.bytes += static_cast<int64_t>(chunk.size());
      if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size())
        throw std::runtime_error("cannot write " + path);
      chunk.clear();
    }
  };
  while (laid_out < display_lines - 1 &&
         file.bytes + static_cast<int64_t>(chunk.size()) < bytes) {
    std::string line = maker.next();
    put(line, maker.crlf());
  }
  file.needle_line = laid_out;
  put("23:59:59.999 INFO  shutdown " + needle, true);
  file.bytes += static_cast<int64_t>(chunk.size());
  if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size() ||
      std::fclose(out.release()) != 0)
    throw std::runtime_error("cannot write " + path);
  // The file ends with a line feed: its last display line is the empty one
  // after it.
  file.last_line = laid_out;
  return file;
}

LogFile write_greek_file(const std::string& path, int64_t bytes,
                         const std::string& needle_capitals) {
  static const char* const
      GREEK_WORDS[] =
          {
              "\xce\xba\xce\xb1\xce\xb9",                  // και
              "\xcf\x84\xce\xbf\xcf\x85",                  // του
              "\xce\xbd\xce\xb1",                          // να
              "\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",  // ημέρα
              "\xcf\x83\xcf\x80\xce\xaf\xcf\x84\xce\xb9",  // σπίτι
              "\xce\xb8\xce\xac\xce\xbb\xce\xb1\xcf\x83\xcf\x83\xce\xb1",  // θάλασσα
              "\xce\xb1\xce\xbd\xce\xb8\xcf\x81\xcf\x8e\xcf\x80\xce\xbf\xcf"
              "\x82",  // άνθρωπος
              "\xcf\x87\xcf\x81\xcf\x8c\xce\xbd\xce\xbf\xcf\x82",  // χρόνος
              "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1",          // Αθήνα
              "\xce\xb4\xcf\x81\xcf\x8c\xce\xbc\xce\xbf\xcf\x82",  // δρόμος
              "\xce\xbd\xcf\x8d\xcf\x87\xcf\x84\xce\xb1",          // νύχτα
              "\xce\xa3\xcf\x84\xce\xbf",                          // Στο
          };
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path);
  std::mt19937 rng(SEED);
  LogFile file;
  file.path = path;
  std::string chunk;
  auto flush = [&] {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size())
      throw std::runtime_error("cannot write " + path);
    file.bytes += static_cast<int64_t>(chunk.size());
    chunk.clear();
  };
  while (file.bytes + static_cast<int64_t>(chunk.size()) < bytes) {
    std::string line;
    for (int n = 2 + static_cast<int>(rng() % 8); n > 0; n--) {
      std::string word = GREEK_WORDS[rng() % std::size(GREEK_WORDS)];
      if (line.size() + word.size() + 1 > LINE_WIDTH) break;
      if (!line.empty()) line += ' ';
      line += word;
    }
    chunk += line + "\n";
    file.file_lines++;
    if (chunk.size() >= FLUSH_BYTES) flush();
  }
  file.needle_line = file.file_lines;
  chunk += needle_capitals + "\n";
  file.file_lines++;
  flush();
  if (std::fclose(out.release()) != 0)
    throw std::runtime_error("cannot write " + path);
  file.last_line = file.file_lines;
  return file;
}

namespace {

// The names of the UTF-8 log, one of them put in after the level.
constexpr const char* UTF8_NAMES[] = {
    "user=Jos\xc3\xa9",                               // José
    "user=M\xc3\xbcller",                             // Müller
    "city=Z\xc3\xbcrich",                             // Zürich
    "user=Fran\xc3\xa7oise",                          // Françoise
    "user=\xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7",  // Ελένη
    "city=\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1",  // Αθήνα
    "user=\xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9",  // Дмитрий
    "city=\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",  // Москва
    "city=\xe6\x9d\xb1\xe4\xba\xac",                          // 東京
    "note=\xe2\x9c\x93 ok",                                   // ✓ ok
};

// `line` (a line of the log without its line end) as the UTF-8 log has it.
std::string utf8_line(const std::string& line, uint32_t k) {
  // The level follows the stamp "hh:mm:ss.mmm ".
  constexpr size_t LEVEL_AT = 13, LEVEL_BYTES = 5;
  if (line.size() < LEVEL_AT + LEVEL_BYTES) return line;
  std::string out = line.substr(0, LEVEL_AT);
  std::string level = line.substr(LEVEL_AT, LEVEL_BYTES);
  if (k % 4 == 1) {
    out += "\x1b[3";
    out += static_cast<char>('1' + k % 7);
    out += 'm';
    out += level;
    out += "\x1b[0m";
  } else {
    out += level;
  }
  if (k % 5 != 0) {
    out += ' ';
    out += UTF8_NAMES[k % std::size(UTF8_NAMES)];
  }
  out += line.substr(LEVEL_AT + LEVEL_BYTES);
  return out;
}

}  // namespace

LogFile write_utf8_log_file(const std::string& path, const LogFile& from,
                            int copies) {
  std::unique_ptr<std::FILE, FileCloser> in(
      std::fopen(from.path.c_str(), "rb"));
  if (!in) throw std::runtime_error("cannot read " + from.path);
  std::string body, last, line;
  std::mt19937 rng(SEED);
  LogFile file;
  file.path = path;
  int32_t laid_out = 0;
  for (int c; (c = std::fgetc(in.get())) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    if (!last.empty()) {
      std::string changed = utf8_line(last, static_cast<uint32_t>(rng()));
      laid_out += display_lines_of(changed);
      file.file_lines++;
      body += changed;
      body += '\n';
    }
    last = line + (crlf ? "\r" : "");
    line.clear();
  }
  if (!line.empty() || last.empty())
    throw std::runtime_error("unexpected end of " + from.path);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path);
  for (int copy = 0; copy < copies; copy++)
    if (std::fwrite(body.data(), 1, body.size(), out.get()) != body.size())
      throw std::runtime_error("cannot write " + path);
  last += '\n';
  if (std::fwrite(last.data(), 1, last.size(), out.get()) != last.size() ||
      std::fclose(out.release()) != 0)
    throw std::runtime_error("cannot write " + path);
  file.bytes = static_cast<int64_t>(body.size()) * copies +
               static_cast<int64_t>(last.size());
  file.file_lines = file.file_lines * copies + 1;
  file.needle_line = laid_out * copies;
  last.pop_back();
  if (!last.empty() && last.back() == '\r') last.pop_back();
  file.last_line = file.needle_line + display_lines_of(last);
  return file;
}

namespace {

// The Greek words of the mixed text, each letter one cell.
constexpr const char* TEXT_GREEK_WORDS[] = {
    "\xce\xba\xce\xb1\xce\xb9",                                  // και
    "\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",                  // ημέρα
    "\xce\xb8\xce\xac\xce\xbb\xce\xb1\xcf\x83\xcf\x83\xce\xb1",  // θάλασσα
    "\xcf\x87\xcf\x81\xcf\x8c\xce\xbd\xce\xbf\xcf\x82",          // χρόνος
    "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1",                  // Αθήνα
    "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",                  // λόγος
    "\xcf\x86\xcf\x89\xcf\x82",                                  // φως
    "\xce\xb5\xce\xaf\xce\xbd\xce\xb1\xce\xb9",                  // είναι
};

// The cells of a line being made, counted into rows of 80 cells as the
// row rule fills them: a character with no room left begins the next row.
struct CellRows {
  int rows = 1, cells = 0;
  void add(int width) {
    if (cells + width > LINE_WIDTH) {
      rows++;
      cells = 0;
    }
    cells += width;
  }
};

// Appends the UTF-8 bytes of `ch` (U+0800..U+FFFF).
void put_three_bytes(std::string* line, char32_t ch) {
  *line += static_cast<char>(0xE0 | ch >> 12);
  *line += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
  *line += static_cast<char>(0x80 | (ch & 0x3F));
}

// Appends about `cells` cells of text of the kind `kind` (0 Greek, 1 CJK,
// 2 both with ASCII) to `line`, counting them into `rows`.
void make_text_line(std::mt19937* rng, int kind, int cells, std::string* line,
                    CellRows* rows) {
  auto text = [&](const char* s, int width) {
    *line += s;
    rows->add(width);
  };
  while (rows->rows * LINE_WIDTH + rows->cells - LINE_WIDTH < cells) {
    int what = kind == 2 ? static_cast<int>((*rng)() % 3) : kind;
    if (!line->empty()) text(" ", 1);
    if (what == 0) {
      const char* word =
          TEXT_GREEK_WORDS[(*rng)() % std::size(TEXT_GREEK_WORDS)];
      *line += word;
      for (const char* c = word; *c; c++)
        if ((*c & 0xC0) != 0x80) rows->add(1);
    } else if (what == 1) {
      for (int n = 2 + static_cast<int>((*rng)() % 12); n > 0; n--) {
        put_three_bytes(line, 0x4E00 + (*rng)() % (0x9FA6 - 0x4E00));
        rows->add(2);
      }
      if ((*rng)() % 2 == 0)
        text((*rng)() % 3 == 0 ? "\xe3\x80\x82" : "\xef\xbc\x8c", 2);
    } else {
      std::string number = std::to_string((*rng)() % 100000);
      for (char c : number) {
        *line += c;
        rows->add(1);
      }
    }
  }
}

}  // namespace

LogFile write_utf8_text_file(const std::string& path, int64_t bytes,
                             int copies) {
  std::mt19937 rng(SEED);
  std::string body;
  LogFile file;
  int32_t cell_lines = 0;
  while (static_cast<int64_t>(body.size()) < bytes) {
    std::string line;
    CellRows rows;
    make_text_line(&rng, static_cast<int>(rng() % 5 % 3),
                   5 + static_cast<int>(rng() % 136), &line, &rows);
    body += line + "\n";
    file.file_lines++;
    file.last_line += display_lines_of(line);
    cell_lines += rows.rows;
  }
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path);
  for (int copy = 0; copy < copies; copy++)
    if (std::fwrite(body.data(), 1, body.size(), out.get()) != body.size())
      throw std::runtime_error("cannot write " + path);
  if (std::fclose(out.release()) != 0)
    throw std::runtime_error("cannot write " + path);
  file.path = path;
  file.bytes = static_cast<int64_t>(body.size()) * copies;
  file.file_lines *= copies;
  // The file ends with a line feed: its last display line is the empty
  // one after it.
  file.last_line *= copies;
  file.cells_last_line = cell_lines * copies;
  file.needle_line = -1;
  return file;
}
