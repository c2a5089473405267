# Chop mode with rows in cells at 60x20: lines of Greek and of Chinese are
# cut at 60 cells with '>' in the last cell and scroll by columns (Right
# half the width, a count that many); a wide character cut by the left
# edge is a blank; a coloured line keeps its colour scrolled past the
# sequence that set it; a match in a scrolled row stands out on its cells.
source "$(dirname "$0")/lib.sh"

greek=αβγδεζηθικ  # 10 letters, 20 bytes
reps() { local out="" i; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
line1="1:$(reps "$greek" 15)"  # 152 cells
{
  printf '%s\n' "$line1"
  reps 中 100  # 200 cells
  printf '\n\033[32m%s\033[0m tail\n' "$(reps green 20)"
  printf '4:%s\n' "$(reps "$greek" 15)"
} > "$WORK/text.txt"

start_pane 20 60
type_text "cd $WORK"
send Enter
run_ferl -c1 text.txt
wait_for_row 19 " ferl - text.txt line 1 "
expect_eq "Greek cut at 60 cells" "${line1:0:59}>" "$(row 0)"
expect_eq "Chinese cut at 60 cells" "$(reps 中 29) >" "$(row 1)"
# Right: 30 columns on.
send Right
wait_for_row 0 "${line1:30:59}>"
expect_eq "Chinese from column 30" "$(reps 中 29) >" "$(row 1)"
# One more: the character in columns 30-31 is cut, a blank.
type_text 1
send Right
wait_for_row 0 "${line1:31:59}>"
expect_eq "a cut character is a blank" " $(reps 中 29)>" "$(row 1)"
# 70 more, to column 101: the Greek line's last 51 letters, the colour of
# the green line from before the left edge.
type_text 70
send Right
wait_for_row 0 "${line1:101}"
expect_eq "the end of the Greek line" "${line1:101}" "$(row 0 | sed 's/ *$//')"
expect_eq "Chinese from column 101" " $(reps 中 29)>" "$(row 1)"
green=$(reps green 20)
expect_eq "the green line from column 101" "tail" "$(row 2 | sed 's/ *$//')"
send Left
wait_for_row 0 "${line1:71:59}>"
expect_eq "the green line from column 71" "${green:71} tail" \
  "$(row 2 | sed 's/ *$//')"
coloured=$(tm capture-pane -e -p -t "$PANE" | sed -n 3p)
[[ $coloured == $'\e[32m'"${green:71}"* ]] ||
  fail "the scrolled green line keeps its colour: $(printf %q "$coloured")"
# A search finds the second Greek line and marks its matches in the
# scrolled row, the first 8 cells on; the one cut by the right edge not.
type_text "/θικαβγ"
send Enter
wait_for_row 19 " ferl - text.txt line 4 of 5 "
expect_eq "the found line on top" "${line1:71:59}>" "$(row 0)"
marked=$(tm capture-pane -e -p -t "$PANE" | sed -n 1p | sed 's/\x1b\[[0-9;]*m/|/g;s/||*/|/g')
expect_eq "the matches stand out" \
  "${line1:71:8}$(reps "|θικαβγ|δεζη" 5)θ>" "$marked"
type_text q
expect_exit 0

finish
