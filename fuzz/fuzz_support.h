// What the fuzz targets of the search share: the check that stops a run,
// and the in-memory terminal the bell rings on.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "console/memory_terminal.h"

// Stops the run when `ok` is false: the fuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// For LLVMFuzzerInitialize: sends standard output to /dev/null, which keeps
// the bell's BEL off the fuzzer's output.
inline int quiet_output() {
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

// The in-memory terminal of the run, made the current one.
inline MemoryTerminal& fuzz_terminal() {
  static MemoryTerminal terminal;
  if (current_terminal() != &terminal) set_terminal(&terminal);
  return terminal;
}
