// File lines counted on demand: a vector count of line feeds over the file,
// starting from the nearest count remembered.
#include "linestore/file_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/input.h"
#include "input/workers.h"
#include "linestore/linestore.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LINES_X86 1
#else
#define LINES_X86 0
#endif

namespace {

#if LINES_X86
// 16 bytes at a time: each byte's compare adds 1 to its lane, for at most
// 255 rounds, then the lanes are summed.
int64_t count_sse2(const unsigned char* p, size_t n) {
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  int64_t total = 0;
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && i + 16 <= n; round++, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    total += _mm_cvtsi128_si64(sums) +
             _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  return total + count_line_feeds_plain(p + i, n - i);
}

__attribute__((target("avx2"))) int64_t count_avx2(const unsigned char* p,
                                                   size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  int64_t total = 0;
  size_t i = 0;
  while (i + 32 <= n) {
    __m256i lanes = zero;
    for (int round = 0; round < 255 && i + 32 <= n; round++, i += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, lf));
    }
    __m256i sums = _mm256_sad_epu8(lanes, zero);
    total += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
             _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
  }
  return total + count_line_feeds_plain(p + i, n - i);
}

using CountLoop = int64_t (*)(const unsigned char*, size_t);

CountLoop widest_count() {
  static const CountLoop chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? count_avx2 : count_sse2;
  }();
  return chosen;
}
#endif

// Bytes read at a time while counting.
constexpr size_t COUNT_CHUNK_BYTES = size_t{1} << 20;

// A count made: `feeds` line feeds lie before byte `offset`.
struct Known {
  int64_t offset;
  int64_t feeds;
  uint64_t used;  // when it last served; 0: the slot is free
};
constexpr int KNOWN_COUNTS = 16;
Known known[KNOWN_COUNTS];
uint64_t use_clock = 0;

void remember(int64_t offset, int64_t feeds) {
  Known* slot = known;
  for (Known& k : known) {
    if (k.used && k.offset == offset) {
      slot = &k;
      break;
    }
    if (k.used < slot->used) slot = &k;
  }
  *slot = {offset, feeds, ++use_clock};
}

// The read buffer, taken on the first count and kept.
unsigned char* chunk() {
  static std::vector<unsigned char> bytes(COUNT_CHUNK_BYTES);
  return bytes.data();
}

// Reads bytes [at, at + most) into the buffer, as many as there are.
size_t read_chunk(int64_t at, int64_t most) {
  poll_for_abort();
  size_t want = static_cast<size_t>(
      std::min<int64_t>(most, static_cast<int64_t>(COUNT_CHUNK_BYTES)));
  ssize_t got = input_read_at(view_fd, chunk(), want, at, scan_threads());
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// Line feeds in the file's bytes [from, to), as far as it has them.
int64_t count_between(int64_t from, int64_t to) {
  int64_t feeds = 0;
  while (from < to) {
    size_t got = read_chunk(from, to - from);
    if (got == 0) break;
    feeds += count_line_feeds(chunk(), got);
    from += static_cast<int64_t>(got);
  }
  return feeds;
}

// Finds line feed number `wanted` (from 1) counting on from `at`, where
// `feeds` lie before; the offset just after it, or -1 when the file ends
// first, with *total the file's line feeds.
int64_t after_feed(int64_t at, int64_t feeds, int64_t wanted, int64_t* total) {
  for (;;) {
    size_t got = read_chunk(at, INT64_MAX - at);
    if (got == 0) {
      *total = feeds;
      return -1;
    }
    const unsigned char* p = chunk();
    int64_t here = count_line_feeds(p, got);
    if (feeds + here >= wanted) {
      const unsigned char* lf = p;
      for (int64_t k = feeds; k < wanted; k++)
        lf = static_cast<const unsigned char*>(
                 std::memchr(lf, '\n', got - static_cast<size_t>(lf - p))) +
             1;
      return at + (lf - p);
    }
    feeds += here;
    at += static_cast<int64_t>(got);
  }
}

}  // namespace

int64_t count_line_feeds_plain(const unsigned char* p, size_t n) {
  int64_t feeds = 0;
  for (size_t i = 0; i < n; i++) feeds += p[i] == '\n';
  return feeds;
}

int64_t count_line_feeds(const unsigned char* p, size_t n) {
#if LINES_X86
  return widest_count()(p, n);
#else
  return count_line_feeds_plain(p, n);
#endif
}

void forget_file_lines() {
  for (Known& k : known) k = {0, 0, 0};
}

namespace {

// The remembered count nearest to `offset`, before or after it; none is
// needed for the start of the file.
Known nearest_count(int64_t offset) {
  Known nearest{0, 0, 0};
  for (const Known& k : known)
    if (k.used &&
        std::abs(k.offset - offset) < std::abs(nearest.offset - offset))
      nearest = k;
  return nearest;
}

}  // namespace

int64_t line_feeds_near(int64_t offset, int64_t near) {
  if (offset <= 0) return 0;
  if (std::abs(nearest_count(offset).offset - offset) > near) return -1;
  return line_feeds_before(offset);
}

int64_t line_feeds_before(int64_t offset) {
  if (offset <= 0) return 0;
  // The nearest count, before or after: counting back from one after
  // takes off the line feeds between.
  Known nearest = nearest_count(offset);
  int64_t feeds = nearest.offset <= offset
                      ? nearest.feeds + count_between(nearest.offset, offset)
                      : nearest.feeds - count_between(offset, nearest.offset);
  remember(offset, feeds);
  return feeds;
}

int64_t file_line_start(int64_t n) {
  if (n <= 1) return 0;
  int64_t wanted = n - 1;  // line feeds before the line's first byte
  // The count with the most line feeds short of those, to count on from.
  Known from{0, 0, 0};
  for (const Known& k : known)
    if (k.used && k.feeds < wanted && k.offset > from.offset) from = k;
  int64_t total = 0;
  int64_t start = after_feed(from.offset, from.feeds, wanted, &total);
  if (start < 0) return file_line_start(total + 1);
  remember(start, wanted);
  return start;
}

int64_t file_line_of(int64_t line) {
  return line_feeds_before(line_offset(line)) + 1;
}
