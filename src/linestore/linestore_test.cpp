// Line store: layout rules, lookup, replacement and the abort.
#include "linestore/linestore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "input/input.h"
#include "input/workers.h"
#include "layout/layout.h"
#include "support/compressed.h"
#include "support/endless_writer.h"
#include "support/fixture.h"

namespace {

class LineStoreTest : public StoreTest {
 protected:
  // Loads block 0 of `bytes` straight through the loader.
  int load(const std::string& bytes, int64_t* next_line, int64_t* next_offset) {
    open(bytes);
    int32_t slot;
    int result = load_block(0, 0, &slot, next_line, next_offset);
    rows_ = local_table[slot].storage;
    return result;
  }
  std::string loaded_row(int r) const { return row(rows_ + LINE_WIDTH * r); }
  const unsigned char* rows_ = nullptr;
};

// The block table keeps its entries in chunks: entries across the edges
// of chunks read back as appended, through truncation, clearing, a swap
// and the limit, and what lies past the known entries is the unknown one.
TEST(BlockTableTest, EntriesAcrossChunksReadBackAsAppended) {
  auto entry_of = [](int64_t g) {
    return GlobalEntry{g * 400, g * 1000 + 7, static_cast<int32_t>(g % 5)};
  };
  auto holds = [&](const BlockTable& t, int64_t from, int64_t to) {
    for (int64_t g = from; g < to; g++)
      if (t[g].first_line != g * 400 || t[g].offset != g * 1000 + 7 ||
          t[g].slot != g % 5)
        return false;
    return true;
  };
  BlockTable table;
  table.clear();
  EXPECT_EQ(1, table.size());
  EXPECT_EQ(0, table[0].offset);
  for (int64_t g = 1; g < 20000; g++) ASSERT_TRUE(table.append(entry_of(g)));
  EXPECT_TRUE(holds(table, 1, 20000));
  EXPECT_EQ(-1, table[20000].slot);  // past the end: unknown
  EXPECT_EQ(0, table[-1].offset);
  const struct {
    int64_t keep, size;
  } cuts[] = {{16385, 16385}, {16384, 16384}, {8193, 8193},
              {9000, 8193},  // never grown by a cut
              {8192, 8192},   {2, 2},         {0, 1}};
  for (const auto& c : cuts) {
    table.truncate(c.keep);
    EXPECT_EQ(c.size, table.size()) << c.keep;
    EXPECT_EQ(-1, table[c.size].slot) << c.keep;
  }
  for (int64_t g = 1; g < 8300; g++) ASSERT_TRUE(table.append(entry_of(g)));
  EXPECT_TRUE(holds(table, 1, 8300));
  table.at(8200).slot = 3;
  EXPECT_EQ(3, table[8200].slot);
  BlockTable other;
  other.clear(55);
  table.swap_entries(other);
  EXPECT_EQ(1, table.size());
  EXPECT_EQ(55, table[0].offset);
  EXPECT_EQ(8300, other.size());
  table.set_limit(3);
  EXPECT_TRUE(table.append(entry_of(1)));
  EXPECT_TRUE(table.append(entry_of(2)));
  EXPECT_FALSE(table.append(entry_of(3)));
  other.clear(9);
  EXPECT_EQ(1, other.size());
  EXPECT_EQ(9, other[0].offset);
}

TEST_F(LineStoreTest, LayoutRules) {
  const std::string letters80(80, 'L');
  static const struct {
    std::string bytes;
    std::vector<std::string> rows;
    int64_t next_line;
    int64_t next_offset;
  } cases[] = {
      {"abc", {padded("abc")}, 0, 3},
      {"abc\r\n", {padded("abc"), padded("")}, 1, 5},
      {"", {padded("")}, 0, 0},
      {letters80 + "\r\nx", {letters80, padded("x")}, 1, 83},
      {std::string(85, 'z') + "\n",
       {std::string(80, 'z'), padded("zzzzz"), padded("")},
       2,
       86},
      {"a\tb", {padded("a       b")}, 0, 3},
      {std::string(75, 'a') + "\tb",
       {padded(std::string(75, 'a')), padded("b")},
       1,
       77},
      {letters80 + "\ty", {letters80, padded("y")}, 1, 82},
      {"ab\rcd", {padded("abcd")}, 0, 5},
      {"a\fb", {padded("a"), padded("b")}, 1, 3},
      {std::string("a\0b\x1a\x1b\xff", 6),
       {padded(std::string("a\0b\x1a\x1b\xff", 6))},
       0,
       6},
      {"\r\r\r", {padded("")}, 0, 3},
      {letters80 + "\n", {letters80, padded("")}, 1, 81},
      {letters80 + "\r\r\t\n", {letters80, padded("")}, 1, 84},
  };
  for (const auto& c : cases) {
    int64_t next_line;
    int64_t next_offset;
    EXPECT_EQ(-1, load(c.bytes, &next_line, &next_offset)) << c.bytes;
    EXPECT_EQ(c.next_line, next_line) << c.bytes;
    EXPECT_EQ(c.next_offset, next_offset) << c.bytes;
    for (size_t r = 0; r < c.rows.size(); r++)
      EXPECT_EQ(c.rows[r], loaded_row(static_cast<int>(r)))
          << c.bytes << " row " << r;
  }
}

// The layout rules one byte at a time, as plainly as they can be written:
// what the loader's fast paths must agree with.
struct Reference {
  std::vector<std::string> rows;
  std::vector<int64_t> block_offsets;  // where each block begins
  int32_t last_line;
};

Reference reference_layout(const std::string& bytes) {
  Reference out{{}, {0}, 0};
  size_t at = 0;
  for (;;) {
    std::string line;
    bool end = false;
    for (;;) {
      if (at == bytes.size()) {
        end = true;
        break;
      }
      unsigned char b = bytes[at];
      if (b == '\r') {
        at++;
      } else if (b == '\n' || b == '\f') {
        at++;
        break;
      } else if (b == '\t') {
        at++;
        if (line.size() < 80) {
          do line += ' ';
          while (line.size() % 8 != 0);
          if (line.size() == 80) break;
        }
      } else if (line.size() == 80) {
        break;
      } else {
        line += static_cast<char>(b);
        at++;
      }
    }
    out.rows.push_back(line + std::string(80 - line.size(), ' '));
    if (end) {
      out.last_line = static_cast<int32_t>(out.rows.size()) - 1;
      return out;
    }
    if (out.rows.size() % BUFFER_LINES == 0)
      out.block_offsets.push_back(static_cast<int64_t>(at));
  }
}

// Random files rich in line ends, tabs, CRs and long lines, across the
// read buffer's 32768-byte boundaries: every row, block offset and the end
// must come out as the plain rules give them.
TEST_F(LineStoreTest, FastLayoutAgreesWithPlainRules) {
  std::mt19937 random(7);
  const std::string alphabet = "ab\t\r\n\f\x01\xe9 ";
  for (int file = 0; file < 12; file++) {
    std::string bytes;
    size_t size = 20000 + random() % 90000;
    while (bytes.size() < size) {
      int kind = random() % 10;
      if (kind < 6) {
        bytes += std::string(random() % 170, 'a' + random() % 26);
      } else {
        bytes += alphabet[random() % alphabet.size()];
      }
    }
    Reference expected = reference_layout(bytes);
    open(bytes);
    lookup_line(LAST_LINE_PENDING);
    ASSERT_EQ(expected.last_line, last_line) << file;
    for (size_t b = 0; b < expected.block_offsets.size(); b++)
      ASSERT_EQ(expected.block_offsets[b], global_table[b].offset)
          << file << " block " << b;
    for (int32_t line = 0; line <= last_line; line++)
      ASSERT_EQ(expected.rows[line], row(lookup_line(line)))
          << file << " line " << line;
  }
}

// The 400th line wraps: the next block must begin with the wrapped byte.
TEST_F(LineStoreTest, NextOffsetOfFullBlockIsFirstUnconsumedByte) {
  std::string bytes;
  for (int i = 0; i < 399; i++) bytes += "x\n";
  bytes += std::string(81, 'w') + "\n";
  int64_t next_line;
  int64_t next_offset;
  EXPECT_EQ(0, load(bytes, &next_line, &next_offset));
  EXPECT_EQ(400, next_line);
  EXPECT_EQ(399 * 2 + 80, next_offset);
  EXPECT_EQ(padded("w"), row(lookup_line(400)));
}

// A last LF that ends line 399 leaves the end to be met by block 1.
TEST_F(LineStoreTest, EndMetOnBlockBoundary) {
  std::string bytes = numbered_lines(400);
  open(bytes);
  EXPECT_EQ(padded("1"), row(lookup_line(0)));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(400, global_table[1].first_line);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), global_table[1].offset);
  EXPECT_EQ(padded(""), row(lookup_line(400)));
  EXPECT_EQ(400, last_line);
  EXPECT_EQ(401, global_table[2].first_line);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), global_table[2].offset);
}

TEST_F(LineStoreTest, LookupClampsAndExtends) {
  open(numbered_lines(1000));
  EXPECT_EQ(padded("1"), row(lookup_line(-5)));
  // Past the end before it is known: blocks are laid out up to the end.
  EXPECT_EQ(padded(""), row(lookup_line(5000)));
  EXPECT_EQ(1000, last_line);
  EXPECT_EQ(1001, global_table[3].first_line);
  EXPECT_EQ(padded("1000"), row(lookup_line(999)));
  EXPECT_EQ(padded(""), row(lookup_line(LAST_LINE_PENDING)));
  EXPECT_EQ(4, global_table.size());
  EXPECT_EQ(0, global_table[4].first_line);
}

class OneBufferTest : public LineStoreTest {
 public:
  OneBufferTest() { buffers_ = 1; }
};

TEST_F(OneBufferTest, EveryChangeOfBlockReloads) {
  open(numbered_lines(1000));
  lookup_line(0);
  lookup_line(400);
  EXPECT_EQ(-1, global_table[0].slot);
  EXPECT_EQ(0, global_table[1].slot);
  EXPECT_EQ(padded("1"), row(lookup_line(0)));
  EXPECT_EQ(0, global_table[0].slot);
  EXPECT_EQ(-1, global_table[1].slot);
}

class TwoBufferTest : public LineStoreTest {
 public:
  TwoBufferTest() { buffers_ = 2; }
};

TEST_F(TwoBufferTest, LeastRecentlyUsedIsReplaced) {
  open(numbered_lines(2000));
  lookup_line(0);    // buffer 0
  lookup_line(400);  // buffer 1
  for (int i = 0; i < 5; i++) {
    lookup_line(10);
    lookup_line(410);
  }
  EXPECT_EQ(0, global_table[0].slot);
  EXPECT_EQ(1, global_table[1].slot);
  lookup_line(5);    // block 0 is now the more recent
  lookup_line(800);  // replaces block 1's buffer
  EXPECT_EQ(0, global_table[0].slot);
  EXPECT_EQ(-1, global_table[1].slot);
  EXPECT_EQ(1, global_table[2].slot);
  EXPECT_EQ(2, local_table[1].owner);
}

class ThreeBufferTest : public LineStoreTest {
 public:
  ThreeBufferTest() { buffers_ = 3; }
};

// The clock renumbers the stamps before it runs out; the order of use must
// survive it. A stamp below the buffer count was left as it was, so the
// least recently used buffer came out as used after the others.
TEST_F(ThreeBufferTest, ClockRebaseKeepsTheOrderOfUse) {
  static const struct {
    int32_t stamps[3];
    int32_t used;  // stamped as used when the clock runs out
    int32_t claims[3];
  } cases[] = {
      {{3, INT32_MAX - 26, INT32_MAX - 21}, 1, {0, 2, 1}},
      {{1, 2, 3}, 0, {1, 2, 0}},
      {{INT32_MAX - 20, 0, INT32_MAX - 30}, 2, {1, 0, 2}},
      {{INT32_MAX - 17, INT32_MAX - 18, INT32_MAX - 19}, 2, {1, 0, 2}},
  };
  for (const auto& c : cases) {
    open(numbered_lines(10));
    for (int s = 0; s < 3; s++) local_table[s].stamp = c.stamps[s];
    lru_clock = INT32_MAX - 16;
    slot_row(0, c.used);
    for (int32_t expected : c.claims)
      EXPECT_EQ(expected, claim_buffer())
          << c.stamps[0] << " " << c.stamps[1] << " " << c.stamps[2];
    EXPECT_LT(lru_clock, 10);
  }
}

TEST_F(LineStoreTest, FreshBuffersAreTakenInOrder) {
  open(numbered_lines(2000));
  for (int b = 0; b < 5; b++) {
    lookup_line(b * 400);
    EXPECT_EQ(b, global_table[b].slot);
    EXPECT_EQ(b, current_buffer);
  }
}

TEST_F(LineStoreTest, LoadingMessageShowsBufferAndLine) {
  open(numbered_lines(1000));
  lookup_line(0);
  lookup_line(450);
  EXPECT_EQ(padded(" loading buffer 1 starting line 400"),
            MemoryTerminal::live_row_text(status_row));
}

// A line far ahead is reached by counting lines over the bytes before it:
// only the block that holds it is laid out into a buffer.
TEST_F(LineStoreTest, FarLineLaysOutOnlyItsBlock) {
  open(numbered_lines(3000));
  EXPECT_EQ(padded("2501"), row(lookup_line(2500)));
  EXPECT_EQ(8, global_table.size());
  EXPECT_EQ(2800, global_table[7].first_line);
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  for (int64_t g = 0; g < 6; g++) EXPECT_EQ(-1, global_table[g].slot) << g;
  EXPECT_EQ(0, global_table[6].slot);
}

// A Ctrl-Z typed ahead abandons the load before any table changes.
TEST_F(LineStoreTest, CtrlZAbandonsLoadBeforeAnyChange) {
  open(numbered_lines(1000));
  lookup_line(0);
  terminal_.push_typeahead('x');
  terminal_.push_typeahead(KEY_CTRL_Z);
  terminal_.push_typeahead('y');
  EXPECT_THROW(lookup_line(900), LoadAbort);
  EXPECT_EQ(0, global_table[2].first_line);
  EXPECT_EQ(-1, global_table[1].slot);
  EXPECT_EQ(0, global_table[0].slot);
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(1u, terminal_.keys_left());  // keys after the Ctrl-Z stay
}

TEST_F(LineStoreTest, CtrlCAbandonsLoadToo) {
  open(numbered_lines(1000));
  terminal_.push_typeahead(KEY_CTRL_C);
  EXPECT_THROW(lookup_line(0), LoadAbort);
  EXPECT_EQ(-1, global_table[0].slot);
}

// Ctrl-C while End reads a pipe that never ends stops the reading of the
// pipe: the end is where the copy stands, and nothing starts over.
TEST_F(LineStoreTest, CtrlCStopsReadingAPipe) {
  EndlessWriter writer;
  view_fd = input_attach(writer.read_end());
  terminal_.push_typeahead(KEY_CTRL_C);
  EXPECT_NO_THROW(lookup_line(LAST_LINE_PENDING));
  EXPECT_FALSE(input_copying(view_fd));
  EXPECT_NE(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(input_length(view_fd),
            global_table[global_table.size() - 1].offset);
  input_detach(view_fd);
  view_fd = -1;
}

// End on a compressed file waits for its text; Ctrl-C meanwhile stops the
// decompression: the end is where the copy stands, and nothing starts over.
TEST_F(LineStoreTest, CtrlCStopsTheDecompressionOfEnd) {
  // More text than a few chunks of the count.
  std::string path = dir_.write("log.gz", gzip_bytes(numbered_lines(3000000)));
  int file = ::open(path.c_str(), O_RDONLY);
  view_fd = input_attach(file);
  ASSERT_TRUE(input_is_spooled(view_fd));
  terminal_.push_typeahead(KEY_CTRL_C, 1);  // after the first chunk
  EXPECT_NO_THROW(lookup_line(LAST_LINE_PENDING));
  EXPECT_FALSE(input_copying(view_fd));
  EXPECT_LT(last_line, 3000000);
  EXPECT_EQ(input_length(view_fd),
            global_table[global_table.size() - 1].offset);
  input_detach(view_fd);
  view_fd = -1;
  close(file);
}

// End over a pipe whose writer is a little behind the copy reads on past
// the moment the pipe is empty (it stopped there, and a search over
// `seq 1 3000000 | ferl` missed its last lines).
TEST_F(LineStoreTest, EndWaitsAMomentForTheWriter) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(4, write(ends[1], "a\nb\n", 4));
  std::thread writer([&] {
    usleep(5000);
    EXPECT_EQ(4, write(ends[1], "c\nd\n", 4));
    close(ends[1]);
  });
  view_fd = input_attach(ends[0]);
  lookup_line(LAST_LINE_PENDING);
  writer.join();
  EXPECT_EQ(4, last_line);
  input_detach(view_fd);
  view_fd = -1;
  close(ends[0]);
}

// The progress of End over a pipe still being read counts bytes: what has
// arrived so far is no length to take a percentage of (it said "99% of
// the file" all the way).
TEST_F(LineStoreTest, ProgressOverAPipeCountsBytes) {
  EndlessWriter writer;
  view_fd = input_attach(writer.read_end());
  std::vector<unsigned char> bytes(1 << 20);
  ASSERT_GT(input_read_at(view_fd, bytes.data(), bytes.size(), 0, 1), 1000);
  ProgressLine progress("reading");
  progress.show(11, 1000, monotonic_ns() + 1'000'000'000);
  EXPECT_EQ(padded(" reading line 12, 1000 bytes"),
            MemoryTerminal::live_row_text(status_row));
  input_stop(view_fd);
  progress.show(11, 1000, monotonic_ns() + 2'000'000'000);
  std::string stopped = MemoryTerminal::live_row_text(status_row);
  EXPECT_EQ(0u, stopped.find(" reading line 12, ")) << stopped;
  EXPECT_NE(std::string::npos, stopped.find("% of the file")) << stopped;
  input_detach(view_fd);
  view_fd = -1;
}

// A pipe that pauses without ending: what has arrived is laid out at once,
// with its end as the end for now, and what arrives later reopens it.
TEST_F(LineStoreTest, PipeShowsWhatHasArrivedWithoutWaiting) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(4, write(ends[1], "a\nb\n", 4));
  view_fd = input_attach(ends[0]);
  ASSERT_TRUE(input_is_spooled(view_fd));
  EXPECT_EQ(padded("a"), row(lookup_line(0)));
  EXPECT_EQ(2, last_line);
  EXPECT_EQ(4, input_length(view_fd));
  EXPECT_FALSE(input_take_arrivals(view_fd, 1 << 20));
  ASSERT_EQ(2, write(ends[1], "c\n", 2));
  EXPECT_TRUE(input_take_arrivals(view_fd, 1 << 20));
  EXPECT_TRUE(reopen_end(input_length(view_fd)));
  EXPECT_EQ(padded("c"), row(lookup_line(2)));
  EXPECT_EQ(3, last_line);
  EXPECT_EQ(ends[0], input_pending(view_fd));
  input_stop(view_fd);  // Ctrl-Z: what has arrived is all there is
  EXPECT_EQ(-1, input_pending(view_fd));
  input_detach(view_fd);
  view_fd = -1;
  close(ends[0]);
  close(ends[1]);
}

TEST_F(LineStoreTest, OtherTypedAheadKeysAreDiscarded) {
  open(numbered_lines(1000));
  terminal_.push_typeahead('a');
  terminal_.push_typeahead('b');
  lookup_line(0);
  EXPECT_EQ(0u, terminal_.keys_left());
}

// A table that can grow no further (no memory for more entries): the
// too-big text takes over past the blocks it knows.
TEST_F(LineStoreTest, FullTableGivesTooBigText) {
  // 4095 blocks of 400 lines of one byte each.
  std::string bytes(4095 * 400 + 10, '\n');
  open(bytes);
  global_table.set_limit(4096);
  std::string too_big = padded(" File is too big!!");
  EXPECT_EQ(padded(""), row(lookup_line(4095 * 400 - 1)));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  int32_t buffer = current_buffer;
  EXPECT_EQ(too_big, row(lookup_line(4095 * 400)));
  EXPECT_EQ(buffer, current_buffer);
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(4095 * 400, global_table[4095].first_line);
}

TEST_F(LineStoreTest, ResetForgetsEverything) {
  open(numbered_lines(10));
  lookup_line(20);
  marks[3] = 7;
  reset_line_store();
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(-1, marks[3]);
  EXPECT_EQ(-1, current_buffer);
  EXPECT_EQ(0, lru_clock);
  EXPECT_EQ(-1, global_table[0].slot);
  EXPECT_EQ(-1, local_table[0].owner);
}

// A file cut short after its blocks were recorded must read as an earlier
// end, never as bytes it no longer has.
TEST_F(LineStoreTest, FileThatShrinksWhileViewed) {
  open(numbered_lines(2000));
  lookup_line(1500);
  reset_reader();
  ASSERT_EQ(0, truncate(path_.c_str(), 10));
  for (int b = 0; b < 5; b++) global_table.at(b).slot = -1;
  for (int s = 0; s < buffer_count; s++) local_table[s].owner = -1;
  EXPECT_EQ(padded(""), row(lookup_line(1500)));
  EXPECT_EQ(padded(""), row(lookup_line(410)));
}

// A file that grew after its end was met: the block that held the end is
// laid out again and the lookup goes on into the new lines; the blocks
// before it stay as they were.
TEST_F(LineStoreTest, GrownFileReopensItsEnd) {
  std::string text = numbered_lines(1000);
  open(text);
  lookup_line(LAST_LINE_PENDING);
  ASSERT_EQ(1000, last_line);
  int64_t block1 = global_table[1].offset;
  EXPECT_FALSE(reopen_end(static_cast<int64_t>(text.size())));
  std::string more;
  for (int i = 1001; i <= 1500; i++) more += std::to_string(i) + "\n";
  ASSERT_EQ(0, truncate(path_.c_str(), 0));
  dir_.write("view.txt", text + more);
  EXPECT_TRUE(reopen_end(static_cast<int64_t>((text + more).size())));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(padded("1001"), row(lookup_line(1000)));
  EXPECT_EQ(padded("1500"), row(lookup_line(1499)));
  lookup_line(LAST_LINE_PENDING);
  EXPECT_EQ(1500, last_line);
  EXPECT_EQ(block1, global_table[1].offset);
}

// The extent of a block is found by counting, without laying it out.
TEST_F(LineStoreTest, BlockExtentWithoutLayout) {
  open(numbered_lines(1000));
  int64_t begin = -1, end = -1;
  ASSERT_TRUE(block_extent(1, &begin, &end));
  EXPECT_EQ(9 * 2 + 90 * 3 + 301 * 4, begin);  // "1\n" to "400\n"
  EXPECT_EQ(begin + 400 * 4, end);             // "401\n" to "800\n"
  EXPECT_EQ(lru_clock, 0);                     // nothing laid out
  ASSERT_TRUE(block_extent(2, &begin, &end));
  EXPECT_EQ(static_cast<int64_t>(numbered_lines(1000).size()), end);
  EXPECT_EQ(1000, last_line);
  EXPECT_FALSE(block_extent(3, &begin, &end));
}

// A wrapped line and a tab that reaches column 80 go on in the next row;
// a line end, an 80-column line ended by LF, and the last line do not.
TEST_F(LineStoreTest, RowsKnowWhetherTheirLineGoesOn) {
  open(std::string(85, 'w') + "\n" + std::string(80, 'x') + "\n" +
       std::string(75, 't') + "\tz\nlast");
  const bool expected[] = {true, false, false, true, false, false};
  for (int64_t line = 0; line < 6; line++)
    EXPECT_EQ(expected[line], line_continues(line)) << line;
}

}  // namespace

// A read cut into parts on threads gives the bytes a plain read gives,
// up to the end of the file wherever it falls: in the first part, inside
// a later one, or exactly between two.
TEST_F(LineStoreTest, ReadInPartsGivesThePlainBytes) {
  std::mt19937 random(7);
  std::string bytes(size_t{5} << 20, 0);
  for (char& b : bytes) b = static_cast<char>(random());
  open(bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());
  const struct {
    int64_t offset;
    size_t count;
  } cases[] = {
      {0, size_t{4} << 20},         {12345, size_t{4} << 20},
      {size - 1000, 3u << 20},      {size - (1 << 20), size_t{4} << 20},
      {size - (3 << 20), 4u << 20}, {size, 4u << 20},
  };
  std::vector<unsigned char> got(size_t{4} << 20);
  for (const auto& c : cases) {
    for (int threads : {1, 3, 8}) {
      ssize_t n =
          input_read_at(view_fd, got.data(), c.count, c.offset, threads);
      size_t expected = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(c.count), size - c.offset));
      ASSERT_EQ(static_cast<ssize_t>(expected), n)
          << c.offset << " " << threads;
      EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + c.offset, expected))
          << c.offset << " " << threads;
    }
  }
}

// Finding the end of a small file starts no thread: the count reads it on
// the calling thread. A large one is read and counted on the workers.
TEST_F(LineStoreTest, SmallFileCountedWithoutThreads) {
  const struct {
    size_t lines;
    bool threads;
  } cases[] = {{20000, false}, {150000, false}, {900000, true}};
  for (const auto& c : cases) {
    open(numbered_lines(static_cast<int>(c.lines)));
    int64_t jobs = parallel_jobs();
    lookup_line(LAST_LINE_PENDING);
    EXPECT_EQ(static_cast<int64_t>(c.lines), last_line) << c.lines;
    EXPECT_EQ(c.threads && scan_threads() > 1, parallel_jobs() > jobs)
        << c.lines << " lines";
  }
}

// Lines of 0 to 248 bytes after their number, some with a tab or a
// character of two bytes: rows that wrap at every width.
std::string anchor_text(int lines) {
  std::string text;
  for (int i = 1; i <= lines; i++) {
    text += std::to_string(i) + ":" + std::string(i * 37 % 249, 'w');
    if (i % 5 == 0) text += "\tt\xc3\xa9";
    text += "\n";
  }
  return text;
}

// The rows of display lines [first, first + count) with whether each goes
// on in the next.
std::vector<std::string> rows_from(int64_t first, int count) {
  std::vector<std::string> rows;
  for (int64_t line = first; line < first + count; line++) {
    bool continues;
    const unsigned char* r = lookup_line(line, &continues);
    rows.push_back(std::string(reinterpret_cast<const char*>(r),
                               static_cast<size_t>(row_stride())) +
                   (continues ? "+" : "."));
  }
  return rows;
}

// Anchored at the file line that holds a byte, the store's display lines
// are the file's from that line on, in every layout: the same rows, the
// same end, the top byte and the marks in the same lines once numbered
// from the start (by the lines before the anchor).
TEST_F(LineStoreTest, AnchoredLinesAreTheFilesFromTheAnchor) {
  const std::string text = anchor_text(3000);
  const int64_t line_2000 =
      static_cast<int64_t>(text.find("\n2000:")) + 1;  // its first byte
  static const struct {
    int width;
    bool utf8, colour;
    int chop;
  } layouts[] = {
      {80, false, false, 0}, {60, false, false, 0}, {200, true, true, 0},
      {20, true, false, 0},  {80, false, false, 1},
  };
  // A byte inside line 2000 (57 bytes), its first, one of line 1, the last.
  const int64_t tops[] = {line_2000 + 30, line_2000, 20,
                          static_cast<int64_t>(text.size()) - 1};
  open(text);
  set_anchor_min_bytes(0);
  for (const auto& l : layouts) {
    for (int64_t t_top : tops) {
      // The start of its file line.
      const int64_t t_anchor =
          t_top == 0 ? 0
                     : static_cast<int64_t>(text.rfind('\n', t_top - 1) + 1);
      std::string what = std::to_string(l.width) + (l.utf8 ? " utf8" : "") +
                         (l.chop ? " chop" : "") + " top " +
                         std::to_string(t_top);
      set_row_layout(l.width, l.utf8, l.colour);
      set_chop_mode(l.chop);
      int64_t kept[MARK_COUNT];
      for (int64_t& k : kept) k = -1;
      kept[3] = 5;
      kept[7] = line_2000 + 300;
      const int64_t base = display_line_at(t_anchor);
      const int64_t top = display_line_at(t_top);
      const std::vector<std::string> rows = rows_from(base, 450);
      lookup_line(LAST_LINE_PENDING);
      const int64_t end = last_line;
      const int64_t mark_3 = display_line_at(kept[3]);
      const int64_t mark_7 = display_line_at(kept[7]);

      ASSERT_TRUE(anchor_line_store(t_top, kept)) << what;
      EXPECT_EQ(t_anchor, line_store_anchor()) << what;
      EXPECT_EQ(kept[7], anchored_mark(7)) << what;
      EXPECT_EQ(-1, marks[7]) << what;
      EXPECT_EQ(top - base, display_line_at(t_top)) << what;
      EXPECT_EQ(rows, rows_from(0, 450)) << what;
      lookup_line(LAST_LINE_PENDING);
      EXPECT_EQ(end - base, last_line) << what;
      EXPECT_EQ(base, number_from_start()) << what;
      EXPECT_EQ(-1, line_store_anchor()) << what;
      EXPECT_EQ(mark_3, marks[3]) << what;
      EXPECT_EQ(mark_7, marks[7]) << what;
      EXPECT_EQ(-1, marks[0]) << what;
      EXPECT_EQ(rows, rows_from(base, 450)) << what;
      EXPECT_EQ(0, number_from_start()) << what;  // numbered already
    }
  }
  set_chop_mode(0);
  set_row_layout(LINE_WIDTH, false, false);
}

// The store is not anchored where counting from the start costs next to
// nothing (the top and the marks within the first bytes), nor where no line
// start lies within ANCHOR_BACK_BYTES before the top byte.
TEST_F(LineStoreTest, AnchorOnlyWhereItSavesACount) {
  const std::string line(ANCHOR_BACK_BYTES + 1000, 'x');
  const std::string text = "a\n" + line + "\n" + line + "\n";
  const int64_t second = 2 + static_cast<int64_t>(line.size()) + 1;
  const struct {
    int64_t min_bytes;  // -1: ANCHOR_MIN_BYTES
    int64_t top, mark;
    int64_t anchor;  // -1: none
  } cases[] = {
      {-1, 100, -1, -1},                            // few bytes before
      {second, 100, second + 500, 2},               // but a mark far on
      {0, 100, -1, 2},                              // counted from 0 bytes on
      {0, 1, -1, 0},                                // in the first line
      {0, second + ANCHOR_BACK_BYTES + 5, -1, -1},  // its line start too far
      {0, second + ANCHOR_BACK_BYTES - 5, -1, second},  // near enough
  };
  open(text);
  for (const auto& c : cases) {
    set_anchor_min_bytes(c.min_bytes);
    int64_t kept[MARK_COUNT];
    for (int64_t& k : kept) k = -1;
    kept[0] = c.mark;
    marks[1] = 4;
    EXPECT_EQ(c.anchor >= 0, anchor_line_store(c.top, kept)) << c.top;
    EXPECT_EQ(c.anchor, line_store_anchor()) << c.top;
    EXPECT_EQ(-1, marks[1]) << c.top;  // forgotten either way
    reset_line_store();
    EXPECT_EQ(-1, line_store_anchor()) << c.top;
  }
}

// Ctrl-C while the lines before the anchor are counted stops the count and
// leaves the store anchored as it was: the same rows from the anchor, the
// marks still bytes. The next count numbers them all the same.
TEST_F(LineStoreTest, CtrlCDuringTheCountLeavesTheAnchor) {
  const std::string text = anchor_text(3000);
  const int64_t line_2000 = static_cast<int64_t>(text.find("\n2000:")) + 1;
  open(text);
  set_anchor_min_bytes(0);
  const int64_t base = display_line_at(line_2000);
  int64_t kept[MARK_COUNT];
  for (int64_t& k : kept) k = -1;
  kept[2] = 10;
  ASSERT_TRUE(anchor_line_store(line_2000 + 5, kept));
  const std::vector<std::string> rows = rows_from(0, 30);
  terminal_.push_typeahead(KEY_CTRL_C);
  EXPECT_THROW(number_from_start(), LoadAbort);
  EXPECT_EQ(line_2000, line_store_anchor());
  EXPECT_EQ(10, anchored_mark(2));
  EXPECT_EQ(-1, marks[2]);
  EXPECT_EQ(rows, rows_from(0, 30));
  EXPECT_EQ(base, number_from_start());
  EXPECT_EQ(0, marks[2]);
}
