# File lines as grep -n numbers them, in a real terminal: +N on the command
# line and <n>L reach the line grep -n names in a file whose long lines
# wrap, = tells where the page is, and Ctrl-C during End keeps the page.
source "$(dirname "$0")/lib.sh"

# 5000 lines, every third one 200 characters long (three rows each).
awk 'BEGIN { for (i = 1; i <= 5000; i++) {
  printf "%d:", i
  if (i % 3 == 0) for (k = 0; k < 200; k++) printf "w"
  if (i == 3777) printf " needle"
  printf "\n" } }' > "$WORK/wrapped.txt"
needle=$(grep -n needle "$WORK/wrapped.txt" | cut -d: -f1)

start_pane 25 80
type_text "cd $WORK"
send Enter

run_ferl "+$needle" wrapped.txt
wait_for_row 0 "$needle:www"
type_text "="
wait_for_row 24 " line $needle, byte "
type_text "1L"
wait_for_row 0 "1:"
type_text "${needle}L"
wait_for_row 0 "$needle:www"
type_text "2L"
wait_for_row 0 "2:"
type_text "q"
expect_exit 0

# A name that begins with + is given as ./+name.
cp "$WORK/wrapped.txt" "$WORK/+plus.txt"
run_ferl "./+plus.txt"
wait_for_row 0 "1:"
type_text "q"
expect_exit 0
run_ferl "+plus.txt"
expect_exit 2

finish
