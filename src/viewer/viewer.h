// Viewing one file: the page, the status line, the command keys and help.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

inline constexpr int32_t COUNT_PREFIX_MAX = 200000000;

// State of the running viewing; reset by view_file for each file.
struct Viewing {
  int64_t top_line;        // display line on screen row 0
  int32_t count_prefix;    // count typed ahead of a command; 0: none
  int quit_code;           // 0 viewing, 1 after q, 2 after ESC
  const char* name;        // the name as view_file received it, to open
  std::string shown_name;  // the name as shown: lower-cased
  char display_name[33];   // its first 32 characters, for the status line
  int64_t file_length;  // bytes when last looked at (what has arrived, pipes)
  int opened_fd;        // the descriptor opened for the name, or -1
  bool following;       // F: staying at the end as the input grows
  std::string notice;   // shown instead of the status line until a key
  bool failure_told;    // the notice of a copy that failed has been shown
};
extern Viewing viewing;
// The file line (1-based) the next file's viewing begins at: +N on the
// command line; 0 or 1 for its first line. view_file takes it once.
extern int64_t start_file_line;

// The command the next file viewed starts with: "G" (its end), "/text"
// (the first line that matches), "F" (follow); empty for none. The
// viewing takes it and empties it.
extern std::string start_command;
// Names of the run that could not be opened (the run then ends with exit
// status 1).
extern int files_not_opened;

// Views `name` ("stdin": standard input). 0 after q, 1 after ESC.
int view_file(const char* name);
// Draws display line `line` on screen row `row`; blanks rows past the end.
void draw_row(int row, int64_t line);
// Draws the text rows from line `top` on.
void draw_page(int64_t top);
// Once the text of a compressed input has all arrived: shows where a
// damaged stream broke, or reads the index file now that the text is known.
void note_input_end();
// The status line on status_row, in one of its two formats.
void draw_status_line();
// Acts on one reduced key: a character, or a whole KeyCode without one.
void dispatch_key(int key);
// The last page at the top, the end of the file found first.
void go_to_bottom();
// Lays the page out again after `change` (of the width, or of chop mode),
// which resets the line store: the byte that began the top row is on the
// top row again, and each mark points at the line that holds the byte its
// line began with. In a large file the rows before are not counted: display
// lines are numbered from the top row's file line (anchor_line_store)
// until a command needs them numbered from the start of the file; the
// filtered view and following count them at once. Ctrl-C while the rows
// before are counted leaves the page at the first line.
void lay_out_again(const std::function<void()>& change);
// Display lines numbered from the start of the file again, when a change
// of layout left them numbered from an anchor: counts the lines before it
// (Ctrl-C or Ctrl-Z stop the count as they stop a load, LoadAbort, with
// the page and the anchor as they were) and moves the page's line numbers
// with them.
void number_lines_from_start();
// The help screen; returns after one key.
void show_help();
