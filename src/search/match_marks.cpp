// The matches shown on the page: the pattern of the last search that found
// a line, kept as byte code, and the bytes of a row it matches.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "search/search.h"

namespace {

struct ShownPattern {
  bool on = false;
  char text[SEARCH_TEXT_MAX + 1];
  unsigned char code[PATTERN_BYTES];
  int anchored;
  int utf8;
  int fold;
};

ShownPattern shown;

// Makes `code` the compiled pattern for the object's lifetime, then puts
// the pattern before it back: drawing leaves the search's pattern alone.
class PatternInPlace {
 public:
  PatternInPlace(const unsigned char* code, int anchored, int utf8)
      : anchored_(pattern_anchored), utf8_(pattern_utf8) {
    std::memcpy(saved_, compiled_pattern, PATTERN_BYTES);
    std::memcpy(compiled_pattern, code, PATTERN_BYTES);
    pattern_anchored = anchored;
    pattern_utf8 = utf8;
  }
  ~PatternInPlace() {
    std::memcpy(compiled_pattern, saved_, PATTERN_BYTES);
    pattern_anchored = anchored_;
    pattern_utf8 = utf8_;
  }
  PatternInPlace(const PatternInPlace&) = delete;
  PatternInPlace& operator=(const PatternInPlace&) = delete;

 private:
  unsigned char saved_[PATTERN_BYTES];
  int anchored_;
  int utf8_;
};

}  // namespace

void show_matches_of(const char* text, int fold) {
  shown.on = true;
  std::snprintf(shown.text, sizeof shown.text, "%s", text);
  std::memcpy(shown.code, compiled_pattern, PATTERN_BYTES);
  shown.anchored = pattern_anchored;
  shown.utf8 = pattern_utf8;
  shown.fold = fold;
}

int match_marks(const unsigned char* row, bool marks[MAX_ROW_BYTES]) {
  // Flags for every byte a row may be drawn from: its text, and its first
  // row_width bytes on the grid.
  std::fill(marks,
            marks + std::max(row_length(row), static_cast<int>(row_width)),
            false);
  // A new text ends the showing, even if the text comes back later.
  if (shown.on && std::strcmp(shown.text, search_text) != 0) shown.on = false;
  if (!shown.on) return 0;
  unsigned char text[MAX_ROW_BYTES + 1];
  int from[MAX_ROW_BYTES];
  row_search_text(row, text, from);
  // Empty matches advance by one, so a row of n bytes holds at most n + 1.
  MatchSpan spans[MAX_ROW_BYTES + 1];
  int count;
  {
    PatternInPlace pattern(shown.code, shown.anchored, shown.utf8);
    count = match_all(text, shown.fold, spans, MAX_ROW_BYTES + 1);
  }
  // Each byte of a match marks where the item showing it begins, which is
  // where the drawing looks.
  int marked = 0;
  for (int i = 0; i < count; i++)
    for (int k = spans[i].start; k < spans[i].end; k++)
      if (!marks[from[k]]) {
        marks[from[k]] = true;
        marked++;
      }
  return marked;
}
