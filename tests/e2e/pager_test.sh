# ferl as the pager of other tools: git and grep piping colour into it, a
# text that fits one screen written and left there (-q1), the last page
# kept (-k1), default options from FERL, leaving the search prompt with
# Ctrl-C, and the byte count while a pipe is open.
source "$(dirname "$0")/lib.sh"

# styled_screen: the pane with its colours as escapes.
styled_screen() { tm capture-pane -p -e -t "$PANE"; }
styled_has() { styled_screen | grep -qF -- "$1"; }
ESC=$'\e'

# A repository of one commit, for git log.
git init -q "$WORK/repo"
printf 'x\n' > "$WORK/repo/file.txt"
git -C "$WORK/repo" add file.txt
git -C "$WORK/repo" -c user.name=Tester -c user.email=t@example.org \
  commit -q -m "the first commit"
printf 'alpha\nbeta x\ngamma\nx delta\n' > "$WORK/words.txt"
printf 'one\ntwo\nthree\n' > "$WORK/three.txt"
printf '\033[31mred\033[0m plain\n' > "$WORK/colour.txt"
seq 1 100 > "$WORK/nums.txt"

# git log through ferl as its pager: colours drawn, no escape on the page.
start_pane 25 80
type_text "cd $WORK/repo"
send Enter
run_line "GIT_PAGER=$FERL git -c color.ui=always log"
wait_for_row 0 "commit "
wait_until "the commit line in yellow" styled_has "${ESC}[33mcommit "
expect_screen_has "the first commit"
screen_has "←[" && fail "escape glyphs in git log"
send q
expect_exit 0

# git log -1 with -q1: written on the shell's screen and left there, the
# prompt right after; the screen is never taken.
start_pane 25 80
record_output
type_text "cd $WORK/repo"
send Enter
run_line "GIT_PAGER='$FERL -q1' git -c color.ui=always log -1"
expect_exit 0
wait_for "the first commit"
wait_until "the commit line in yellow" styled_has "${ESC}[33mcommit "
expect_screen_modes ""
expect_eq "no alternate screen with -q1" 0 "$(pane_flag alternate_on)"

# grep --color=always: the match in colour, its erase in line not shown.
start_pane 25 80
run_line "grep --color=always -n x $WORK/words.txt | $FERL"
wait_for_row 0 "2:beta x"
expect_row 1 "4:x delta"
screen_has "←[" && fail "escape glyphs in grep's output"
wait_until "the match in red" styled_has "${ESC}[1m${ESC}[31mx"
send q
expect_exit 0

# -q1 with three lines: they are on the screen after ferl, then the prompt.
start_pane 25 80
show_marker
run_ferl -q1 "$WORK/three.txt"
expect_exit 0
wait_for "three"
expect_eq "the lines, then the prompt" $'one\ntwo\nthree\n$' \
  "$(screen | grep -x -A3 one)"
expect_eq "no alternate screen with -q1" 0 "$(pane_flag alternate_on)"
# Longer than the page: viewed as ever.
run_ferl -q1 "$WORK/nums.txt"
wait_for_row 24 " ferl - "
expect_eq "a long text takes the screen" 1 "$(pane_flag alternate_on)"
send q
expect_exit 0

# -k1: the last page stays on the shell's screen after q.
start_pane 25 80
run_ferl -k1 "$WORK/nums.txt"
wait_for_row 24 " ferl - "
send Space
wait_for_row 0 "25"
send q
expect_exit 0
wait_for_row 23 "48"
expect_screen_has "25"
expect_eq "the shell's screen is back" 0 "$(pane_flag alternate_on)"

# Default options from FERL, before the command line's.
start_pane 25 80
run_line "FERL=-r0 $FERL $WORK/colour.txt"
wait_for_row 24 " ferl - "
expect_row 0 "←[31mred←[0m plain"
send q
expect_exit 0
run_line "FERL=-r0 $FERL -r1 $WORK/colour.txt"
wait_for_row 24 " ferl - "
expect_row 0 "red plain"
send q
expect_exit 0

# Ctrl-C and Ctrl-G leave the search prompt without a search; the text of
# the last search stays, so n repeats it.
printf 'one\ntwo\nthree\ntwo again\n' > "$WORK/search.txt"
start_pane 25 80
run_ferl "$WORK/search.txt"
wait_for_row 24 " ferl - "
type_text /two
send Enter
wait_for_row 0 "two"
type_text /thr
wait_for_row 24 " search for: >thr<"
send C-c
wait_for_row 24 " ferl - "
expect_row 0 "two"
type_text /on
send C-g
wait_for_row 24 " ferl - "
type_text n
wait_for_row 0 "two again"
send q
expect_exit 0

# While a pipe is open the status line counts the bytes so far; its lines
# once it has ended.
mkfifo "$WORK/fifo"
start_pane 25 80
run_ferl "$WORK/fifo"
wait_for_row 24 " ferl - ${WORK,,}/fifo line 1 (0 bytes)"
exec 7> "$WORK/fifo"
printf 'a\nb\n' >&7
wait_for_row 1 "b"
wait_for_row 24 " ferl - ${WORK,,}/fifo line 1 (4 bytes)"
exec 7>&-
wait_for_row 24 " ferl - ${WORK,,}/fifo line 1 of 3 "
send q
expect_exit 0

finish
