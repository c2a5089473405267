# Live input: a pipe shown as it arrives while its writer waits, keys that
# work meanwhile, and F following a file that grows, is truncated and is
# replaced under its name; End after a file grew.
source "$(dirname "$0")/lib.sh"

# The writer of the pipe writes "line N" only once the gate file holds N,
# so each step of the test decides when the next line comes.
cat > "$WORK/writer.sh" <<'SH'
gate=$1
for n in 1 2 3; do
  until [ "$(cat "$gate" 2>/dev/null)" = "$n" ]; do sleep 0.02; done
  echo "line $n"
done
until [ "$(cat "$gate" 2>/dev/null)" = end ]; do sleep 0.02; done
SH
open_gate() { printf '%s' "$1" > "$WORK/gate"; }

start_pane 25 80
type_text "cd $WORK"
send Enter
open_gate 1
run_line "bash $WORK/writer.sh $WORK/gate | $FERL"
wait_for_row 0 "line 1"
# While the pipe is open, the status line counts the bytes so far.
wait_for_row 24 " ferl - stdin line 1 (7 bytes)"
# The writer waits at its gate: keys work on what has arrived.
type_text "j"
wait_for_row 24 " ferl - stdin line 2 (7 bytes)"
type_text "k"
wait_for_row 24 " ferl - stdin line 1 (7 bytes)"
open_gate 2
wait_for_row 1 "line 2"
wait_for_row 24 " ferl - stdin line 1 (14 bytes)"
# F on the pipe: the next line comes in at the bottom of the page.
type_text "F"
wait_for_row 24 " following stdin: line 1 of 3 (14 bytes)"
open_gate 3
wait_for_row 2 "line 3"
wait_for_row 24 " following stdin: line 1 of 4 (21 bytes)"
# q quits at once, the writer still waiting at its gate.
type_text "q"
# The shell's screen comes back at once: ferl waits for nothing more.
wait_for_row 0 "\$ cd $WORK"
expect_eq "alternate screen after q" 0 "$(pane_flag alternate_on)"
open_gate end
expect_exit 0

# F on a file: lines appended appear at the bottom; truncation starts over;
# a new file under the name (a rotation) is opened again.
seq 1 100 > "$WORK/log"
run_ferl "log"
wait_for_row 24 " ferl - log line 1 "
type_text "F"
wait_for_row 24 " following log: line 78 of 101 (292 bytes)"
printf '101\n102\n' >> "$WORK/log"
wait_for_row 22 "102"
wait_for_row 24 " following log: line 80 of 103"
printf 'fresh\n' > "$WORK/log"
wait_for_row 24 " file truncated"
wait_for_row 0 "fresh"
mv "$WORK/log" "$WORK/log.1"
printf 'rotated\n' > "$WORK/log"
wait_for_row 24 " file replaced"
wait_for_row 0 "rotated"
printf 'after\n' >> "$WORK/log"
wait_for_row 1 "after"
# Any key stops following.
type_text "k"
wait_for_row 24 " ferl - log line 1 of 3 "
type_text "q"
expect_exit 0

# End after the file grew lays out what was added.
seq 1 100 > "$WORK/grow"
run_ferl "grow"
wait_for_row 24 " ferl - grow line 1 "
send End
wait_for_row 24 " ferl - grow line 78 of 101 (77%)"
seq 101 150 >> "$WORK/grow"
send End
wait_for_row 24 " ferl - grow line 128 of 151 (85%)"
expect_row 22 "150"
type_text "q"
expect_exit 0

finish
