// A terminal for the fuzz targets: it shows nothing, rings no bell, has no
// key waiting and answers a space to every key read, so that a run keeps
// no history and never waits.
#pragma once

#include <cstdint>

#include "console/console.h"

struct QuietTerminal : Terminal {
  int rows() override { return 25; }
  int columns() override { return 80; }
  void enter() override {}
  void leave() override {}
  void paint(const uint8_t*, int, bool) override {}
  int next_key() override { return ' '; }
  bool key_ready() override { return false; }
  void bell() override {}
};
