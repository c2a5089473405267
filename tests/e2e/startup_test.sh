# Start-up in a real terminal: usage, refusals, exit statuses, and that the
# terminal is left exactly as found.
source "$(dirname "$0")/lib.sh"

# Tall enough for the marker and the whole usage text.
start_pane 40 80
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
expect_eq "usage text lines" 24 "$(wc -l < "$WORK/usage.txt")"
expect_eq "usage line 6" "                         (wildcards allowed)" \
  "$(sed -n 6p "$WORK/usage.txt")"

# --help: the same usage text, with status 0; --version the title line.
run_line "$FERL --help > $WORK/help.txt"
expect_exit 0
expect_eq "--help is the usage text" "$(cat "$WORK/usage.txt")" \
  "$(cat "$WORK/help.txt")"
run_line "$FERL --version > $WORK/version.txt"
expect_exit 0
expect_eq "--version" "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02" \
  "$(cat "$WORK/version.txt")"

# An invalid switch: the message on the error stream, the usage, status 2.
run_line "$FERL -x 2> $WORK/err.txt"
expect_exit 2
expect_modes_kept
expect_eq "invalid switch message" "invalid switch" "$(cat "$WORK/err.txt")"

# A pane of 19 columns is refused with status 1.
start_pane 25 19
show_marker
run_line "$FERL $WORK/usage.txt 2> $WORK/err19.txt"
expect_exit 1
expect_modes_kept
expect_eq "19 columns message" "Display is narrower than 20 columns" \
  "$(cat "$WORK/err19.txt")"
expect_screen_has "$MARKER"

# Without a terminal at all the width is 0: refused the same way. (Its
# standard output is still the pane's: to a pipe or a file, the text would
# be passed on.)
start_pane 25 80
run_line "setsid -w $FERL $WORK/usage.txt < /dev/null 2> $WORK/err-none.txt"
expect_exit 1
expect_eq "no terminal message" "Display is narrower than 20 columns" \
  "$(cat "$WORK/err-none.txt")"

# Standard output not a terminal: the files, or standard input, are passed
# on unchanged, in order, and nothing is drawn. A file that cannot be
# opened is told with its reason, the others are passed on, status 1.
printf '\033[31mred\033[m\r\nover\bstrike\t\xff\xfe\n' > "$WORK/raw.txt"
printf 'no line end' > "$WORK/last.txt"
start_pane 25 80
record_output
show_marker
run_line "$FERL $WORK/raw.txt $WORK/last.txt | cat > $WORK/copy.txt"
expect_exit 0
expect_eq "ferl f | cat is cat f" "$(cat "$WORK/raw.txt" "$WORK/last.txt" | od -c)" \
  "$(od -c < "$WORK/copy.txt")"
run_line "cat $WORK/raw.txt | $FERL -r0 - | cat > $WORK/copy-in.txt"
expect_exit 0
expect_eq "standard input passed on" "$(od -c < "$WORK/raw.txt")" \
  "$(od -c < "$WORK/copy-in.txt")"
run_line "$FERL $WORK/raw.txt nowhere.txt $WORK/last.txt > $WORK/copy2.txt 2> $WORK/err2.txt"
expect_exit 1
expect_eq "missing file told" "can't open nowhere.txt: No such file or directory" \
  "$(cat "$WORK/err2.txt")"
expect_eq "the other files passed on" "$(cat "$WORK/raw.txt" "$WORK/last.txt" | od -c)" \
  "$(od -c < "$WORK/copy2.txt")"
# Standard input the terminal and nothing named: nothing to pass on.
run_line "$FERL 2> $WORK/err3.txt > $WORK/copy3.txt"
expect_exit 1
expect_eq "a terminal is not read" "cannot read from a terminal, use '-h' for help" \
  "$(cat "$WORK/err3.txt")"
expect_screen_modes ""
expect_eq "no alternate screen when passing on" 0 "$(pane_flag alternate_on)"
expect_screen_has "$MARKER"

# Viewing: a missing name and a directory are told with their reason, the
# next file is viewed, and the run ends with status 1.
start_pane 25 80
run_ferl nowhere.txt "$WORK" "$WORK/last.txt"
wait_for_row 24 " can't open nowhere.txt: No such file or directory"
send Space
wait_for_row 24 " can't open ${WORK,,}: is a directory"
send Space
wait_for_row 0 "no line end"
type_text q
expect_exit 1

finish
