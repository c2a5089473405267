// Characters for the matcher: UTF-8 sequences, case folding, word
// characters, class membership.
#include <algorithm>

#include "search/char_tables.h"
#include "search/pattern_code.h"

// Measures, folds and classifies the units the matcher compares. Folding and the word test
// binary-search tables that must stay sorted by their first unit, while fold_variants goes the
// other way, from a folded unit back to its sources. With `utf8` off only ASCII letters fold and
// only ASCII counts as word characters; units from RAW_UNIT up never do either. A byte that starts
// no valid sequence has length 1, so a walk over the code always advances.
int code_char_length(const unsigned char* p) {
  Unit ch;
  int n = p[0] >= 0x80 ? utf8_sequence_at(p, &ch) : 0;
  return n > 0 ? n : 1;
}

namespace {

// The run of FOLD_RUNS that holds `u`, or nullptr.
const FoldRun* fold_run_of(Unit u) {
  const FoldRun* end = FOLD_RUNS + std::size(FOLD_RUNS);
  const FoldRun* run = std::upper_bound(
      FOLD_RUNS, end, u, [](Unit v, const FoldRun& r) { return v < r.first; });
  if (run == FOLD_RUNS) return nullptr;
  --run;
  // The stride leaves gaps inside a run: from 0x100 with stride 2, 0x102 belongs and 0x101 does
  // not.
  if (u > run->last || (u - run->first) % run->stride != 0) return nullptr;
  return run;
}

}  // namespace

Unit fold_unit(Unit u, bool utf8) {
  if (u >= 'A' && u <= 'Z') return u + 32;
  if (!utf8 || u < 0x80 || u >= RAW_UNIT) return u;
  const FoldRun* run = fold_run_of(u);
  return run ? static_cast<Unit>(static_cast<int32_t>(u) + run->delta) : u;
}

bool word_unit(Unit u, bool utf8) {
  if (u < 0x80)
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           (u >= '0' && u <= '9') || u == '_';
  if (!utf8 || u >= RAW_UNIT) return false;
  const WordRange* end = WORD_RANGES + std::size(WORD_RANGES);
  const WordRange* range =
      std::upper_bound(WORD_RANGES, end, u,
                       [](Unit v, const WordRange& r) { return v < r.first; });
  return range != WORD_RANGES && u <= (range - 1)->last;
}

// Distinct units that fold as `u` does, itself first; those beyond `max` are dropped silently. 'K'
// without UTF-8 gives 'K' and 'k'.
int fold_variants(Unit u, bool utf8, Unit* out, int max) {
  Unit target = fold_unit(u, utf8);
  int n = 0;
  auto add = [&](Unit v) {
    if (n < max && std::find(out, out + n, v) == out + n) out[n++] = v;
  };
  add(u);
  add(target);
  if (target >= 'a' && target <= 'z') add(target - 32);
  if (!utf8) return n;
  for (const FoldRun& run : FOLD_RUNS)
    for (Unit v = run.first; v <= run.last; v += run.stride)
      if (static_cast<Unit>(static_cast<int32_t>(v) + run.delta) == target)
        add(v);
  return n;
}

// body[0] counts itself, so a value of 3 means two bytes of members.
bool class_has_unit(const unsigned char* body, Unit u, int fold, bool utf8) {
  if (fold) u = fold_unit(u, utf8);
  auto folded = [&](Unit v) { return fold ? fold_unit(v, utf8) : v; };
  const unsigned char* member = body + 1;
  const unsigned char* end = body + body[0];
  while (member < end) {
    int length;
    if (*member != RANGE_MARK) {
      Unit m = code_unit(member, utf8, &length);
      if (folded(m) == u) return true;
      member += length;
      continue;
    }
    // A range whose ends would lie past the body is no member.
    if (end - member < 3) return false;
    // A zero where the low end would be marks a named set, always three bytes long.
    if (member[1] == 0) {
      if (member[2] == CLASS_WORD && word_unit(u, utf8)) return true;
      if (member[2] == CLASS_SPACE && space_unit(u)) return true;
      member += 3;
      continue;
    }
    int low_length, high_length;
    Unit low = code_unit(member + 1, utf8, &low_length);
    if (member + 1 + low_length >= end) return false;
    Unit high = code_unit(member + 1 + low_length, utf8, &high_length);
    // The ends are folded like `u`, so under folding A-F accepts 'C' as 'a' <= 'c' <= 'f'.
    if (folded(low) <= u && u <= folded(high)) return true;
    member += 1 + low_length + high_length;
  }
  return false;
}
