# How text rows look in a real terminal: UTF-8 as characters in a UTF-8
# locale, wide characters, SGR colours with -r1 drawn as the terminal's own
# colours, the U and R keys, and UTF-8 typed at the search prompt.
source "$(dirname "$0")/lib.sh"

printf 'Voilà, où est le café?\n漢字の行です\nend\n' > "$WORK/utf8.txt"
printf '\033[31mred\033[0m plain\n' > "$WORK/colour.txt"
printf 'first\nnaïve line\nlast\n' > "$WORK/search.txt"

# styled_row N: row N as tmux shows it, with its colours as escapes.
styled_row() { tm capture-pane -p -e -t "$PANE" | sed -n "$(($1 + 1))p"; }
RED=$'\e[31m'
row_has_colour() { [[ $(styled_row "$1") == *"${RED}red"* ]]; }
row_has_no_colour() { [[ $(styled_row "$1") != *"$RED"* ]]; }

# UTF-8 is on by default in a UTF-8 locale; wide characters take their two
# columns, so the row goes on right after them. U shows the bytes again.
start_pane 25 80
run_ferl "$WORK/utf8.txt"
wait_for_row 24 " ferl - "
expect_row 0 "Voilà, où est le café?"
expect_row 1 "漢字の行です"
expect_row 2 "end"
type_text U
wait_for_row 0 "Voil├á"
type_text 1U
wait_for_row 0 "Voilà, où"
send q
expect_exit 0

# -u0 shows one glyph per byte, as the console always did.
start_pane 25 80
run_ferl -u0 "$WORK/utf8.txt"
wait_for_row 24 " ferl - "
expect_row 0 "Voil├á"

# Colour with -r1: the escape sequence is not on the page; the colour
# reaches the terminal as an attribute, which tmux reports as its own
# escape around the text. With -r0, the escape shows as glyphs; colours
# are drawn without -r too.
start_pane 25 80
run_ferl -r1 "$WORK/colour.txt"
wait_for_row 24 " ferl - "
expect_row 0 "red plain"
wait_until "red to show in red" row_has_colour 0
type_text R
wait_for_row 0 "←[31mred←[0m plain"
wait_until "the colour to go" row_has_no_colour 0
send q
expect_exit 0

start_pane 25 80
run_ferl -r0 "$WORK/colour.txt"
wait_for_row 24 " ferl - "
expect_row 0 "←[31mred←[0m plain"
row_has_no_colour 0 || fail "colour drawn with -r0"
type_text R
wait_for_row 0 "red plain"
wait_until "red to show in red" row_has_colour 0
send q
expect_exit 0

start_pane 25 80
run_ferl "$WORK/colour.txt"
wait_for_row 24 " ferl - "
expect_row 0 "red plain"
wait_until "red to show in red without -r" row_has_colour 0
send q
expect_exit 0

# UTF-8 typed at the search prompt shows as typed and finds the line;
# Backspace takes back a whole character.
start_pane 25 80
run_ferl "$WORK/search.txt"
wait_for_row 24 " ferl - "
type_text /
wait_for_row 24 " search for: ><"
type_text "ïv"
wait_for_row 24 " search for: >ïv<"
send BSpace
wait_for_row 24 " search for: >ï<"
send BSpace
wait_for_row 24 " search for: ><"
type_text "ïve"
wait_for_row 24 " search for: >ïve<"
send Enter
wait_for_row 0 "naïve line"
send q
expect_exit 0

finish
