# The text view in a real terminal: a page and its status line, moving,
# G on a larger file, standard input from a file and a pipe, q and ESC over
# two files, /dev/zero, and the user's screen given back.
source "$(dirname "$0")/lib.sh"

seq 1 1000 > "$WORK/nums.txt"
printf 'first file\n' > "$WORK/one.txt"
printf 'second file\n' > "$WORK/two.txt"

start_pane 25 80
show_marker
type_text "cd $WORK"
send Enter

run_ferl nums.txt
wait_for_row 24 " ferl - nums.txt line 1 (3893 bytes) (I1L0) [0]"
expect_row 0 "1"
expect_row 23 "24"
send Space
wait_for_row 24 " ferl - nums.txt line 25 (3893 bytes)"
expect_row 0 "25"
type_text "3j"
wait_for_row 24 " ferl - nums.txt line 28 "
type_text "12"
wait_for_row 24 " ferl - nums.txt line 28 (3893 bytes) (I1L0) [12]"
type_text "g"
wait_for_row 24 " ferl - nums.txt line 12 "
expect_row 0 "12"
send End
wait_for_row 24 " ferl - nums.txt line 978 of 1001 (98%) (I1L0) [0]"
expect_row 22 "1000"
type_text "50%"
wait_for_row 24 " ferl - nums.txt line 501 of 1001 (50%)"
send Up
wait_for_row 24 " ferl - nums.txt line 500 of 1001 (50%)"
send Home
wait_for_row 24 " ferl - nums.txt line 1 of 1001 (0%)"
type_text "h"
wait_for_row 24 " CR to continue"
expect_row 0 " ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02"
send Enter
wait_for_row 24 " ferl - nums.txt line 1 of 1001"
type_text "q"
expect_exit 0
expect_modes_kept
expect_screen_has "$MARKER"
expect_eq "user's screen back after q" 0 "$(pane_flag alternate_on)"

# q goes on with the next file, ESC stops the run.
run_ferl one.txt two.txt
wait_for_row 0 "first file"
type_text "q"
wait_for_row 0 "second file"
type_text "q"
expect_exit 0
run_ferl one.txt two.txt
wait_for_row 0 "first file"
send Escape
expect_exit 0
expect_screen_has "$MARKER"

# Standard input from a file, and from a pipe shown as it arrives.
run_line "$FERL < nums.txt"
wait_for_row 24 " ferl - stdin line 1 (3893 bytes)"
type_text "q"
expect_exit 0
# A pipe is shown as it arrives: End once all of it is there (its length
# on the status line) goes to its last line.
run_line "seq 1 200000 | $FERL"
wait_for_row 24 " ferl - stdin line 1 ($(seq 1 200000 | wc -c) bytes)"
expect_row 0 "1"
send End
wait_for_row 24 " ferl - stdin line 199978 of 200001 (100%) (I1L0) [0]"
expect_row 22 "200000"
type_text "q"
expect_exit 0

# /dev/zero has no end: End counts on, showing how far it has come, until
# Ctrl-Z abandons it and starts the file over at line 1 (without the abort
# the count never ends, so line 1 comes back only through it).
run_ferl /dev/zero
wait_for_row 24 " ferl - /dev/zero line 1 (0 bytes)"
send End
wait_for_row 24 " reading line "
send C-z
wait_for_row 24 " ferl - /dev/zero line 1 (0 bytes)"
type_text "q"
expect_exit 0

# A directory and a missing name: the message, then the next file; the
# run ends with status 1, as any that could not open a file named.
run_ferl "$WORK" missing.txt one.txt
wait_for_row 24 " can't open ${WORK,,}"
send Space
wait_for_row 24 " can't open missing.txt"
send Space
wait_for_row 0 "first file"
type_text "q"
expect_exit 1

finish
