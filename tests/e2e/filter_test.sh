# The line filter in a real terminal: &ERROR shows the lines grep finds,
# with their numbers as grep -n gives them, End the last of them, &!ERROR
# the others, & alone every line again; a file that grows under F shows
# its new matching lines.
source "$(dirname "$0")/lib.sh"

# 20000 lines, every 7th an ERROR, every 5th 150 characters long (two rows).
awk 'BEGIN { for (i = 1; i <= 20000; i++) {
  printf "%d %s", i, (i % 7 == 0 ? "ERROR" : "INFO")
  if (i % 5 == 0) for (k = 0; k < 150; k++) printf "x"
  printf "\n" } }' > "$WORK/log.txt"
errors=$(grep -c ERROR "$WORK/log.txt")
last=$(grep -n ERROR "$WORK/log.txt" | tail -1 | cut -d: -f1)

start_pane 25 80
type_text "cd $WORK"
send Enter

run_ferl log.txt
wait_for_row 0 "1 INFO"
type_text "&ERROR"
send Enter
wait_for_row 0 "7 ERROR"
wait_for_row 1 "14 ERROR"
type_text "="
wait_for_row 24 " line 7, byte "
send End
wait_for ", $errors of 20000 lines"
wait_for_row 23 "$last ERROR"
type_text "g"
wait_for_row 0 "7 ERROR"
type_text "&!ERROR"
send Enter
wait_for_row 0 "8 INFO"
type_text "g"
wait_for_row 0 "1 INFO"
wait_for_row 7 "8 INFO"
type_text "&"
send Enter
wait_for_row 7 "7 ERROR"

# F: lines added to the file come in at the bottom when they match.
type_text "&ERROR"
send Enter
wait_for_row 0 "7 ERROR"
type_text "F"
wait_for "following"
printf '20001 INFO\n20002 ERROR new\n' >> "$WORK/log.txt"
wait_for "20002 ERROR new"
expect_eq "INFO line not shown" "" "$(screen | grep -F '20001 INFO')"
type_text "q"
expect_exit 0

finish
