# Searching in a real terminal: /, n, N, 3n, ?, Ctrl-S, Ctrl-R, comma, the
# case switch, and a pattern that would take a plain backtracker hours.
source "$(dirname "$0")/lib.sh"

for i in $(seq 1 500); do
  if ((i % 50 == 0)); then echo "line $i Marker"; else echo "line $i"; fi
done > "$WORK/text.txt"

# search KEY TEXT: opens the prompt with KEY (/, ?, C-s, C-r), types TEXT
# and Enter, and waits until the status line replaces the prompt, which
# happens only once the search is over.
search() {
  send "$1"
  wait_for_row 24 " search for: ><"
  type_text "$2"
  wait_for_row 24 " search for: >$2<"
  send Enter
  wait_for_row 24 " ferl - "
}

start_pane 25 80
run_ferl "$WORK/text.txt"
wait_for_row 24 " ferl - "

type_text "/"
wait_for_row 24 " search for: ><"
type_text "marker"
wait_for_row 24 " search for: >marker<"
send Enter
wait_for_row 0 "line 50 Marker"
type_text "n"
wait_for_row 0 "line 100 Marker"
type_text "3n"
wait_for_row 0 "line 250 Marker"
type_text "N"
wait_for_row 0 "line 200 Marker"
type_text ","
wait_for_row 0 "line 150 Marker"
send C-s
wait_for_row 24 " search for: ><"
type_text "^line 4.0 "
send Enter
wait_for_row 0 "line 400 Marker"
search C-r "7 Mark"
expect_row 0 "line 400 Marker"  # no line matches: the view stays
type_text "?"
type_text "e 3[0-9]5\$"
send Enter
wait_for_row 0 "line 395"

# The case rule: i makes searches case sensitive, 1i insensitive again.
type_text "i"
wait_for "(I0L0)"
send Home
wait_for_row 0 "line 1"
search / marker
expect_eq "row 0 after a case-sensitive search" "line 1" "$(row 0)"
type_text "1i"
type_text "n"
wait_for_row 0 "line 50 Marker"
wait_for "(I1L0)"

# Eleven repeated wildcards against lines that never hold an x.
send Home
search / ".*.*.*.*.*.*.*.*.*.*.*x"
expect_eq "row 0 after a search that finds nothing" "line 1" "$(row 0)"
type_text "q"
expect_exit 0

finish
