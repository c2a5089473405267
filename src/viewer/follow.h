// Live input: a pipe shown as it arrives, and a file followed as it grows.
#pragma once

#include <cstdint>

// Waits for the next command key. While a pipe is still being copied, or
// the input is followed, what arrives meanwhile is taken in and the page
// drawn again; otherwise it is a plain key read.
int wait_for_command_key();
// The F key: goes to the end and stays there as the input grows.
void start_following();
// Ends following (any key does), and the watch of the file with it.
void stop_following();
// A copy of a pipe that could not take more is told once on the status
// row; following stops with it, since nothing more will come.
void note_input_failure();
// Before End: a file that grew since its end was met is laid out on into
// what was added.
void take_growth();

// Before a jump: a file that is shorter than when it was last looked at
// has what the table knew past its new end forgotten, and its end found.
void take_shrink();

// What became of a followed file since it was last looked at.
enum class InputChange { kNone, kGrew, kShrank, kReplaced };
// From the length known, the size of the open file now, and whether its
// name now names another file (rotated).
InputChange classify_change(int64_t known_length, int64_t size_now,
                            bool name_replaced);
// Acts on `change`: lays out what was added; starts over at line 0 of what
// a shrunk file holds; opens a replaced name again. Leaves a notice on the
// status row for the last two.
void apply_change(InputChange change);
