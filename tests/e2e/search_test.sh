# Searching in a real terminal: /, n, N, 3n, ?, Ctrl-S, Ctrl-R, comma, the
# case switch, a pattern that would take a plain backtracker hours, the
# matches in reverse video, and Ctrl-C stopping a search that never ends.
source "$(dirname "$0")/lib.sh"

for i in $(seq 1 500); do
  if ((i % 50 == 0)); then echo "line $i Marker"; else echo "line $i"; fi
done > "$WORK/text.txt"

# ask KEY TEXT: opens the prompt with KEY (/, ?, C-s, C-r) and types TEXT.
ask() {
  send "$1"
  wait_for_row 24 " search for: ><"
  type_text "$2"
  wait_for_row 24 " search for: >$2<"
}

# search KEY TEXT: asks, then Enter, and waits until the status line
# replaces the prompt, which happens only once the search is over.
search() {
  ask "$1" "$2"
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

# reversed_row N: row N with its stretches in reverse video in brackets,
# from the escapes tmux puts around them (7 on; 0, 27 or none off).
reversed_row() {
  local rest out= on=0 now code
  local escape=$'^([^\e]*)\e\\[([0-9;]*)m(.*)$'
  rest=$(tm capture-pane -p -e -t "$PANE" | sed -n "$(($1 + 1))p")
  while [[ $rest =~ $escape ]]; do
    out+=${BASH_REMATCH[1]}
    rest=${BASH_REMATCH[3]}
    now=$on
    for code in ${BASH_REMATCH[2]//;/ }; do
      case $code in 7) now=1 ;; 0 | 27) now=0 ;; esac
    done
    [[ -z ${BASH_REMATCH[2]} ]] && now=0
    ((now > on)) && out+="["
    ((now < on)) && out+="]"
    on=$now
  done
  out+=$rest
  ((on)) && out+="]"
  printf '%s\n' "$out"
}
row_looks() { [[ $(reversed_row "$1") == "$2" ]]; }

# Every match on the page is drawn in reverse video, just the span the
# pattern matched, on each page drawn after the search, until the search
# text changes: a search for a text no line holds leaves the view where it
# is, but no longer marked.
{
  printf '%s\n' plums "one apple, two apples" "crab apple, pineapple"
  for i in $(seq 4 39); do echo "pear $i"; done
  printf '%s\n' "Apple pie" applesauce
  for i in $(seq 42 60); do echo "pear $i"; done
} > "$WORK/fruit.txt"

start_pane 25 80
run_ferl "$WORK/fruit.txt"
wait_for_row 24 " ferl - "
# keys (a search when it begins with /) | row 0 | row 1, as they come to
# look; row 1 is waited for too, as it may be drawn a moment after row 0.
while IFS='|' read -r -u 3 keys top next; do
  if [[ $keys == /* ]]; then search / "${keys#/}"; else send "$keys"; fi
  wait_until "row 0 to come to '$top' after $keys" row_looks 0 "$top"
  wait_until "row 1 to come to '$next' after $keys" row_looks 1 "$next"
done 3<<'STEPS'
/ap+le|one [apple], two [apple]s|crab [apple], pine[apple]
Home|plums|one [apple], two [apple]s
n|one [apple], two [apple]s|crab [apple], pine[apple]
n|crab [apple], pine[apple]|pear 4
n|[Apple] pie|[apple]sauce
N|crab [apple], pine[apple]|pear 4
/kiwi|crab apple, pineapple|pear 4
/pie|Apple [pie]|applesauce
STEPS
type_text "q"
expect_exit 0

# The backslash operators, Greek letters of either case with UTF-8 on, and
# the text shown of a coloured line: each search finds its line, which
# comes to the top with its match marked.
{
  echo "first line"
  for i in $(seq 2 30); do echo "filler $i"; done
  echo "a WARN here"
  for i in $(seq 32 50); do echo "filler $i"; done
  printf '\316\244\316\277 \316\233\316\214\316\223\316\237\316\243 here\n'
  for i in $(seq 52 70); do echo "filler $i"; done
  printf 'DEBUG \033[1m[worker 3\033[0m\n'
  for i in $(seq 72 99); do echo "filler $i"; done
} > "$WORK/operators.txt"

start_pane 25 80
run_ferl -u1 -r1 -i1 "$WORK/operators.txt"
wait_for_row 24 " ferl - "
search / 'ERROR\|WA\(R\)\{1\}N\b'
wait_until "the alternative's line on top" row_looks 0 "a [WARN] here"
search / $'\316\273\317\214\316\263\316\277\317\202'
wait_until "the Greek word's line on top" row_looks 0 \
  $'\316\244\316\277 [\316\233\316\214\316\223\316\237\316\243] here'
search / 'G \[w'
wait_until "the coloured line on top" row_looks 0 "DEBU[G [w]orker 3"
type_text "q"
expect_exit 0

# Ctrl-C stops a search where it is, on the first page and further down.
# /dev/zero never ends and holds no x, so the search would go on for ever;
# its progress shows from a fifth of a second on.
start_pane 25 80
run_ferl /dev/zero
wait_for_row 24 " ferl - /dev/zero line 1 ("
for line in 1 25; do
  if ((line > 1)); then
    send Space
    wait_for_row 24 " ferl - /dev/zero line $line ("
  fi
  ask / x
  send Enter
  wait_for_row 24 " searching line "
  send C-c
  wait_for_row 24 " ferl - /dev/zero line $line ("
done
kill -0 "$(cat "$WORK/pid.$RUNS")" 2>/dev/null || fail "ferl ended at Ctrl-C"
type_text "q"
expect_exit 0

finish
