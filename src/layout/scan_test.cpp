// Block scan: the vector, plain and parallel scans against each other and
// against the row layout of the line store.
#include "layout/scan.h"

#include <array>
#include <random>
#include <string>
#include <vector>

#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

// What a scan found: the block starts met, then the end entry (last line
// + 1, offset) and the column the data ended in.
struct Found {
  std::vector<std::array<int64_t, 2>> blocks;
  std::array<int64_t, 3> end;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  out << "blocks";
  for (const auto& b : f.blocks) out << " (" << b[0] << ", " << b[1] << ")";
  return out << " end (" << f.end[0] << ", " << f.end[1] << ") column "
             << f.end[2];
}

using Scanner = std::function<bool(ScanState*, const unsigned char*, size_t,
                                   const BlockSink&)>;

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Scans `bytes` in pieces that end at `cuts` (ascending), stopping for
// good at block `stop_at` (counted from 1; 0: never), and resuming after
// every other stop from where the scan stood. A scan that loses its place
// at a stop or a cut gives other results than one in a single piece.
Found scan_in_pieces(const Scanner& scan, const std::string& bytes,
                     std::vector<size_t> cuts = {}, size_t stop_at = 0) {
  Found found;
  ScanState state{0, 0, 0};
  BlockSink keep = [&](int64_t line, int64_t offset) {
    found.blocks.push_back({line, offset});
    return found.blocks.size() != stop_at && found.blocks.size() % 3 != 1;
  };
  cuts.push_back(bytes.size());
  size_t at = 0;
  for (size_t cut : cuts) {
    while (at < cut) {
      bool whole = scan(&state, bytes_of(bytes) + at, cut - at, keep);
      if (!whole && found.blocks.size() == stop_at) {
        found.end = {state.line, state.offset, state.column};
        return found;
      }
      at = static_cast<size_t>(state.offset);
      if (!whole) {
        EXPECT_EQ(0, state.column);
      }
    }
  }
  found.end = {state.line + 1, state.offset, state.column};
  return found;
}

Scanner vector_scan(int width) {
  return [width](ScanState* s, const unsigned char* p, size_t n,
                 const BlockSink& sink) {
    return scan_bytes_width(width, s, p, n, sink);
  };
}

Scanner parallel_scan(int threads, size_t piece_bytes) {
  return [=](ScanState* s, const unsigned char* p, size_t n,
             const BlockSink& sink) {
    return scan_parallel(s, p, n, sink, threads, piece_bytes);
  };
}

// Every scanner and a few ways to cut the input, each named for the
// failure message.
struct Way {
  std::string name;
  Scanner scan;
  std::vector<size_t> cuts;
};

std::vector<Way> ways_to_scan(const std::string& bytes, std::mt19937* random) {
  std::vector<size_t> byte_by_byte, random_cuts;
  for (size_t i = 1; i < bytes.size() && i < 3000; i++)
    byte_by_byte.push_back(i);
  for (size_t at = 0; bytes.size() > 1;) {
    at += 1 + (*random)() % ((*random)() % 2 ? 70 : 5000);
    if (at >= bytes.size()) break;
    random_cuts.push_back(at);
  }
  std::vector<Way> ways;
  for (int width : {16, 32, 64}) {
    std::string w = "width " + std::to_string(width);
    ways.push_back({w, vector_scan(width), {}});
    ways.push_back({w + " byte by byte", vector_scan(width), byte_by_byte});
    ways.push_back({w + " random pieces", vector_scan(width), random_cuts});
  }
  ways.push_back({"plain random pieces", scan_bytes_plain, random_cuts});
  // Pieces small enough for many windows, but not so many that the
  // threads spend the test waiting for each other.
  std::vector<size_t> pieces = {1 + bytes.size() / 97, 1 + bytes.size() / 7};
  if (bytes.size() < 5000) pieces.insert(pieces.end(), {1, 61});
  for (int threads : {2, 3, 8})
    for (size_t piece : pieces)
      ways.push_back({"threads " + std::to_string(threads) + " pieces of " +
                          std::to_string(piece),
                      parallel_scan(threads, piece), random_cuts});
  ways.push_back(
      {"parallel, default pieces", parallel_scan(4, SCAN_PIECE_BYTES), {}});
  return ways;
}

// Holds every way of scanning `bytes` to the plain scan in one piece, with
// and without a stop at one of the blocks.
void expect_all_agree(const std::string& bytes, const std::string& label,
                      std::mt19937* random) {
  Found plain = scan_in_pieces(scan_bytes_plain, bytes);
  size_t stop_at =
      plain.blocks.empty() ? 0 : 1 + (*random)() % plain.blocks.size();
  Found plain_stopped = scan_in_pieces(scan_bytes_plain, bytes, {}, stop_at);
  for (const Way& way : ways_to_scan(bytes, random)) {
    EXPECT_EQ(plain, scan_in_pieces(way.scan, bytes, way.cuts))
        << label << ", " << way.name;
    EXPECT_EQ(plain_stopped, scan_in_pieces(way.scan, bytes, way.cuts, stop_at))
        << label << ", " << way.name << ", stopped at block " << stop_at;
  }
}

struct Case {
  std::string name;
  std::string bytes;
  int64_t last_line;
  std::vector<std::array<int64_t, 2>> blocks;
};

// Block starts every 400 lines of `bytes_a_line` each, `count` of them.
std::vector<std::array<int64_t, 2>> every_block(int64_t count,
                                                int64_t bytes_a_line) {
  std::vector<std::array<int64_t, 2>> blocks;
  for (int64_t b = 1; b <= count; b++)
    blocks.push_back({400 * b, 400 * b * bytes_a_line});
  return blocks;
}

// The edges of the rules, with what the layout makes of them.
std::vector<Case> nasty_cases() {
  const std::string x80(80, 'x');
  const std::string lines399 = repeat("x\n", 399);
  return {
      {"empty file", "", 0, {}},
      {"no final line feed", "abc", 0, {}},
      {"CR LF ends the file", "abc\r\n", 1, {}},
      {"80 characters, LF", x80 + "\n", 1, {}},
      {"80 characters, CR LF, x", x80 + "\r\nx", 1, {}},
      {"81 characters wrap", x80 + "y\n", 2, {}},
      {"full line swallows CR and TAB", x80 + "\r\t\r\n", 1, {}},
      {"tab at column 72 ends the line", std::string(72, 'a') + "\tb", 1, {}},
      {"tab at column 79 ends the line, LF makes an empty line",
       std::string(79, 'a') + "\t\n",
       2,
       {}},
      {"tab at column 80 of a full line", x80 + "\ty", 1, {}},
      {"ten tabs fill a line, the eleventh begins the next",
       std::string(11, '\t'),
       1,
       {}},
      {"form feeds end lines", "a\fb\f\f", 3, {}},
      {"lone CRs", "ab\rcd\r\r", 0, {}},
      {"NUL bytes are characters", std::string(100, '\0') + "\n", 2, {}},
      {"LF ending line 399 is the last byte",
       repeat("x\n", 400),
       400,
       {{400, 800}}},
      {"wrapped 400th line", lines399 + x80 + "w\n", 401, {{400, 798 + 80}}},
      {"wrapped 400th line after CRs",
       lines399 + x80 + "\r\rw\n",
       401,
       {{400, 798 + 82}}},
      {"tab ends line 399",
       lines399 + std::string(10, '\t') + "y",
       400,
       {{400, 808}}},
      {"form feeds to line 400", std::string(400, '\f'), 400,
       every_block(1, 1)},
      {"80 characters CR LF, two blocks", repeat(x80 + "\r\n", 800), 800,
       every_block(2, 82)},
      {"empty lines, hundreds of blocks", std::string(300000, '\n'), 300000,
       every_block(750, 1)},
      {"one line of 25 blocks", std::string(80 * 10000 + 1, 'z'), 10000,
       every_block(25, 80)},
  };
}

TEST(Scan, NastyCases) {
  std::mt19937 random(11);
  for (const Case& c : nasty_cases()) {
    Found plain = scan_in_pieces(scan_bytes_plain, c.bytes);
    EXPECT_EQ(c.blocks, plain.blocks) << c.name;
    EXPECT_EQ(c.last_line + 1, plain.end[0]) << c.name;
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), plain.end[1]) << c.name;
    expect_all_agree(c.bytes, c.name, &random);
  }
}

// Tabs at every column a tab can reach 80 from, with and without a line
// end after them; CR LF cut at every byte.
TEST(Scan, TabsNearTheEndAndEveryCut) {
  std::mt19937 random(5);
  for (int c = 70; c <= 81; c++) {
    std::string bytes = repeat(std::string(c, 'q') + "\t" + "z\r\n", 400);
    expect_all_agree(bytes, "tab after " + std::to_string(c), &random);
  }
  std::string crlf = repeat(std::string(79, 'c') + "\r\n", 3);
  Found whole = scan_in_pieces(scan_bytes_plain, crlf);
  for (size_t cut = 1; cut < crlf.size(); cut++)
    for (int width : {16, 32, 64})
      EXPECT_EQ(whole, scan_in_pieces(vector_scan(width), crlf, {cut}))
          << "cut at " << cut << ", width " << width;
}

// The vector scan takes 64 bytes at a time: line ends, CRs and tabs at
// the first and last bytes of a window, a CR whose LF begins the next
// window, a window of line ends only, a row that fills exactly at a
// window's end, a block that begins in such windows. Each file is shifted
// by a few bytes against the windows, and long enough that the threads'
// parts are not cut to single bytes.
TEST(Scan, WindowEdges) {
  std::mt19937 random(64);
  const std::string x80(80, 'x');
  const std::string unit =
      "\r\n" + std::string(61, 'a') + "\r\n\t" + std::string(62, 'b') + "\t" +
      x80 + "\t\r\n" + std::string(130, '\n') + std::string(63, 'c') + "\r" +
      std::string(16, 'd') + "\t\t\r\r\n" + x80 + x80 + "\n";
  for (int shift : {0, 1, 2, 31, 62, 63}) {
    std::string bytes = repeat(std::string(shift, 's') + unit, 14);
    expect_all_agree(bytes, "shifted by " + std::to_string(shift), &random);
  }
}

// Random bytes from a skewed alphabet: many line ends, CRs, tabs and form
// feeds, long runs that wrap, and runs of a single control byte.
std::string random_bytes(std::mt19937* random, size_t size) {
  static const char alphabet[] = "\n\n\n\r\t\t\f ab\0\xff";
  std::string bytes;
  while (bytes.size() < size) {
    switch ((*random)() % 8) {
      case 0:
        bytes += std::string((*random)() % 300, 'a' + (*random)() % 26);
        break;
      case 1:
        bytes += std::string(1 + (*random)() % 12,
                             alphabet[(*random)() % (sizeof alphabet - 1)]);
        break;
      case 2:
        bytes += std::string((*random)() % 90, 'w') + "\r\n";
        break;
      default:
        bytes += alphabet[(*random)() % (sizeof alphabet - 1)];
    }
  }
  return bytes;
}

TEST(Scan, RandomBytesAgree) {
  std::mt19937 random(1998);
  for (int file = 0; file < 30; file++) {
    size_t size = file < 20 ? random() % 2000 : 20000 + random() % 200000;
    expect_all_agree(random_bytes(&random, size),
                     "file " + std::to_string(file), &random);
  }
}

class ScanLayoutTest : public StoreTest {
 protected:
  // The block starts and the end as the row layout finds them, laying out
  // one block after the other from line 0 at offset 0.
  Found row_layout(const std::string& bytes) {
    open(bytes);
    Found found;
    decltype(last_line) line = 0, next_line = 0;
    int64_t offset = 0, next_offset = 0;
    int32_t slot;
    while (load_block(line, offset, &slot, &next_line, &next_offset) == 0) {
      found.blocks.push_back({next_line, next_offset});
      line = next_line;
      offset = next_offset;
    }
    found.end = {next_line + 1, next_offset, 0};
    return found;
  }
};

// The plain scan states the same rules as the row layout: the same blocks
// and the same end, for the nasty cases and for random bytes.
TEST_F(ScanLayoutTest, PlainScanAgreesWithRowLayout) {
  std::vector<std::string> files;
  for (const Case& c : nasty_cases()) files.push_back(c.bytes);
  std::mt19937 random(400);
  for (int file = 0; file < 12; file++)
    files.push_back(random_bytes(&random, 1000 + random() % 200000));
  for (const std::string& bytes : files) {
    Found plain = scan_in_pieces(scan_bytes_plain, bytes);
    plain.end[2] = 0;
    ASSERT_EQ(row_layout(bytes), plain) << bytes.size() << " bytes";
  }
}

// The count of a file, read and counted in parts on the workers and
// joined on the calling thread, gives the plain scan's blocks and end for
// any thread count, also when the sink stops the count now and then and a
// new one goes on from the block where it stopped. A part that loses its
// first line, its column, or a block start near its edges gives other
// results.
TEST_F(ScanLayoutTest, FileChunksGiveThePlainScan) {
  std::mt19937 random(2024);
  for (int file = 0; file < 3; file++) {
    const std::string bytes =
        random_bytes(&random, (size_t{5} << 20) + random() % (size_t{4} << 20));
    open(bytes);
    const Found plain = scan_in_pieces(scan_bytes_plain, bytes);
    for (int threads : {1, 2, 3, 8}) {
      Found found;
      ScanState state = count_viewed_file(threads, [&](int64_t l, int64_t o) {
        found.blocks.push_back({l, o});
      });
      found.end = {state.line + 1, state.offset, state.column};
      EXPECT_EQ(plain, found)
          << "file " << file << ", " << threads << " threads";
    }
  }
}

// Rows as wide as the terminal: at every width the vector scans (whole
// windows, tabs, wraps) and the parallel one agree with the plain scan,
// and the plain scan with the row layout. Widths below a window (64) are
// scanned the plain way; 85 and 81 are no multiple of 8, so a tab can stop
// at the row's end short of its stop.
TEST_F(ScanLayoutTest, ScansAgreeWithRowLayoutAtEveryWidth) {
  std::mt19937 random(2026);
  std::vector<std::string> files;
  // At least 5000 bytes each: smaller inputs are also scanned by threads in
  // pieces of a byte, which takes long.
  for (int c : {14, 19, 57, 63, 78, 84})
    files.push_back(repeat(std::string(c, 'q') + "\t" + "z\r\n", 5000 / c) +
                    repeat(std::string(c, 't') + "\t\t\n", 20));
  for (int file = 0; file < 2; file++)
    files.push_back(random_bytes(&random, 5000 + random() % 8000));
  files.push_back(std::string(5000, 'z'));
  for (int width : {20, 63, 64, 81, 85, 200, 1000}) {
    ASSERT_EQ(width, set_row_layout(width, false, false));
    // And at this width: a row that characters fill, then a tab; a row a
    // tab fills, then the line's end.
    std::vector<std::string> at_width = files;
    at_width.push_back(
        repeat(std::string(static_cast<size_t>(width), 'w') + "\tv\n" +
                   std::string(static_cast<size_t>(width) - 8, 'u') + "\t\n",
               5000 / width));
    for (const std::string& bytes : at_width) {
      std::string label =
          std::to_string(width) + " wide, " + std::to_string(bytes.size());
      expect_all_agree(bytes, label, &random);
      Found plain = scan_in_pieces(scan_bytes_plain, bytes);
      plain.end[2] = 0;
      ASSERT_EQ(row_layout(bytes), plain) << label;
    }
  }
  set_row_layout(LINE_WIDTH, false, false);
}

}  // namespace
