# Compressed logs: a .gz opened, End, a search near the end, the hex view of
# the text; each format on standard input; a stream cut short says where it
# broke and shows what came before; -z0 shows the compressed bytes.
source "$(dirname "$0")/lib.sh"

# run_line TEXT: a command line of the pane's shell, counted as a run.
run_line() {
  RUNS=$((RUNS + 1))
  type_text "RUN=$RUNS; $1"
  send Enter
}

for i in $(seq 1 60000); do
  if ((i == 59990)); then echo "entry $i needle-4711"; else echo "entry $i"; fi
done > "$WORK/app.log"
cd "$WORK"
gzip -c app.log > app.log.gz
size=$(stat -c %s "$WORK/app.log.gz")
head -c $((size / 2)) "$WORK/app.log.gz" > "$WORK/cut.gz"

start_pane 25 80
type_text "cd $WORK"
send Enter
run_ferl app.log.gz
wait_for_row 0 "entry 1"
wait_for_row 23 "entry 24"
send End
# The last row is the empty line after the last line feed, as in a plain file.
wait_for_row 22 "entry 60000"
wait_for_row 24 " ferl - app.log.gz line 59978 of 60001 (100%)"
send Home
wait_for_row 0 "entry 1"
type_text "/"
wait_for_row 24 " search for: ><"
type_text "needle-4711"
send Enter
wait_for_row 0 "entry 59990 needle-4711"
type_text "x"
wait_for_row 24 " fer (hex mode) - app.log.gz (decompressed) - $(stat -c %s "$WORK/app.log") bytes"
type_text "q"
wait_for_row 0 "entry 59990 needle-4711"
type_text "q"
expect_exit 0

# Cut in the middle: the text up to the break, and where it broke.
run_ferl cut.gz
wait_for_row 0 "entry 1"
wait_for_row 24 " gzip data ends early at compressed byte $((size / 2)): shown up to there"
send End
wait_for_row 24 " ferl - cut.gz line"
expect_row 23 "entry 2"  # the line the break cut
type_text "q"
expect_exit 0

# A temporary file that cannot take the whole text: what it took stays
# viewable, and the status row says why; none at all: the reason.
seq 1 400000 | gzip -c > seq.gz
run_line "(ulimit -f 1024; exec $FERL seq.gz)"  # 1 MB of its 2.6 MB
wait_for_row 0 "1"
# The copy taken in ahead of the view meets the limit at once.
wait_for "cannot keep more of seq.gz: File too large"
send End
wait_for_row 24 " ferl - seq.gz line 165646 of 165669 (100%)"
expect_row 23 "16566"  # the line the limit cut
type_text "q"
expect_exit 0
run_line "TMPDIR=$WORK/missing $FERL app.log.gz"
wait_for "no temporary file: No such file or directory"
type_text "q"
expect_exit 1

# Each format on standard input.
for tool in gzip xz zstd bzip2; do
  "$tool" -q -c "$WORK/app.log" > "$WORK/app.log.$tool"
  run_line "$FERL < app.log.$tool"
  wait_for_row 0 "entry 1"
  send End
  wait_for_row 22 "entry 60000"
  type_text "q"
  expect_exit 0
done

# -z0: the bytes of the file as they are.
run_ferl -z0 app.log.gz
wait_for_row 24 " ferl - app.log.gz line 1"
send End
end_known() { [[ $(row 24) =~ " line "[0-9]+" of "[0-9]+ ]]; }
wait_until "the end to be known" end_known
type_text "x"
wait_for_row 24 " fer (hex mode) - app.log.gz - $size bytes"
type_text "q"
type_text "q"
expect_exit 0

expect_no_sanitizer_reports
finish
