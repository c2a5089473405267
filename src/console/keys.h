// Keys from curses turned into KeyCodes, and the code page 850 code of a
// typed Unicode character.
#pragma once

#include <cwchar>

// KeyCode of one wget_wch result: `status` is what it returned (OK for a
// character, KEY_CODE_YES for a function key), `ch` what it stored. -1 when
// the key has no KeyCode and is to be ignored. KEY_RESIZE is not a key: the
// caller handles it before asking.
int keycode_from_curses(int status, wint_t ch);

// The code page 850 display code whose glyph is `ch`; -1 when none has it.
int cp850_from_unicode(char32_t ch);
