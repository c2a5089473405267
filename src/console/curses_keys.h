// Keys from curses turned into KeyCodes: the code page 850 code or the
// UTF-8 bytes of a typed Unicode character.
#pragma once

#include <cwchar>

// KeyCode of one wget_wch result: `status` is what it returned (OK for a
// character, KEY_CODE_YES for a function key), `ch` what it stored. -1 when
// the key has no KeyCode and is to be ignored. KEY_RESIZE is not a key: the
// caller handles it before asking.
int keycode_from_curses(int status, wint_t ch);

// The KeyCodes of one wget_wch result, in `out`; returns how many (0: the
// key is ignored). With `utf8` on, a typed character at or above 0x80 is
// its UTF-8 bytes, one character key each, which is how the search prompt
// keeps UTF-8 text; otherwise the one KeyCode of keycode_from_curses.
int keycodes_from_curses(int status, wint_t ch, bool utf8, int out[4]);

// The code page 850 display code whose glyph is `ch`; -1 when none has it.
int cp850_from_unicode(char32_t ch);
