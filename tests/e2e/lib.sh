# End-to-end helpers: the ferl binary in a tmux pane of its own server.
# A test script does `source lib.sh` with the binary as its first argument,
# starts a pane, runs ferl in it, types keys, reads the screen, and ends
# with `finish`, which gives its exit status. The server goes away on exit.

set -u

FERL=$(realpath "${1:?usage: bash TEST.sh PATH_TO_FERL}")
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX  # a test started from inside tmux still gets a server of its own
TEST_NAME=$(basename "$0" .sh)
TMUX_SERVER=ferl-$$-$TEST_NAME
WORK=$(mktemp -d "/tmp/ferl-e2e-XXXXXX")
FAILURES=0
RUNS=0
# Sanitizer reports go to files that `finish` turns into failures: from a
# ferl in a pane they would only flash past on its screen, if they showed
# at all.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$WORK/sanitizer"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$WORK/sanitizer"

tm() { tmux -L "$TMUX_SERVER" -f /dev/null "$@"; }

cleanup() {
  tm kill-server 2>/dev/null
  # The server leaves its socket behind.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$TMUX_SERVER"
  rm -rf "$WORK" 2>/dev/null || { sleep 0.2; rm -rf "$WORK"; }
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# start_pane [ROWS [COLUMNS]]: a fresh pane, 25 x 80 by default, with a
# plain shell whose prompt is "$ ", ready for commands. The pane before it
# goes away.
PANE=
start_pane() {
  local rows=${1:-25} columns=${2:-80} old=$PANE
  PANE=p$((${PANE#p} + 1))
  cat > "$WORK/bashrc" <<'RC'
PS1='$ '
RUN=0
PROMPT_COMMAND='echo $? > "$WORK/status.$RUN"; stty -g > "$WORK/modes.$RUN"'
RC
  tm new-session -d -s "$PANE" -x "$columns" -y "$rows" "env -i $(printf '%q ' \
    HOME="$WORK" PATH="$PATH" TERM=screen LANG="$LANG" LC_ALL="$LC_ALL" \
    ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS" \
    LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
    WORK="$WORK" bash --rcfile "$WORK/bashrc" --noprofile -i)"
  tm set-option -g status off
  [[ -n $old ]] && tm kill-session -t "$old"
  wait_for_row 0 '$'
}

# resize ROWS [COLUMNS]: the pane's new size, as a terminal window resized.
resize() { tm resize-window -t "$PANE" -y "$1" ${2:+-x "$2"}; }

# send KEYS...: tmux key names (Enter, Up, C-z, q ...).
send() { tm send-keys -t "$PANE" "$@"; }
# type_text TEXT: the characters of TEXT, literally.
type_text() { tm send-keys -t "$PANE" -l "$1"; }

# screen: the pane's text, one line per row.
screen() { tm capture-pane -p -t "$PANE" 2>/dev/null; }
# row N: the text of row N (0 at the top), trailing blanks removed.
row() { screen | sed -n "$(($1 + 1))p"; }
# pane_flag NAME: a tmux format of the pane, e.g. alternate_on.
pane_flag() { tm display-message -p -t "$PANE" "#{$1}"; }

# wait_until WHAT COMMAND...: runs COMMAND every 50 ms until it succeeds.
# After 20 s the test ends as failed, with the screen printed: whatever
# follows would only fail the same way, slowly.
wait_until() {
  local what=$1 tries=400
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "timed out waiting for $what"
  finish
}

screen_has() { screen | grep -qF -- "$1"; }
row_begins() { [[ $(row "$1") == "$2"* ]]; }

# wait_for TEXT: until the screen shows TEXT somewhere.
wait_for() { wait_until "'$1'" screen_has "$1"; }
# wait_for_row N TEXT: until row N begins with TEXT.
wait_for_row() { wait_until "row $1 to begin with '$2'" row_begins "$1" "$2"; }

# run_ferl ARGS...: starts ferl in the pane's shell, as the shell's own
# job. Its pid lands in $WORK/pid.N, and the shell's prompt writes its exit
# status in $WORK/status.N and the terminal modes in $WORK/modes.N for run
# N (the prompt also follows a command that died of a signal).
run_ferl() {
  RUNS=$((RUNS + 1))
  type_text "RUN=$RUNS; sh -c 'echo \$\$ > $WORK/pid.$RUNS; exec \"\$0\" \"\$@\"' $(printf '%q ' "$FERL" "$@")"
  send Enter
}

# run_line TEXT: a command line of the pane's shell, counted as a run
# as run_ferl counts one (its exit status and modes land in the same files).
run_line() {
  RUNS=$((RUNS + 1))
  type_text "RUN=$RUNS; $1"
  send Enter
}

# signal_ferl SIGNAL: sends SIGNAL (a name: TERM, TSTP...) to the last ferl.
signal_ferl() {
  wait_until "ferl to start" test -s "$WORK/pid.$RUNS"
  kill -s "$1" "$(cat "$WORK/pid.$RUNS")"
}

# resume_ferl: brings the stopped ferl back with the shell's fg; its exit
# status is yet to come (the prompt wrote 148 when it stopped).
resume_ferl() {
  rm -f "$WORK/status.$RUNS"
  type_text fg
  send Enter
}

# expect_exit STATUS: waits for the last ferl to end with exit status STATUS.
expect_exit() {
  wait_until "ferl to end" test -s "$WORK/status.$RUNS"
  expect_eq "exit status of run $RUNS" "$1" "$(cat "$WORK/status.$RUNS")"
}

# expect_modes_kept: the terminal modes after the last ferl are those the
# shell had before the first. (After a death by signal, bash puts back the
# modes itself, so this only tells after a normal end.)
expect_modes_kept() {
  expect_eq "terminal modes after run $RUNS" "$(cat "$WORK/modes.0")" \
    "$(cat "$WORK/modes.$RUNS")"
}

# record_output: from now on keeps what is written to the pane's terminal.
record_output() { tm pipe-pane -o -t "$PANE" "cat >> $WORK/output.$PANE"; }

# screen_modes: the switches of the alternate screen (1049) and of the
# alternate scroll mode (1007) recorded so far, e.g. "1049h 1007h 1007l".
screen_modes() {
  grep -aoE $'\e\\[\\?10(49|07)[hl]' "$WORK/output.$PANE" 2>/dev/null |
    tr -d $'\e[?' | paste -sd ' '
}

# expect_screen_modes MODES: the recording comes to show MODES (given a
# moment to arrive).
expect_screen_modes() {
  local tries=40
  while ((tries-- > 0)) && [[ $(screen_modes) != "$1" ]]; do sleep 0.05; done
  expect_eq "screen modes written" "$1" "$(screen_modes)"
}

# show_marker: prints a line in the shell, to be found again after ferl.
MARKER=ferl-marker-42
show_marker() {
  type_text 'echo ferl-marker-$((6 * 7))'
  send Enter
  wait_for "$MARKER"
}

fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  screen
  echo "---"
  FAILURES=$((FAILURES + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [[ $2 == "$3" ]] && return 0
  echo "FAIL: $1"
  echo "  expected: '$2'"
  echo "  actual:   '$3'"
  FAILURES=$((FAILURES + 1))
  return 1
}

# expect_row N TEXT: row N begins with TEXT.
expect_row() {
  local actual
  actual=$(row "$1")
  [[ $actual == "$2"* ]] && return 0
  expect_eq "row $1 begins with the text" "$2" "$actual"
}

# expect_screen_has TEXT
expect_screen_has() {
  screen | grep -qF -- "$1" && return 0
  fail "screen does not show '$1'"
}

# expect_no_sanitizer_reports: every ferl run so far ended without a report
# from AddressSanitizer, LeakSanitizer or UBSan.
expect_no_sanitizer_reports() {
  local report
  for report in "$WORK"/sanitizer.*; do
    [[ -e $report ]] || continue
    echo "FAIL: sanitizer report $(basename "$report"):"
    cat "$report"
    FAILURES=$((FAILURES + 1))
    rm -f "$report"
  done
}

finish() {
  expect_no_sanitizer_reports
  if ((FAILURES > 0)); then
    echo "$TEST_NAME: $FAILURES failure(s)"
    exit 1
  fi
  echo "$TEST_NAME: ok"
  exit 0
}
