# Rows filled in cells at 200x50: Greek and Chinese text and a coloured
# git log fill rows of 200 cells (escape sequences take none), and a tab
# after a character of two bytes lands on cell 8.
source "$(dirname "$0")/lib.sh"

greek=αβγδεζηθικ  # 10 letters, 20 bytes
reps() { local out="" i; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
{
  reps "$greek" 45
  printf '\n'
  reps 中 150
  printf '\n\303\251\tx\n'
} > "$WORK/text.txt"

start_pane 50 200
type_text "cd $WORK"
send Enter
run_ferl text.txt
wait_for_row 49 " ferl - text.txt line 1 "
expect_row 0 "$(reps "$greek" 20)"
expect_row 1 "$(reps "$greek" 20)"
expect_eq "third row of Greek" "$(reps "$greek" 5)" "$(row 2 | sed 's/ *$//')"
expect_eq "a row of 100 wide characters" "$(reps 中 100)" "$(row 3)"
expect_eq "the rest of them" "$(reps 中 50)" "$(row 4 | sed 's/ *$//')"
expect_eq "tab after é" "é       x" "$(row 5 | sed 's/ *$//')"
type_text q
expect_exit 0

# A coloured log: the hash in yellow, then a subject of 240 characters; the
# escape sequences take no cells, so the first row holds the hash, a space
# and 192 characters of it.
if command -v git > /dev/null; then
  subject=$(for i in $(seq 1 30); do printf 'word%03d ' "$i"; done)
  git -C "$WORK" init -q repo
  git -C "$WORK/repo" -c user.name=t -c user.email=t@example.org \
    commit -q --allow-empty -m "$subject"
  git -C "$WORK/repo" log --color=always --format='%C(yellow)%h%Creset %s' \
    > "$WORK/log.txt"
  hash=$(git -C "$WORK/repo" log --format=%h)
  run_ferl log.txt
  wait_for_row 49 " ferl - log.txt line 1 "
  expect_eq "row 0 fills 200 cells" "$hash ${subject:0:191}" "$(row 0)"
  expect_row 1 "word025 word026"
  type_text q
  expect_exit 0
fi

finish
