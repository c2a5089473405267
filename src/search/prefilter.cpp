// The raw-byte prefilter: literals one of which every match holds, looked
// for in the file's bytes as the layout would carry them into a row.
//
// Between two neighbouring characters of a row the layout consumes nothing
// but CRs: a TAB stores spaces, LF and FF end the line, any other byte is
// stored. So a literal without TABs, CRs, LFs and FFs lies in a row only
// where its bytes lie in the file with at most CRs between them, a single
// space of it standing for a space or a TAB (a TAB can give one column).
// Runs of two spaces or more may come from one TAB and are never part of a
// literal. The converse does not hold (the bytes may be cut by a wrap at
// column 80, or follow a 0 byte that ends the row for the matcher), which
// only makes the prefilter say yes where no row matches.
//
// The literals come from the byte code: a part of the pattern that matches
// one of a few strings only (a run of characters, a small class, the
// alternatives of a group) gives those strings; a sequence joins the sets
// of its parts while they stay few, and the rarest set found anywhere in
// the pattern that every match must go through is kept.
#include "search/prefilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "present/present.h"
#include "search/pattern_code.h"
#include "search/search.h"
#include "state/state.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// How often each byte turns up in typical text, per 10000 bytes: a fixed
// guess, not a count over the viewed file. The scan looks for a literal's
// rarest byte, so that it meets few candidates. In UTF-8 text the lead
// bytes of sequences recur with every character of a script, the
// continuation bytes spread over 64 values.
constexpr std::array<uint16_t, 256> byte_frequency = [] {
  std::array<uint16_t, 256> f{};
  for (int b = 0; b < 256; b++) f[b] = b >= 0x20 && b < 0x7F ? 4 : 1;
  for (int b = 0x80; b < 0xC0; b++) f[b] = 3;
  for (int b = 0xC0; b < 256; b++) f[b] = 30;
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

// Log of the chance that the piece turns up at a given place: the lower,
// the rarer the piece, so longer pieces and rarer bytes both win.
double rarity(const std::string& piece, int fold) {
  double sum = 0;
  for (unsigned char b : piece) sum += std::log(frequency(b, fold) / 10000.0);
  return sum;
}

// The strings of a set, each as a row holds it.
using Strings = std::vector<std::string>;
constexpr size_t SET_MAX = PREFILTER_LITERALS;

// What a part of the pattern tells: the strings it matches, when they are
// few (`exact`), and a set one of which each of its matches holds.
struct Info {
  std::optional<Strings> exact;
  std::optional<Strings> required;
  // Of a sequence: every set its parts need, each on its own.
  std::vector<Strings> needed;
};

// The cost of looking for a set: the chance that any of it turns up.
double cost(const Strings& set, int fold) {
  double sum = 0;
  for (const std::string& s : set) sum += std::exp(rarity(s, fold)) + 1e-9;
  return sum;
}

// The part of `s` a literal can be: the rarest piece between runs of two
// or more spaces, empty when it holds nothing but spaces.
std::string literal_piece(const std::string& s, int fold) {
  std::string best;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find("  ", at);
    if (end == std::string::npos) end = s.size();
    std::string piece = s.substr(at, end - at);
    if (piece.find_first_not_of(' ') != std::string::npos &&
        (best.empty() || rarity(piece, fold) < rarity(best, fold)))
      best = piece;
    at = s.find_first_not_of(' ', end);
    if (at == std::string::npos) break;
  }
  if (best.size() > PREFILTER_LITERAL_BYTES)
    best.resize(PREFILTER_LITERAL_BYTES);
  while (!best.empty() && best.back() == ' ' && best.size() > 1 &&
         best[best.size() - 2] == ' ')
    best.pop_back();
  return best;
}

// The set of literals `exact` gives: none when a string of it cannot be
// one (empty, or spaces only).
std::optional<Strings> as_required(const Strings& exact, int fold) {
  Strings set;
  for (const std::string& s : exact) {
    std::string piece = literal_piece(s, fold);
    if (piece.empty()) return std::nullopt;
    if (std::find(set.begin(), set.end(), piece) == set.end())
      set.push_back(piece);
  }
  if (set.empty()) return std::nullopt;
  return set;
}

void keep_rarer(std::optional<Strings>& best, const std::optional<Strings>& s,
                int fold) {
  if (s && (!best || cost(*s, fold) < cost(*best, fold))) best = s;
}

// Every string of `a` followed by every one of `b`, when that stays few.
std::optional<Strings> product(const Strings& a, const Strings& b) {
  if (a.size() * b.size() > SET_MAX) return std::nullopt;
  Strings out;
  for (const std::string& x : a)
    for (const std::string& y : b) {
      if (x.size() + y.size() > 2 * PREFILTER_LITERAL_BYTES)
        return std::nullopt;
      if (std::find(out.begin(), out.end(), x + y) == out.end())
        out.push_back(x + y);
    }
  return out;
}

class Extractor {
 public:
  Extractor(const unsigned char* code, int fold, bool utf8)
      : code_(code), fold_(fold), utf8_(utf8) {}

  // The rarest set, and the next rarest of another part in *also.
  std::optional<Strings> run(std::optional<Strings>* also) {
    Info info = alternatives(0, alternatives_end(code_, 0, true));
    std::optional<Strings> best = info.required;
    if (info.exact) keep_rarer(best, as_required(*info.exact, fold_), fold_);
    for (const Strings& set : info.needed)
      if (best && set != *best &&
          (!*also || cost(set, fold_) < cost(**also, fold_)))
        *also = set;
    return best;
  }

 private:
  Info alternatives(int begin, int end) {
    std::vector<int> cuts;
    int depth = 0;
    for (int at = begin; at < end; at += item_size(code_ + at)) {
      unsigned char op = code_[at];
      if (depth == 0 && op == OP_ALT) cuts.push_back(at);
      if (op == OP_OPEN) depth++;
      if (op == OP_CLOSE || op == OP_CLOSE_MORE) depth--;
    }
    cuts.push_back(end);
    if (cuts.size() == 1) return sequence(begin, end);
    Info all{Strings{}, Strings{}, {}};
    int from = begin;
    for (int cut : cuts) {
      Info one = sequence(from, cut);
      from = cut + 1;
      if (all.exact && one.exact) {
        for (const std::string& s : *one.exact)
          if (std::find(all.exact->begin(), all.exact->end(), s) ==
              all.exact->end())
            all.exact->push_back(s);
        if (all.exact->size() > SET_MAX) all.exact.reset();
      } else {
        all.exact.reset();
      }
      std::optional<Strings> req = one.required;
      if (one.exact) keep_rarer(req, as_required(*one.exact, fold_), fold_);
      if (all.required && req) {
        for (const std::string& s : *req)
          if (std::find(all.required->begin(), all.required->end(), s) ==
              all.required->end())
            all.required->push_back(s);
        if (all.required->size() > SET_MAX) all.required.reset();
      } else {
        all.required.reset();
      }
    }
    return all;
  }

  Info sequence(int begin, int end) {
    std::optional<Strings> run = Strings{""};
    bool whole = true;  // every item so far joined into `run`
    std::optional<Strings> best;
    std::vector<Strings> needed;
    auto close_run = [&] {
      if (!run) return;
      std::optional<Strings> set = as_required(*run, fold_);
      keep_rarer(best, set, fold_);
      if (set) needed.push_back(*set);
    };
    for (int at = begin; at < end;) {
      int next;
      Info item = item_at(at, &next);
      at = next;
      keep_rarer(best, item.required, fold_);
      if (item.required) needed.push_back(*item.required);
      std::optional<Strings> joined;
      if (run && item.exact) joined = product(*run, *item.exact);
      if (joined) {
        run = joined;
        continue;
      }
      whole = false;
      close_run();
      run = item.exact ? item.exact : std::optional<Strings>(Strings{""});
    }
    close_run();
    Info info;
    if (whole) info.exact = run;
    info.required = best;
    info.needed = needed;
    return info;
  }

  // The strings one character matches: itself, or every character that
  // folds to the same when folding (A-Z only for the scan, which folds them
  // itself). None for a character no row holds.
  std::optional<Strings> character(const unsigned char* p) {
    int length;
    Unit u = code_unit(p, utf8_, &length);
    if (u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == 0)
      return std::nullopt;
    Unit variants[8];
    int n = fold_ ? fold_variants(u, utf8_, variants, 8) : 0;
    if (n == 0) variants[n++] = u;
    Strings set;
    for (int i = 0; i < n; i++) {
      std::string s;
      Unit v = variants[i];
      if (v < 0x80 || !utf8_) {
        s += static_cast<char>(fold_if(static_cast<unsigned char>(v), fold_));
      } else if (v >= RAW_UNIT) {
        s += static_cast<char>(v - RAW_UNIT);
      } else {
        char bytes[4];
        s.append(bytes, utf8_encode(static_cast<char32_t>(v), bytes));
      }
      if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
    }
    return set;
  }

  // A class of a few single characters: their strings.
  std::optional<Strings> small_class(const unsigned char* body) {
    Strings set;
    const unsigned char* member = body + 1;
    const unsigned char* end = body + body[0];
    while (member < end) {
      if (*member == RANGE_MARK) return std::nullopt;
      std::optional<Strings> one = character(member);
      if (!one) return std::nullopt;
      for (const std::string& s : *one)
        if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
      if (set.size() > 8) return std::nullopt;
      int length;
      code_unit(member, utf8_, &length);
      member += length;
    }
    return set;
  }

  Info item_at(int at, int* next) {
    unsigned char op = code_[at];
    *next = at + item_size(code_ + at);
    if (op == OP_OPEN) {
      int close = alternatives_end(code_, at + 1, false);
      *next = close + item_size(code_ + close);
      Info body = alternatives(at + 1, close);
      int m = code_[close + 1];
      int n = code_[close] == OP_CLOSE ? code_[close + 2] : -1;
      return repeated(body, m, n);
    }
    if (op == OP_EOL || op == OP_BOL || op == OP_WORD_EDGE ||
        op == OP_WORD_START || op == OP_WORD_END)
      return {Strings{""}, std::nullopt, {}};
    Info once;
    unsigned char plain = plain_of(op);
    if (plain == OP_CHAR) once.exact = character(code_ + at + 1);
    if (plain == OP_CLASS) once.exact = small_class(code_ + at + 1);
    if (op == plain) return once;
    return repeated(once, op >= OP_CHAR_PLUS ? 1 : 0, -1);
  }

  // A part repeated m to n times (n -1: no end).
  Info repeated(const Info& body, int m, int n) {
    Info info;
    if (m == 0) {
      if (n == 1 && body.exact) {
        info.exact = *body.exact;
        if (std::find(info.exact->begin(), info.exact->end(), "") ==
            info.exact->end())
          info.exact->push_back("");
      }
      if (n == 0) info.exact = Strings{""};
      return info;
    }
    info.required = body.required;
    if (body.exact) {
      keep_rarer(info.required, as_required(*body.exact, fold_), fold_);
      if (m == n) {
        std::optional<Strings> all = Strings{""};
        for (int i = 0; i < m && all; i++) all = product(*all, *body.exact);
        info.exact = all;
      }
    }
    return info;
  }

  const unsigned char* code_;
  int fold_;
  bool utf8_;
};

// Fills the prefilter's literals and keys from the set.
void set_literals(PrefilterSet& f, const Strings& set) {
  f.count = 0;
  for (const std::string& s : set) {
    PrefilterLiteral& lit = f.literal[f.count++];
    lit.length = static_cast<int>(s.size());
    std::memcpy(lit.bytes, s.data(), s.size());
    lit.key = -1;
    for (int i = 0; i < lit.length; i++) {
      if (lit.bytes[i] == ' ') continue;
      if (lit.key < 0 || frequency(lit.bytes[i], f.fold) <
                             frequency(lit.bytes[lit.key], f.fold))
        lit.key = i;
    }
    auto add_key = [&](unsigned char b) {
      if (std::find(f.keys, f.keys + f.key_count, b) == f.keys + f.key_count)
        f.keys[f.key_count++] = b;
    };
    unsigned char key = lit.bytes[lit.key];
    add_key(key);
    if (f.fold && key >= 'a' && key <= 'z') add_key(key - 32);
  }
}

// True when row byte `want` of a literal may stand where the file holds b.
bool same_byte(unsigned char b, unsigned char want, int fold) {
  if (want == ' ') return b == ' ' || b == '\t';
  return fold_if(b, fold) == want;
}

// True when the literal lies around `at`, which holds its key byte, with
// nothing but CRs between its bytes, all inside [p, p+n).
bool literal_around(const PrefilterLiteral& lit, int fold,
                    const unsigned char* p, size_t n, size_t at) {
  size_t i = at;
  for (int k = lit.key - 1; k >= 0; k--) {
    do {
      if (i == 0) return false;
    } while (p[--i] == '\r');
    if (!same_byte(p[i], lit.bytes[k], fold)) return false;
  }
  i = at;
  for (int k = lit.key + 1; k < lit.length; k++) {
    do {
      if (++i >= n) return false;
    } while (p[i] == '\r');
    if (!same_byte(p[i], lit.bytes[k], fold)) return false;
  }
  return true;
}

// True when a literal whose key byte is at `at` lies there.
bool candidate(const PrefilterSet& f, const unsigned char* p, size_t n,
               size_t at) {
  unsigned char b = fold_if(p[at], f.fold);
  for (int i = 0; i < f.count; i++) {
    const PrefilterLiteral& lit = f.literal[i];
    if (lit.bytes[lit.key] == b && literal_around(lit, f.fold, p, n, at))
      return true;
  }
  return false;
}

// The rule itself: at some byte a literal begins, and each next byte of it
// follows after nothing but CRs.
bool scan_plain(const PrefilterSet& f, const unsigned char* p, size_t n) {
  for (int l = 0; l < f.count; l++) {
    const PrefilterLiteral& lit = f.literal[l];
    for (size_t start = 0; start < n; start++) {
      size_t i = start;
      int k = 0;
      while (k < lit.length && i < n) {
        if (k > 0 && p[i] == '\r') {
          i++;
        } else if (same_byte(p[i], lit.bytes[k], f.fold)) {
          i++;
          k++;
        } else {
          break;
        }
      }
      if (k == lit.length) return true;
    }
  }
  return false;
}

// The candidates from `i` on, one byte at a time: the end of a vector scan.
bool scan_tail(const PrefilterSet& f, const unsigned char* p, size_t n,
               size_t i) {
  for (; i < n; i++)
    if (std::find(f.keys, f.keys + f.key_count, p[i]) != f.keys + f.key_count &&
        candidate(f, p, n, i))
      return true;
  return false;
}

#if defined(__x86_64__)

// The candidates from `i` on, sixteen bytes at a time.
bool scan_sse2_from(const PrefilterSet& f, const unsigned char* p, size_t n,
                    size_t i) {
  __m128i want[2 * PREFILTER_LITERALS];
  for (int k = 0; k < f.key_count; k++)
    want[k] = _mm_set1_epi8(static_cast<char>(f.keys[k]));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(v, want[0]);
    for (int k = 1; k < f.key_count; k++)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    for (; hits != 0; hits &= hits - 1)
      if (candidate(f, p, n, i + __builtin_ctz(hits))) return true;
  }
  return scan_tail(f, p, n, i);
}

bool scan_sse2(const PrefilterSet& f, const unsigned char* p, size_t n) {
  return scan_sse2_from(f, p, n, 0);
}

__attribute__((target("avx2"))) bool scan_avx2(const PrefilterSet& f,
                                               const unsigned char* p,
                                               size_t n) {
  __m256i want[2 * PREFILTER_LITERALS];
  for (int k = 0; k < f.key_count; k++)
    want[k] = _mm256_set1_epi8(static_cast<char>(f.keys[k]));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i hit = _mm256_cmpeq_epi8(v, want[0]);
    for (int k = 1; k < f.key_count; k++)
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, want[k]));
    unsigned hits = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    for (; hits != 0; hits &= hits - 1)
      if (candidate(f, p, n, i + __builtin_ctz(hits))) return true;
  }
  return scan_sse2_from(f, p, n, i);
}

#endif

using Scan = bool (*)(const PrefilterSet&, const unsigned char*, size_t);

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
  Prefilter f;
  f.fold = fold != 0;
  f.colour = colour_mode != 0;
  f.also.fold = f.fold;
  std::optional<Strings> also;
  std::optional<Strings> set =
      Extractor(code, f.fold, pattern_utf8 != 0).run(&also);
  if (!set || set->empty() || set->size() > SET_MAX) return f;
  set_literals(f, *set);
  if (also && !also->empty() && also->size() <= SET_MAX)
    set_literals(f.also, *also);
  return f;
}

std::vector<std::string> prefilter_literals(const Prefilter& filter,
                                            bool second) {
  const PrefilterSet& set = second ? filter.also : filter;
  std::vector<std::string> out;
  for (int i = 0; i < set.count; i++)
    out.emplace_back(reinterpret_cast<const char*>(set.literal[i].bytes),
                     set.literal[i].length);
  return out;
}

namespace {

// True when colours are drawn and the stretch holds what they are drawn
// from; then its characters shown are not its bytes.
bool colours_within(const Prefilter& filter, const unsigned char* p, size_t n) {
  return filter.colour && n > 0 &&
         (std::memchr(p, 0x1B, n) != nullptr ||
          std::memchr(p, '\b', n) != nullptr);
}

// True when the bytes hold a literal of the first set, and of the second
// when there is one.
bool sets_found(const Prefilter& filter, const unsigned char* p, size_t n) {
  return scan_(filter, p, n) &&
         (filter.also.count == 0 || scan_(filter.also, p, n));
}

}  // namespace

bool prefilter_may_match(const Prefilter& filter, const unsigned char* p,
                         size_t n) {
  return filter.empty() || colours_within(filter, p, n) ||
         sets_found(filter, p, n);
}

namespace {

// The text shown is made a piece of lines of about this many bytes at a
// time, so that the memory it takes stays small on any thread.
constexpr size_t SHOWN_PIECE = 4 << 10;
// A line longer than this is not made into text: it may hold anything.
constexpr size_t SHOWN_LINE_MAX = 16 << 10;

}  // namespace

bool prefilter_may_match_shown(const Prefilter& filter, const unsigned char* p,
                               size_t n) {
  if (filter.empty()) return true;
  thread_local std::vector<unsigned char> shown;
  for (size_t at = 0; at < n;) {
    // Up to the first line feed from SHOWN_PIECE bytes on: the text of
    // lines taken together is theirs one after the other.
    size_t end = n;
    if (n - at > SHOWN_PIECE) {
      const void* lf =
          std::memchr(p + at + SHOWN_PIECE - 1, '\n', n - at - SHOWN_PIECE + 1);
      if (lf)
        end =
            static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) + 1;
    }
    if (end - at > SHOWN_LINE_MAX) return true;
    shown.resize(end - at);
    size_t k = shown_search_text(p + at, end - at, shown.data());
    if (sets_found(filter, shown.data(), k)) return true;
    at = end;
  }
  return false;
}

bool prefilter_may_match_lines(const Prefilter& filter, const unsigned char* p,
                               size_t n) {
  if (filter.empty()) return true;
  if (colours_within(filter, p, n))
    // A row of bytes may cut an escape sequence.
    return !row_colour || prefilter_may_match_shown(filter, p, n);
  return sets_found(filter, p, n);
}

bool prefilter_scan_supported(PrefilterScan scan) {
#if defined(__x86_64__)
  if (scan == PrefilterScan::avx2) return __builtin_cpu_supports("avx2");
  return true;
#else
  return scan == PrefilterScan::plain;
#endif
}

namespace {

bool scan_by(PrefilterScan scan, const PrefilterSet& set,
             const unsigned char* p, size_t n) {
  switch (scan) {
#if defined(__x86_64__)
    case PrefilterScan::sse2:
      return scan_sse2(set, p, n);
    case PrefilterScan::avx2:
      return scan_avx2(set, p, n);
#endif
    default:
      return scan_plain(set, p, n);
  }
}

}  // namespace

bool prefilter_may_match_by(PrefilterScan scan, const Prefilter& filter,
                            const unsigned char* p, size_t n) {
  if (filter.empty() || colours_within(filter, p, n)) return true;
  return scan_by(scan, filter, p, n) &&
         (filter.also.count == 0 || scan_by(scan, filter.also, p, n));
}
