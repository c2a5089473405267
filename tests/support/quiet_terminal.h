// A terminal for the fuzz targets and the benchmark: it shows nothing,
// rings no bell, has no key waiting and answers a space to every key read,
// so that a long run keeps no history, spends no time on the screen and
// never waits.
#pragma once

#include <cstdint>

#include "console/console.h"

struct QuietTerminal : Terminal {
  int rows() override { return 25; }
  int columns() override { return 80; }
  void enter() override {}
  void leave() override {}
  void paint(const Frame&, bool) override {}
  int next_key() override { return ' '; }
  bool key_ready() override { return false; }
  void bell() override {}
};
