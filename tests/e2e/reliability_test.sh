# Faults found by hostile use of the real binary: a terminal that grows
# between files, a FIFO without a writer, a closed standard output, signals
# from outside, TERM=dumb, resizes while a help screen or a prompt waits,
# an index file cut short by a signal or a file size limit, and /dev/zero.
source "$(dirname "$0")/lib.sh"

# in_work_pane [ROWS]: a fresh pane whose shell works in $WORK.
in_work_pane() {
  start_pane "${1:-25}" 80
  type_text "cd $WORK"
  send Enter
}

# temporaries: the index temporaries left in the work directory.
temporaries() { (cd "$WORK" && ls -- *.ind.* 2>/dev/null); }
has_temporaries() { [[ -n $(temporaries) ]]; }
# traced PID: a tracer has attached to PID.
traced() { grep -qE '^TracerPid:[[:space:]]*[1-9]' "/proc/$1/status"; }

seq 1 1000 > "$WORK/a.txt"
seq 1 500 > "$WORK/b.txt"
seq 1 100 > "$WORK/nums.txt"
mkfifo "$WORK/fifo"

# A terminal that grew while the first file was viewed: the next file
# takes the taller screen (the sanitizers watch the copy of the user's
# screen).
in_work_pane 10
run_ferl a.txt b.txt
wait_for_row 9 " ferl - a.txt line 1 "
resize 60
wait_for_row 59 " ferl - a.txt line 1 "
send q
wait_for_row 59 " ferl - b.txt line 1 "
expect_row 58 "59"
send q
expect_exit 0

# A FIFO without a writer: the screen is taken and every key works while
# no writer has come, a resize included; a writer that comes later is shown
# as it writes, without a key.
in_work_pane
run_ferl fifo
wait_for_row 24 " ferl - fifo line 1 (0 bytes)"
resize 30
wait_for_row 29 " ferl - fifo line 1 (0 bytes)"
send q
expect_exit 0
run_ferl fifo
wait_for_row 29 " ferl - fifo line 1 (0 bytes)"
printf 'from the writer\n' > "$WORK/fifo"
wait_for_row 0 "from the writer"
wait_for_row 29 " ferl - fifo line 1 of 2 "
send q
expect_exit 0

# The bell of an ill-formed pattern rings on the terminal, and ferl goes
# on. (With standard output a pipe there is no viewing: the text is passed
# on, so the bell never meets a closed pipe.)
in_work_pane
run_line "$FERL nums.txt"
wait_for_row 24 " ferl - nums.txt line 1 "
type_text "/["
send Enter
wait_for_row 24 " ferl - nums.txt line 2 "
send q
expect_exit 0
expect_modes_kept

# SIGQUIT from outside gives the screen back, as SIGTERM does.
start_pane 25 80
record_output
show_marker
run_ferl "$WORK/nums.txt"
wait_for_row 24 " ferl - "
signal_ferl QUIT
expect_exit 131
expect_screen_modes "1049h 1007h 1007l 1049l"
expect_eq "cursor shown after SIGQUIT" 1 "$(pane_flag cursor_flag)"
expect_screen_has "$MARKER"

# A terminal that cannot address the cursor is refused before the screen
# is taken.
in_work_pane
record_output
run_line "TERM=dumb $FERL nums.txt"
expect_exit 1
expect_screen_has "Terminal cannot address the cursor"
expect_screen_modes ""

# A resize while the help, a mark prompt or the search prompt waits redraws
# what is on screen at the new height. (Rows of bytes, -u0 -r0: the help
# counts the 50 buffers that rows of 80 bytes use.)
in_work_pane
run_ferl -u0 -r0 nums.txt
wait_for_row 24 " ferl - nums.txt line 1 "
type_text h
wait_for_row 24 " CR to continue"
resize 5
wait_for_row 4 " CR to continue"
resize 25
wait_for_row 23 " (using 50 buffers)"
expect_row 24 " CR to continue"
send Enter
wait_for_row 24 " ferl - nums.txt line 1 "
for prompt in "m:set mark > <" "':goto mark > <" "/ab:search for: >ab<"; do
  type_text "${prompt%%:*}"
  wait_for_row 24 " ${prompt#*:}"
  resize 5
  wait_for_row 4 " ${prompt#*:}"
  resize 25
  wait_for_row 23 "24"
  expect_row 24 " ${prompt#*:}"
  [[ $prompt == /* ]] && send Enter || type_text a
  wait_for_row 24 " ferl - nums.txt line 1 "
done
send q
expect_exit 0

# After SIGTSTP and fg, the first cursor key acts, and a size changed while
# stopped is followed at once.
run_ferl nums.txt
wait_for_row 24 " ferl - nums.txt line 1 "
signal_ferl TSTP
wait_for "Stopped"
resume_ferl
wait_for_row 24 " ferl - nums.txt line 1 "
send Down
wait_for_row 24 " ferl - nums.txt line 2 "
signal_ferl TSTP
wait_for "Stopped"
resize 30
resume_ferl
wait_for_row 29 " ferl - nums.txt line 2 "
expect_row 28 "30"
send q
expect_exit 0

# A signal while s writes the index file leaves no temporary file behind.
# strace holds back the fsync, so the signal surely comes while the
# temporary exists.
in_work_pane
if command -v strace > /dev/null; then
  run_ferl nums.txt
  wait_for_row 24 " ferl - nums.txt line 1 "
  ferl_pid=$(cat "$WORK/pid.$RUNS")
  strace -q -o /dev/null -p "$ferl_pid" -e trace=fsync \
    -e inject=fsync:delay_enter=1000000 &
  tracer=$!
  wait_until "strace to attach" traced "$ferl_pid"
  type_text s
  wait_until "the temporary index file" has_temporaries
  signal_ferl TERM
  expect_exit 143
  wait "$tracer"
  expect_eq "temporaries after SIGTERM" "" "$(temporaries)"
fi

# Past the file size limit s fails as any write does: the temporary goes,
# the old index stays, ferl goes on.
in_work_pane
run_ferl nums.txt
wait_for_row 24 " ferl - nums.txt line 1 "
type_text Gs
wait_for_row 24 " ferl - nums.txt line 78 of 101 "
send q
expect_exit 0
cp "$WORK/nums.ind" "$WORK/old.ind"
run_line "(ulimit -f 0; exec $FERL nums.txt)"
wait_for_row 24 " ferl - nums.txt line 1 "
type_text s
wait_for_row 24 " cannot open index file"
send Enter
wait_for_row 24 " ferl - nums.txt line 1 "
send q
expect_exit 0
expect_eq "temporaries after the size limit" "" "$(temporaries)"
expect_eq "old index kept" "$(cat "$WORK/old.ind")" "$(cat "$WORK/nums.ind")"

# The hex view of a device without a length shows its bytes from offset 0.
run_ferl /dev/zero
wait_for_row 24 " ferl - /dev/zero line 1 "
type_text x
wait_for_row 0 " 00000000  00 00 00 00"
send End
wait_for_row 24 " fer (hex mode) - /dev/zero - 0 bytes (0x0) [0]"
expect_row 0 " 00000000  00 00 00 00"
send q
wait_for_row 24 " ferl - /dev/zero line 1 "
send q
expect_exit 0

finish
