// Fuzzes the block scan. The input is five bytes of settings, then the data:
// threads (1-8), piece size of the parallel scan (at least 1-256 bytes), a seed
// for the cuts of the data into pieces, the block at which to stop (0: none),
// and how many times the data is repeated (1-16), so that short inputs
// still reach block starts. Checks that the vector scans of every width,
// fed in pieces, and the parallel scan find the same block starts, the
// same stop and the same end as the plain scan over the data in one piece,
// at rows of every kind of width: the screen's own 80, one below a window
// of the vector scan (scanned the plain way), a window's, one that is no
// multiple of 8, and a wide one. Then, for rows of cells (UTF-8, colours,
// both) at 20, 63, 64, 80, 81 and 200 cells: the scan fed in those pieces,
// and the parallel scan (whose threads count whole lines, plain ones by the
// byte layout's rules and the others in cells), and the cells walk over the
// whole data item by item and with its vector windows, each ended, find
// the blocks and the end that the row layout lays out.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "layout/scan.h"
#include "state/state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using Scan = bool (*)(ScanState*, const unsigned char*, size_t,
                      const BlockSink&, int threads, size_t piece_bytes);

bool plain(ScanState* s, const unsigned char* p, size_t n,
           const BlockSink& sink, int, size_t) {
  return scan_bytes_plain(s, p, n, sink);
}
bool width16(ScanState* s, const unsigned char* p, size_t n,
             const BlockSink& sink, int, size_t) {
  return scan_bytes_width(16, s, p, n, sink);
}
bool width32(ScanState* s, const unsigned char* p, size_t n,
             const BlockSink& sink, int, size_t) {
  return scan_bytes_width(32, s, p, n, sink);
}
bool widest(ScanState* s, const unsigned char* p, size_t n,
            const BlockSink& sink, int, size_t) {
  return scan_bytes(s, p, n, sink);
}

struct Found {
  std::vector<int64_t> blocks;  // first line and offset of each
  ScanState end;
};

// Scans `data` through `scan`, in pieces of at most `longest` bytes cut
// where a simple generator seeded with `seed` says (seed 0: one piece),
// until block `stop_at`.
Found scan_in_pieces(Scan scan, const std::string& data, uint32_t seed,
                     size_t longest, size_t stop_at, int threads,
                     size_t piece_bytes) {
  Found found;
  BlockSink keep = [&](int64_t line, int64_t offset) {
    found.blocks.push_back(line);
    found.blocks.push_back(offset);
    return found.blocks.size() / 2 != stop_at;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  found.end = {0, 0, 0};
  size_t at = 0;
  while (at < data.size()) {
    size_t n = data.size() - at;
    if (seed != 0) {
      seed = seed * 1103515245 + 12345;
      n = std::min<size_t>(n, 1 + (seed >> 16) % longest);
    }
    if (!scan(&found.end, p + at, n, keep, threads, piece_bytes)) break;
    at += n;
  }
  return found;
}

bool same(const Found& a, const Found& b) {
  return a.blocks == b.blocks && a.end.line == b.end.line &&
         a.end.offset == b.end.offset && a.end.column == b.end.column;
}

// The blocks and the end of `data` as the row layout lays out each row
// through the reader, from a file in memory.
Found by_rows(const std::string& data) {
  static unsigned char buffer[DISK_BUFFER_BYTES];
  disk_buffer = buffer;
  Found found;
  int fd = memfd_create("scan_fuzz", 0);
  check(fd >= 0);
  check(write(fd, data.data(), data.size()) ==
        static_cast<ssize_t>(data.size()));
  lseek(fd, 0, SEEK_SET);
  reset_reader();
  int64_t counter = 0, line = 0;
  while (skip_line(fd, &counter)) {
    line++;
    if (line % BUFFER_LINES == 0) {
      found.blocks.push_back(line);
      found.blocks.push_back(counter);
    }
  }
  close(fd);
  found.end = {line, counter, 0};
  return found;
}

// The cells scan over `data` cut as scan_in_pieces cuts it, then ended; on
// `threads` threads in parts of `piece_bytes` when threads is above 1.
Found cells_in_pieces(const std::string& data, uint32_t seed, size_t longest,
                      int threads = 1, size_t piece_bytes = 0) {
  Found found;
  BlockSink keep = [&](int64_t line, int64_t offset) {
    found.blocks.push_back(line);
    found.blocks.push_back(offset);
    return true;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t at = 0; at < data.size();) {
    size_t n = data.size() - at;
    if (seed != 0) {
      seed = seed * 1103515245 + 12345;
      n = std::min<size_t>(n, 1 + (seed >> 16) % longest);
    }
    check(threads > 1
              ? scan_parallel(&found.end, p + at, n, keep, threads, piece_bytes)
              : scan_bytes(&found.end, p + at, n, keep));
    at += n;
  }
  check(scan_finish(&found.end, keep));
  found.end.column = 0;
  return found;
}

// The cells walk over the whole of `data`, item by item (`vector` false)
// or with its windows, then the rest it left to the scan, ended.
Found cells_walked(const std::string& data, bool vector) {
  Found found;
  BlockSink keep = [&](int64_t line, int64_t offset) {
    found.blocks.push_back(line);
    found.blocks.push_back(offset);
    return true;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t used = 0;
  check(scan_cells_lines(&found.end, p, data.size(), keep, &used, vector));
  check(scan_bytes(&found.end, p + used, data.size() - used, keep));
  check(scan_finish(&found.end, keep));
  found.end.column = 0;
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 5) return 0;
  int threads = 1 + bytes[0] % 8;
  size_t piece_bytes = 1 + bytes[1];
  uint32_t seed = bytes[2];
  size_t stop_at = bytes[3];
  int repeat = 1 + bytes[4] % 16;
  std::string unit(reinterpret_cast<const char*>(bytes) + 5, size - 5);
  std::string data;
  for (int i = 0; i < repeat; i++) data += unit;

  // The threads meet once a window: keep the windows few.
  piece_bytes = std::max(piece_bytes, data.size() / (16 * threads) + 1);
  const size_t few = data.size() / 3 + 1;

  for (int width : {LINE_WIDTH, 63, 64, 85, 200}) {
    row_width = width;
    Found expected = scan_in_pieces(plain, data, 0, 0, stop_at, 1, 0);
    for (Scan scan : {plain, width16, width32, widest})
      check(
          same(expected, scan_in_pieces(scan, data, seed, 97, stop_at, 1, 0)));
    for (uint32_t cuts : {0u, seed})
      check(same(expected, scan_in_pieces(scan_parallel, data, cuts, few,
                                          stop_at, threads, piece_bytes)));
  }
  for (int width : {20, 63, 64, LINE_WIDTH, 81, 200}) {
    for (int mode : {1, 2, 3}) {
      row_width = width;
      row_utf8 = mode & 1;
      row_colour = (mode & 2) != 0;
      row_bytes = cells_row_bytes(width);
      Found expected = by_rows(data);
      check(same(expected, cells_in_pieces(data, 0, 0)));
      check(same(expected, cells_in_pieces(data, seed, 97)));
      check(same(expected, cells_walked(data, false)));
      check(same(expected, cells_walked(data, true)));
      for (uint32_t cuts : {0u, seed})
        check(same(expected,
                   cells_in_pieces(data, cuts, few, threads, piece_bytes)));
    }
  }
  row_utf8 = row_colour = 0;
  row_width = row_bytes = LINE_WIDTH;
  return 0;
}
