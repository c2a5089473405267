# A pipe copied into the temporary file: held back while the view does not
# read it, read on by End, and a copy the file cannot take told on the
# status row.
source "$(dirname "$0")/lib.sh"

mkdir "$WORK/spool"

# spool_line LIMIT_KB WRITER: runs WRITER | ferl with a file size limit of
# LIMIT_KB kilobytes on ferl, its temporary file in $WORK/spool; the pid
# lands in $WORK/pid.N as run_ferl does.
spool_line() {
  RUNS=$((RUNS + 1))
  type_text "RUN=$RUNS; $2 | (ulimit -f $1; TMPDIR=$WORK/spool exec sh -c 'echo \$\$ > $WORK/pid.$RUNS; exec \"\$0\"' $FERL)"
  send Enter
  wait_until "ferl to start" test -s "$WORK/pid.$RUNS"
}

# spool_size: bytes of the last ferl's temporary file.
spool_size() {
  local fd pid
  pid=$(cat "$WORK/pid.$RUNS")
  for fd in /proc/"$pid"/fd/*; do
    [[ $(readlink "$fd") == "$WORK/spool/"* ]] && stat -L -c %s "$fd" && return
  done
  echo 0
}

# status_bytes: the byte count on the status row.
status_bytes() { row 24 | sed -n 's/.*(\([0-9]*\) bytes).*/\1/p'; }

read_ahead=$((2 << 20))
start_pane 25 80

# A writer that never stops: while no key is pressed the copy stays within
# the read-ahead (it was 1.4 GB after a second); End reads on, here until
# the file size limit, which is then told.
spool_line 65536 "yes 'a log line'"
wait_for_row 0 "a log line"
wait_for_row 24 " ferl - stdin line 1 ("
sleep 1
size=$(spool_size)
((size <= read_ahead + 65536)) ||
  fail "the copy of an endless pipe holds $size bytes after a second"
((size > 0 && $(status_bytes) == size)) ||
  fail "the status row counts $(status_bytes) bytes, the copy holds $size"
# End reads on while the writer keeps up; on a busy machine it may meet a
# moment when the pipe is empty and stop there, so it is pressed again.
# Each End is let finish, and the copy after it settle, before the next: an
# End typed while one still runs would clear the notice the first one ends
# with. An End has begun when the status row has changed (to its progress,
# or to where it went); one that finds nothing new leaves the row as it was.
end_done() { [[ $(row 24) != " reading line"* ]]; }
end_seen() { [[ $(row 24) != "$before_end" ]]; }
for ((tries = 0; tries < 50; tries++)); do
  before_end=$(row 24)
  send End
  for ((waits = 0; waits < 60; waits++)); do
    end_seen && break
    sleep 0.05
  done
  wait_until "End to finish" end_done
  sleep 0.3
  screen_has " cannot keep more of standard input: File too large" && break
done
wait_for_row 24 " cannot keep more of standard input: File too large"
expect_eq "the copy at the file size limit" $((65536 << 10)) "$(spool_size)"
# The limit may have been met by the copy after the last End: one more
# End goes to the end of what the copy holds.
send End
wait_for_row 23 "a log lin"
send Up
wait_for_row 24 " ferl - stdin line 6100782 of 6100806 (100%)"
send q
expect_exit 0

# A copy the file cannot take: told as it happens, what arrived before
# stays viewable up to its last byte, and F says it stopped.
spool_line 1024 "seq 1 1000000"
wait_for_row 24 " cannot keep more of standard input: File too large"
expect_row 0 "1"
send End
wait_for_row 24 " ferl - stdin line 165646 of 165669 (100%)"
expect_row 23 "16566"
expect_row 22 "165668"
type_text F
wait_for_row 24 " following stopped: cannot keep more of standard input: File too"
type_text k
wait_for_row 24 " ferl - stdin line 165645 of 165669"
send q
expect_exit 0

finish
