# The hex view in a real terminal: x opens it at the top line's offset, its
# keys move the dump, h shows its help, q and ESC go back to the text page.
source "$(dirname "$0")/lib.sh"

seq 1 1000 > "$WORK/nums.txt"
cd "$WORK" || exit 1

start_pane 25 80
show_marker

run_ferl nums.txt
wait_for_row 24 " ferl - nums.txt line 1 "
# Line 25 ("25") begins after 9 lines of 2 bytes and 15 of 3: 0x3f.
send Space
wait_for_row 24 " ferl - nums.txt line 25 "
type_text "x"
wait_for_row 24 " fer (hex mode) - nums.txt - 3893 bytes (0xf35) [0]"
expect_row 0 " 0000003f  32 35 0a 32 36 0a 32 37 0a 32 38 0a 32 39 0a 33  25"
expect_row 23 " 000001af  "

send Enter
wait_for_row 0 " 0000004f  "
type_text "1a0"
wait_for_row 24 " fer (hex mode) - nums.txt - 3893 bytes (0xf35) [1a0]"
expect_row 0 " 0000004f  "
type_text "g"
wait_for_row 0 " 000001a0  "
expect_row 24 " fer (hex mode) - nums.txt - 3893 bytes (0xf35) [0]"
send End
wait_for_row 0 " 00000dc0  "
expect_row 23 " 00000f30  31 30 30 30 0a    "
send PageUp
wait_for_row 0 " 00000c40  "
type_text "t"
wait_for_row 0 " 00000000  31 0a 32 0a"

type_text "h"
wait_for_row 24 " CR to continue"
expect_row 1 " ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02"
expect_row 2 "   hex mode commands:"
type_text "k"
wait_for_row 24 " fer (hex mode) - nums.txt - 3893 bytes (0xf35) [0]"
expect_row 0 " 00000000  31 0a 32 0a"

# q goes back to the text page as it was, with the count gone.
type_text "q"
wait_for_row 24 " ferl - nums.txt line 25 (3893 bytes) (I1L0) [0]"
expect_row 0 "25"
expect_row 23 "48"

# ESC in the hex view goes back too; it does not end the run.
type_text "5x"
wait_for_row 24 " fer (hex mode) - nums.txt - 3893 bytes (0xf35) [0]"
send Escape
wait_for_row 24 " ferl - nums.txt line 25 (3893 bytes) (I1L0) [0]"
expect_row 0 "25"
type_text "q"
expect_exit 0
wait_for "$MARKER"

finish
