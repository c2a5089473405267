// The raw-byte prefilter: a literal every match holds, looked for in the
// file's bytes as the layout would carry them into a row.
//
// Between two neighbouring characters of a row the layout consumes nothing
// but CRs: a TAB stores spaces, LF and FF end the line, any other byte is
// stored. So a literal without spaces, TABs, CRs, LFs and FFs lies in a row
// only where its bytes lie in the file with at most CRs between them. The
// converse does not hold (the bytes may be cut by a wrap at column 80, or
// follow a 0 byte that ends the row for the matcher), which only makes the
// prefilter say yes where no row matches.
#include "search/prefilter.h"

#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// How often each byte turns up in typical text, per 10000 bytes: a fixed
// guess, not a count over the viewed file. The scan looks for a literal's
// rarest byte, so that it meets few candidates.
constexpr std::array<uint16_t, 256> byte_frequency = [] {
  std::array<uint16_t, 256> f{};
  for (int b = 0; b < 256; b++) f[b] = b >= 0x20 && b < 0x7F ? 4 : 1;
  for (int b = 0x80; b < 256; b++) f[b] = 2;
  const char letters[] = "etaoinsrhldcumfpgwybvkxjqz";
  const uint16_t per_letter[] = {900, 650, 600, 580, 560, 550, 520, 500, 350,
                                 330, 300, 260, 220, 200, 170, 170, 150, 130,
                                 130, 110, 80,  60,  20,  12,  8,   8};
  for (int i = 0; letters[i]; i++) {
    f[static_cast<unsigned char>(letters[i])] = per_letter[i];
    f[static_cast<unsigned char>(letters[i] - 32)] = per_letter[i] / 10 + 3;
  }
  const char others[] = " \n.,-:/_()='\";[]><+\r\t0123456789";
  const uint16_t per_other[] = {
      1500, 250, 150, 100, 90, 80,  60,  50,  30, 30, 30, 20, 20, 15, 15, 15,
      10,   10,  8,   50,  40, 150, 150, 120, 80, 80, 80, 80, 80, 80, 80};
  for (int i = 0; others[i]; i++)
    f[static_cast<unsigned char>(others[i])] = per_other[i];
  return f;
}();

// How often a literal byte is met in the file: both cases when folding.
int frequency(unsigned char b, int fold) {
  if (fold && b >= 'a' && b <= 'z')
    return byte_frequency[b] + byte_frequency[b - 32];
  return byte_frequency[b];
}

// Bytes that never stand in a row where a literal byte of the pattern
// does: a space there may come from a TAB; the others never reach a row.
bool breaks_literal(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

// Log of the chance that the piece turns up at a given place: the lower,
// the rarer the piece, so longer pieces and rarer bytes both win.
double rarity(const unsigned char* piece, int length, int fold) {
  double sum = 0;
  for (int i = 0; i < length; i++)
    sum += std::log(frequency(piece[i], fold) / 10000.0);
  return sum;
}

// Keeps the piece if it is rarer than the one kept so far.
void consider(Prefilter& best, double* best_rarity, const unsigned char* piece,
              int length, int fold) {
  if (length == 0) return;
  double r = rarity(piece, length, fold);
  if (!best.empty() && r >= *best_rarity) return;
  *best_rarity = r;
  best.length = length;
  best.key = 0;
  for (int i = 0; i < length; i++) {
    best.literal[i] = piece[i];
    if (frequency(piece[i], fold) < frequency(piece[best.key], fold))
      best.key = i;
  }
}

// True when the literal lies around `at`, which holds its key byte, with
// nothing but CRs between its bytes, all inside [p, p+n).
bool literal_around(const Prefilter& f, const unsigned char* p, size_t n,
                    size_t at) {
  size_t i = at;
  for (int k = f.key - 1; k >= 0; k--) {
    do {
      if (i == 0) return false;
    } while (p[--i] == '\r');
    if (fold_if(p[i], f.fold) != f.literal[k]) return false;
  }
  i = at;
  for (int k = f.key + 1; k < f.length; k++) {
    do {
      if (++i >= n) return false;
    } while (p[i] == '\r');
    if (fold_if(p[i], f.fold) != f.literal[k]) return false;
  }
  return true;
}

// The rule itself: at some byte the literal begins, and each next byte of
// it follows after nothing but CRs.
bool scan_plain(const Prefilter& f, const unsigned char* p, size_t n) {
  for (size_t start = 0; start < n; start++) {
    size_t i = start;
    int k = 0;
    while (k < f.length && i < n) {
      if (k > 0 && p[i] == '\r') {
        i++;
      } else if (fold_if(p[i], f.fold) == f.literal[k]) {
        i++;
        k++;
      } else {
        break;
      }
    }
    if (k == f.length) return true;
  }
  return false;
}

// The key byte and, when folding a letter, its capital.
void key_bytes(const Prefilter& f, unsigned char* key, unsigned char* other) {
  *key = f.literal[f.key];
  *other = f.fold && *key >= 'a' && *key <= 'z' ? *key - 32 : *key;
}

// The candidates from `i` on, one byte at a time: the end of a vector scan.
bool scan_tail(const Prefilter& f, const unsigned char* p, size_t n, size_t i) {
  unsigned char key, other;
  key_bytes(f, &key, &other);
  for (; i < n; i++)
    if ((p[i] == key || p[i] == other) && literal_around(f, p, n, i))
      return true;
  return false;
}

#if defined(__x86_64__)

// The candidates from `i` on, sixteen bytes at a time.
bool scan_sse2_from(const Prefilter& f, const unsigned char* p, size_t n,
                    size_t i) {
  unsigned char key, other;
  key_bytes(f, &key, &other);
  const __m128i want = _mm_set1_epi8(static_cast<char>(key));
  const __m128i want_other = _mm_set1_epi8(static_cast<char>(other));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, want), _mm_cmpeq_epi8(v, want_other))));
    for (; hits != 0; hits &= hits - 1)
      if (literal_around(f, p, n, i + __builtin_ctz(hits))) return true;
  }
  return scan_tail(f, p, n, i);
}

bool scan_sse2(const Prefilter& f, const unsigned char* p, size_t n) {
  return scan_sse2_from(f, p, n, 0);
}

__attribute__((target("avx2"))) bool scan_avx2(const Prefilter& f,
                                               const unsigned char* p,
                                               size_t n) {
  unsigned char key, other;
  key_bytes(f, &key, &other);
  const __m256i want = _mm256_set1_epi8(static_cast<char>(key));
  const __m256i want_other = _mm256_set1_epi8(static_cast<char>(other));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    unsigned hits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(v, want), _mm256_cmpeq_epi8(v, want_other))));
    for (; hits != 0; hits &= hits - 1)
      if (literal_around(f, p, n, i + __builtin_ctz(hits))) return true;
  }
  return scan_sse2_from(f, p, n, i);
}

#endif

using Scan = bool (*)(const Prefilter&, const unsigned char*, size_t);

// Chosen once, when the program starts.
Scan chosen_scan() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? scan_avx2 : scan_sse2;
#else
  return scan_plain;
#endif
}

const Scan scan_ = chosen_scan();

}  // namespace

Prefilter make_prefilter(const unsigned char* code, int fold) {
  Prefilter best;
  best.fold = fold != 0;
  double best_rarity = 0;
  unsigned char piece[PATTERN_BYTES / 2];
  int length = 0;
  for (int at = 0; at < PATTERN_BYTES; at += item_size(code + at)) {
    unsigned char op = code[at];
    if (op == OP_CHAR && !breaks_literal(code[at + 1])) {
      piece[length++] = fold_if(code[at + 1], best.fold);
      continue;
    }
    consider(best, &best_rarity, piece, length, best.fold);
    length = 0;
    if (op == OP_END) break;
  }
  return best;
}

bool prefilter_may_match(const Prefilter& filter, const unsigned char* p,
                         size_t n) {
  return filter.empty() || scan_(filter, p, n);
}

bool prefilter_scan_supported(PrefilterScan scan) {
#if defined(__x86_64__)
  if (scan == PrefilterScan::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return scan == PrefilterScan::plain;
#endif
}

bool prefilter_may_match_by(PrefilterScan scan, const Prefilter& filter,
                            const unsigned char* p, size_t n) {
  if (filter.empty()) return true;
  switch (scan) {
#if defined(__x86_64__)
    case PrefilterScan::sse2:
      return scan_sse2(filter, p, n);
    case PrefilterScan::avx2:
      return scan_avx2(filter, p, n);
#endif
    default:
      return scan_plain(filter, p, n);
  }
}
