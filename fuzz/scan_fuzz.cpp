// Fuzzes the block scan. The input is five bytes of settings, then the data:
// threads (1-8), piece size of the parallel scan (at least 1-256 bytes), a seed
// for the cuts of the data into pieces, the block at which to stop (0: none),
// and how many times the data is repeated (1-16), so that short inputs
// still reach block starts. Checks that the vector scans of both widths,
// fed in pieces, and the parallel scan find the same block starts, the
// same stop and the same end as the plain scan over the data in one piece,
// at rows of every kind of width: the screen's own 80, one below a window
// of the vector scan (scanned the plain way), a window's, one that is no
// multiple of 8, and a wide one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
    for (Scan scan : {plain, width16, widest})
      check(
          same(expected, scan_in_pieces(scan, data, seed, 97, stop_at, 1, 0)));
    for (uint32_t cuts : {0u, seed})
      check(same(expected, scan_in_pieces(scan_parallel, data, cuts, few,
                                          stop_at, threads, piece_bytes)));
  }
  row_width = LINE_WIDTH;
  return 0;
}
