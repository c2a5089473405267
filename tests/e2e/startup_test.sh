# Start-up in a real terminal: usage, refusals, exit statuses, and that the
# terminal is left exactly as found.
source "$(dirname "$0")/lib.sh"

start_pane 25 80
show_marker

# -h: the usage text on standard output, status 2, the screen untouched.
run_ferl -h
expect_exit 2
expect_modes_kept
expect_screen_has "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02"
expect_screen_has "  -m<n>               use n buffers max (must be first)"
expect_screen_has "  -z<n>               n=0 to view compressed files as they are"
expect_screen_has "At the command prompt: F1 for help"
expect_screen_has "$MARKER"
expect_eq "no alternate screen after -h" 0 "$(pane_flag alternate_on)"

run_line "$FERL -h > $WORK/usage.txt"
expect_exit 2
expect_eq "usage text lines" 16 "$(wc -l < "$WORK/usage.txt")"
expect_eq "usage line 6" "                         (wildcards allowed)" \
  "$(sed -n 6p "$WORK/usage.txt")"

# An invalid switch: the message on the error stream, the usage, status 2.
run_line "$FERL -x 2> $WORK/err.txt"
expect_exit 2
expect_modes_kept
expect_eq "invalid switch message" "invalid switch" "$(cat "$WORK/err.txt")"

# A pane of 79 columns is refused with status 1.
start_pane 25 79
show_marker
run_line "$FERL $WORK/usage.txt 2> $WORK/err79.txt"
expect_exit 1
expect_modes_kept
expect_eq "79 columns message" "Display does not have 80 columns" \
  "$(cat "$WORK/err79.txt")"
expect_screen_has "$MARKER"

# Without a terminal at all the width is 0: refused the same way.
setsid "$FERL" "$WORK/usage.txt" < /dev/null > /dev/null 2> "$WORK/err-none.txt"
expect_eq "no terminal exit status" 1 "$?"
expect_eq "no terminal message" "Display does not have 80 columns" \
  "$(cat "$WORK/err-none.txt")"

finish
