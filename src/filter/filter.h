// The line filter: a view of only the file lines that match a pattern (or
// only those that do not), each shown whole, in all its display lines.
//
// The file is filtered on demand, from its start, as far as a question
// needs: a page asks for the next few shown lines, End for all of them.
// What is kept is a count of the shown display lines of each block of 400
// (two bytes a block, with a running sum every 256 blocks), so any shown
// line can be found again by its place among them; which lines of a block
// are shown is worked out again from its rows when a page needs them, for
// a few blocks at a time. Blocks whose raw bytes the search's prefilter
// rules out are passed over without being laid out.
//
// A file line here is what the view shows as one: its display lines up to
// one that does not go on in the next (a line feed, or a form feed, ends
// it). Its rows are joined into one text, trailing spaces cut (an empty
// line is empty, so "^$" finds it, unlike a search of its row), and matched
// with the search's matcher, so "^" is the start of the file line and "$"
// its end. The text of a file line longer than FILTER_TEXT_BYTES is not
// held: past that it is streamed through the matcher as its rows come, with
// the same answer as for the whole.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t FILTER_TEXT_BYTES = size_t{1} << 20;
// Sets the bytes of a line's text held to be matched at once, for tests
// of long lines with smaller ones; 0 sets FILTER_TEXT_BYTES again.
void set_filter_text_bytes(size_t bytes);

// Sets the filter to `text` as typed after "&": "!rest" shows the lines
// that do not match rest. Empty text clears the filter. An ill-formed
// pattern rings the bell, clears the filter and gives false. Case folds as
// `fold` says, for as long as the filter stands.
bool set_filter(const char* text, int fold);
void clear_filter();
bool filter_on();
// The text as set, "!" included; empty when no filter is on.
const char* filter_text();

// The first shown display line at or after `line`, or -1 when there is
// none: the file was filtered to its end, or Ctrl-C stopped the filtering.
// May load blocks and throw LoadAbort (Ctrl-Z).
int64_t next_shown(int64_t line);
// The last shown display line at or before `line`, or -1.
int64_t previous_shown(int64_t line);
// Shown display lines before display line `line`: the place (from 0) of
// the first shown line at or after it. Filters up to `line`.
int64_t shown_before(int64_t line);
// The shown display line at place `place` (from 0), or -1 when fewer are
// shown (or Ctrl-C stopped the filtering first).
int64_t shown_line(int64_t place);
// The shown line `delta` shown lines from the shown line at or after
// `line`, kept within the first and the last shown line; `line` itself
// when nothing is shown.
int64_t shown_line_by(int64_t line, int64_t delta);
// The last shown line, the file filtered to its end (or as far as Ctrl-C
// let it come); -1 when nothing is shown.
int64_t last_shown();
// Filters the file to its end; false when Ctrl-C stopped it.
bool filter_to_end();
// A new command: filtering that Ctrl-C stopped may go on. Until then every
// question is answered from what was found.
void filter_go_on();

// How far the filter has come, for the status line.
struct FilterCounts {
  int64_t lines_shown;  // file lines shown so far
  int64_t lines_seen;   // file lines filtered so far
  int64_t rows_shown;   // display lines shown so far
  bool complete;        // the filter has reached the end of the file
  bool stopped;         // Ctrl-C stopped the last filtering
};
FilterCounts filter_counts();

// Reads a filter text on the status row (after "&") into `text`, of at
// most 80 bytes and a terminating 0.
void filter_prompt(char* text);

// Bytes the filter holds for what it has found: its counts, its cache and
// the text of a long file line (its read buffer of a few MB aside).
size_t filter_memory_bytes();
