// A test on the file's raw bytes that rules out stretches where no display
// line can match the compiled pattern, before any line is laid out.
#pragma once

#include <cstddef>

#include "search/search.h"

// A literal that every match holds: a run of single-byte items of the
// pattern, cut at the bytes no row can hold in that place (a space may
// stand for a tab; CR, TAB, LF and FF never reach a row). Empty when the
// pattern has none, and then it rules nothing out.
struct Prefilter {
  unsigned char literal[PATTERN_BYTES / 2];  // folded (A-Z to a-z) if `fold`
  int length = 0;
  int fold = 0;
  int key = 0;  // index in `literal` of the byte the scan looks for
  bool empty() const { return length == 0; }
};

// The prefilter of the byte code at `code` (a whole pattern, OP_END last)
// for searches that fold case or not.
Prefilter make_prefilter(const unsigned char* code, int fold);
// False only when no row laid out from bytes [p, p+n) can match the
// pattern: the literal does not occur there, not even with CRs between its
// bytes (the layout drops them). True for an empty prefilter.
bool prefilter_may_match(const Prefilter& filter, const unsigned char* p,
                         size_t n);

// The ways of scanning, for tests that hold the vector ones to the plain
// one, which states the rule.
enum class PrefilterScan { plain, sse2, avx2 };
// True when this machine can run `scan`.
bool prefilter_scan_supported(PrefilterScan scan);
// prefilter_may_match by one particular scan, which must be supported.
bool prefilter_may_match_by(PrefilterScan scan, const Prefilter& filter,
                            const unsigned char* p, size_t n);
