# The console in a real terminal: glyphs, the status row, the user's screen
# given back on every way out, resize, and signals from outside.
source "$(dirname "$0")/lib.sh"

printf 'a\x82b\x01c\n\xc9\xcd\xbb \xb0\xb1\xb2 \xe1\n' > "$WORK/glyphs.txt"
printf 'first\nsecond\n' > "$WORK/short.txt"

# Code page 850 glyphs (-u0: the UTF-8 locale would show \xcd\xbb as the
# character it encodes), the status row at the bottom, q gives the shell's
# screen back unchanged.
start_pane 25 80
record_output
show_marker
run_ferl -u0 "$WORK/glyphs.txt"
wait_for_row 24 " ferl - "
expect_row 0 "aéb☺c"
expect_row 1 "╔═╗ ░▒▓ ß"
expect_eq "alternate screen while viewing" 1 "$(pane_flag alternate_on)"
expect_eq "cursor hidden while viewing" 0 "$(pane_flag cursor_flag)"
send q
expect_exit 0
expect_modes_kept
expect_screen_modes "1049h 1007h 1007l 1049l"
expect_eq "alternate screen after q" 0 "$(pane_flag alternate_on)"
expect_eq "cursor shown after q" 1 "$(pane_flag cursor_flag)"
expect_screen_has "$MARKER"

# The page follows the terminal's height; the status row moves to the new
# bottom row.
start_pane 25 80
run_ferl "$WORK/short.txt"
wait_for_row 24 " ferl - "
resize 30
wait_for_row 29 " ferl - "
wait_for_row 0 "first"
resize 20
wait_for_row 19 " ferl - "
wait_for_row 1 "second"
send q
expect_exit 0

# SIGTERM, SIGINT and SIGHUP from outside give the screen back, then end
# ferl by that signal.
for signal in TERM INT HUP; do
  start_pane 25 80
  record_output
  show_marker
  run_ferl "$WORK/short.txt"
  wait_for_row 24 " ferl - "
  signal_ferl "$signal"
  expect_exit $((128 + $(kill -l "$signal")))
  expect_screen_modes "1049h 1007h 1007l 1049l"
  expect_eq "alternate screen after SIG$signal" 0 "$(pane_flag alternate_on)"
  expect_eq "cursor shown after SIG$signal" 1 "$(pane_flag cursor_flag)"
  expect_screen_has "$MARKER"
done

# SIGTSTP from outside gives the terminal back and stops; fg takes the
# screen again and repaints it.
start_pane 25 80
record_output
show_marker
run_ferl "$WORK/short.txt"
wait_for_row 24 " ferl - "
signal_ferl TSTP
wait_for "Stopped"
expect_eq "alternate screen while stopped" 0 "$(pane_flag alternate_on)"
expect_screen_has "$MARKER"
resume_ferl
wait_for_row 24 " ferl - "
expect_row 0 "first"
expect_eq "alternate screen after fg" 1 "$(pane_flag alternate_on)"
send q
expect_exit 0
expect_screen_modes "1049h 1007h 1007l 1049l 1049h 1007h 1007l 1049l"

# Ferl started from a narrow terminal refuses and leaves it untouched.
start_pane 25 19
record_output
show_marker
run_ferl "$WORK/short.txt"
expect_exit 1
expect_screen_has "Display is narrow"
expect_screen_has "20 columns"
expect_screen_modes ""
expect_screen_has "$MARKER"

finish
