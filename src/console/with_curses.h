// curses, for the terminal backend and its key translation only: the core
// of the viewer does not need it. curses has macros named KEY_HOME and
// KEY_END where console.h has constants; here the curses numbers go by
// names of their own, so that this header and console.h may come in either
// order and the names stay console.h's.
#pragma once

// Wide-character curses is what we draw with.
#define NCURSES_WIDECHAR 1
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#include <ncursesw/termcap.h>
#else
#include <curses.h>
#include <termcap.h>
#endif

inline constexpr int CURSES_KEY_HOME = KEY_HOME;
inline constexpr int CURSES_KEY_END = KEY_END;
#undef KEY_HOME
#undef KEY_END
