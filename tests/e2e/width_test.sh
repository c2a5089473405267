# Rows as wide as the terminal: at 200x50 a long line fills the row and the
# status line its width; at 60x20 lines wrap at 60; a resize lays the page
# out again with the top row's first byte on the top row.
source "$(dirname "$0")/lib.sh"

# 300 lines "<n>:" and 150 letters of the line's own: 1 row at 200
# columns, 3 at 60.
awk 'BEGIN { for (i = 1; i <= 300; i++) {
  printf "%d:", i
  for (k = 0; k < 150; k++) printf "%c", 97 + (i + k) % 26
  printf "\n" } }' > "$WORK/long.txt"
line() { sed -n "$1p" "$WORK/long.txt"; }

start_pane 50 200
type_text "cd $WORK"
send Enter
run_ferl long.txt
wait_for_row 49 " ferl - long.txt line 1 "
expect_row 0 "$(line 1)"
expect_row 48 "$(line 49)"
type_text "100g"
wait_for_row 0 "$(line 100)"

# Narrower: line 100 stays on top, cut into rows of 60.
resize 20 60
wait_until "rows of 60" row_begins 1 "$(line 100 | cut -c61-120)"
expect_row 0 "$(line 100 | cut -c1-60)"
expect_eq "row of 60" 60 "$(row 0 | wc -L)"
wait_for_row 19 " ferl - long.txt line 298 "
send Down
wait_for_row 0 "$(line 100 | cut -c61-120)"

# Wider again: the top row's first byte (the 61st of line 100) lies in
# line 100's one row.
resize 50 200
wait_for_row 0 "$(line 100)"
wait_for_row 49 " ferl - long.txt line 100 "
type_text "q"
expect_exit 0

# Started at 60x20.
start_pane 20 60
type_text "cd $WORK"
send Enter
run_ferl long.txt
wait_for_row 19 " ferl - long.txt line 1 "
expect_row 0 "$(line 1 | cut -c1-60)"
expect_row 3 "$(line 2 | cut -c1-60)"
send End
wait_for_row 19 " ferl - long.txt line 883 of 901 "
type_text "q"
expect_exit 0

# Chopped: one line a row, cut at 60 with '>' in the last cell; Right
# scrolls half the width, 10 Right ten columns more, Left back; C wraps
# them again with the top line on top.
run_ferl -c1 long.txt
wait_for_row 19 " ferl - long.txt line 1 "
expect_row 0 "$(line 1 | cut -c1-59)>"
expect_row 1 "$(line 2 | cut -c1-59)>"
send Right
wait_for_row 0 "$(line 1 | cut -c31-89)>"
type_text "10"
send Right
wait_for_row 0 "$(line 1 | cut -c41-99)>"
send Left
wait_for_row 0 "$(line 1 | cut -c11-69)>"
type_text "100g"
wait_for_row 0 "$(line 100 | cut -c11-69)>"
send End
wait_for_row 19 " ferl - long.txt line 283 of 301 "
type_text "100gC"
wait_for_row 0 "$(line 100 | cut -c1-60)"
expect_row 1 "$(line 100 | cut -c61-120)"
type_text "q"
expect_exit 0

# A file of 9 MB: a resize shows the page at once, its lines not counted;
# Up past the top row's file line counts them. Lines of 90 bytes (91 with
# the line feed) take two rows at 80 columns, one at 120.
awk 'BEGIN { for (i = 1; i <= 100000; i++) {
  printf "%d:", i
  for (k = 0; k < 84; k++) printf "y"
  printf "\n" } }' > "$WORK/big.txt"
start_pane 25 80
type_text "cd $WORK"
send Enter
run_ferl big.txt
wait_for_row 24 " ferl - big.txt line 1 "
type_text "179999g"
wait_until "line 90000 on top" row_begins 0 "90000:"
resize 25 120
wait_for_row 24 " ferl - big.txt line not counted yet, byte 8178803 of 9088895 (89%) "
expect_row 0 "$(sed -n 90000p "$WORK/big.txt")"
send Up
wait_until "line 89999 on top" row_begins 0 "89999:"
wait_for_row 24 " ferl - big.txt line 89999 "
type_text "q"
expect_exit 0

finish
