# Faults of live input found by hostile use of the real binary: F on a name
# removed and created again, a resize while following, standard input
# followed beside a file named stdin.
source "$(dirname "$0")/lib.sh"

start_pane 25 80
type_text "cd $WORK"
send Enter

# F on a name removed and created again: the old file stays open under no
# name, so its watch tells nothing of the new one; the name is looked at
# until it names a file again, which is then followed from its start.
seq 1 100 > "$WORK/log"
run_ferl log
wait_for_row 24 " ferl - log line 1 "
type_text F
wait_for_row 24 " following log: line 78 of 101"
rm "$WORK/log"
sleep 0.3
seq 1 5 | sed 's/^/new /' > "$WORK/log"
wait_for_row 24 " file replaced"
wait_for_row 0 "new 1"
printf 'new 6\n' >> "$WORK/log"
wait_for_row 5 "new 6"
send q
expect_exit 0

# A terminal made shorter while following keeps the end of the file on its
# bottom row.
seq 1 100 > "$WORK/log"
run_ferl log
wait_for_row 24 " ferl - log line 1 "
type_text F
wait_for_row 24 " following log: line 78 of 101"
resize 10
wait_for_row 9 " following log: line 93 of 101"
expect_row 7 "100"
resize 25
wait_for_row 24 " following log: line 78 of 101"
expect_row 22 "100"
send q
expect_exit 0

# Standard input followed while a file named stdin changes beside it.
seq 1 30 > "$WORK/input"
printf 'impostor\n' > "$WORK/stdin"
run_line "$FERL < input"
wait_for_row 24 " ferl - stdin line 1 "
type_text F
wait_for_row 24 " following stdin: line 8 of 31"
printf 'more\n' >> "$WORK/stdin"
printf '31\n' >> "$WORK/input"
wait_for_row 24 " following stdin: line 9 of 32"
expect_row 22 "31"
send q
expect_exit 0

# No temporary file for a pipe: the reason on the status row, exit status 1.
run_line "seq 1 10 | TMPDIR=$WORK/none $FERL"
wait_for_row 24 " can't open stdin: no temporary file: No such file or directory"
send q
expect_exit 1

# Too few descriptors for the terminal (for its copies curses reads and
# writes through, or for the terminfo file): said with the reason, exit
# status 1, the terminal's modes as they were (it was exit 0, nothing said).
# The sanitizers cannot open what they need either: their reports go to
# the screen, the leak check is off (curses keeps what a failed start
# took), and the vptr check, which cannot read the memory map, is quiet.
printf 'vptr_check:*\n' > "$WORK/ubsan.supp"
for limit in 7; do
  run_line "(ulimit -n $limit; ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=suppressions=$WORK/ubsan.supp exec $FERL input 2>&1)"
  expect_exit 1
  expect_screen_has "ferl: cannot start the terminal: Too many open files"
  expect_modes_kept
  type_text clear
  send Enter
  wait_until "the screen to clear" test "$(row 1)" = ""
done

finish
