# The index file in a real terminal: End then s writes FILE.ind; the next
# viewing knows the end and the marks at once.
source "$(dirname "$0")/lib.sh"

seq 1 100000 > "$WORK/big.txt"

start_pane 25 80
run_ferl "$WORK/big.txt"
wait_for_row 24 " ferl - "
send End
wait_for "line 99978 of 100001 (100%)"
type_text "500g"
type_text "m"
type_text "a"
type_text "s"
wait_for_row 0 "500"
type_text "q"
expect_exit 0
expect_eq "index file written" "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02" \
  "$(head -n 1 "$WORK/big.ind")"
expect_eq "last line saved" "100000" "$(tail -n 2 "$WORK/big.ind" | head -n 1)"

run_ferl "$WORK/big.txt"
wait_for_row 24 " ferl - ${WORK,,}/big.txt line 1 of 100001 (0%)"
type_text "'a"
wait_for_row 0 "500"
send End
wait_for "line 99978 of 100001 (100%)"
expect_row 22 "100000"
type_text "q"
expect_exit 0

# A touched file no longer matches its index: the end is unknown again.
touch -d '2001-02-03 04:05:06' "$WORK/big.txt"
run_ferl "$WORK/big.txt"
wait_for_row 24 " ferl - "
expect_screen_has "line 1 (588895 bytes)"
type_text "q"
expect_exit 0

finish
