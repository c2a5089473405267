// A test on the file's raw bytes that rules out stretches where no display
// line can match the compiled pattern, before any line is laid out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "search/search.h"

inline constexpr int PREFILTER_LITERALS = 16;
inline constexpr int PREFILTER_LITERAL_BYTES = PATTERN_BYTES / 2;

// A literal as a row holds it (A-Z folded to a-z when the prefilter folds),
// where a space stands for a space or a tab of the file.
struct PrefilterLiteral {
  unsigned char bytes[PREFILTER_LITERAL_BYTES];
  int length = 0;
  int key = 0;  // index of the byte the scan looks for: never a space
};

// Literals of which every match holds one, with the bytes the scan looks
// for: the literals' keys, both cases when folding.
struct PrefilterSet {
  PrefilterLiteral literal[PREFILTER_LITERALS];
  int count = 0;
  int fold = 0;
  unsigned char keys[2 * PREFILTER_LITERALS];
  int key_count = 0;
};

// What the raw bytes must hold for a match: one of the literals of a set
// taken from the pattern's runs of characters and its alternatives, the
// rarest set there is by a table of how often bytes turn up in typical
// text, and one of a second set too when the pattern has another part that
// every match goes through (the next rarest). Empty when the pattern has
// none, and then it rules nothing out.
struct Prefilter : PrefilterSet {
  PrefilterSet also;
  // Colours are drawn: escape sequences and overstrike may stand between
  // the characters shown, so a stretch holding an ESC or a BS is let
  // through whole.
  bool colour = false;
  bool empty() const { return count == 0; }
};

// The prefilter of the byte code at `code` (a whole pattern, OP_END last)
// for searches that fold case or not.
Prefilter make_prefilter(const unsigned char* code, int fold);
// The literals of a prefilter's first set (`second`: of the other) as
// text, for tests: each as a row holds it.
std::vector<std::string> prefilter_literals(const Prefilter& filter,
                                            bool second = false);
// False only when no row laid out from bytes [p, p+n) can match the
// pattern: no literal occurs there, not even with CRs between its bytes
// (the layout drops them). True for an empty prefilter.
bool prefilter_may_match(const Prefilter& filter, const unsigned char* p,
                         size_t n);
// The same over whole lines of the file. In rows of cells with colours
// drawn, a stretch that holds an ESC or a BS is scanned in the text it
// shows (escape sequences and overstrikes taken out, as the rows' search
// text takes them), since no row cuts an escape item or an overstrike.
bool prefilter_may_match_lines(const Prefilter& filter, const unsigned char* p,
                               size_t n);
// prefilter_may_match over the text that the whole lines [p, p + n) show
// (shown_search_text), made a few kB of lines at a time; a line of more
// than 16 kB may hold anything.
bool prefilter_may_match_shown(const Prefilter& filter, const unsigned char* p,
                               size_t n);

// The ways of scanning, for tests that hold the vector ones to the plain
// one, which states the rule.
enum class PrefilterScan { plain, sse2, avx2 };
// True when this machine can run `scan`.
bool prefilter_scan_supported(PrefilterScan scan);
// prefilter_may_match by one particular scan, which must be supported.
bool prefilter_may_match_by(PrefilterScan scan, const Prefilter& filter,
                            const unsigned char* p, size_t n);
