// The prefilter's hand-written multi-literal scan weighed against
// Hyperscan's on the same stretches of the large log, and the peak memory
// of a search with each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "benchmark/benchmark.h"

// Registers a benchmark by name: the caller's repetitions and units.
using PrefilterTimed = std::function<void(
    const std::string&, std::function<void(benchmark::State&)>)>;

// The scans of every set at every piece length over the file `fd` of
// `bytes` bytes (mapped when the first of them runs).
void register_prefilter_benchmarks(const PrefilterTimed& timed, int fd,
                                   int64_t bytes);

// The ratios of the scans, hand-written over Hyperscan's, from the median
// seconds of each benchmark by name (-1 when it did not run); checks that
// both let the same pieces through.
void print_prefilter_ratios(
    const std::function<double(const std::string&)>& seconds);

// The switch of the child that searches a file with the library on or
// off and prints its peak resident memory: `--prefilter-peak ON TEXT FILE`.
inline constexpr char PREFILTER_PEAK_SWITCH[] = "--prefilter-peak";
int prefilter_peak_child(int argc, char** argv);
// Peak resident memory in kB of a fresh process that searches `path` for
// `text` to its end with the library on or off; -1 on failure.
long prefilter_peak_kb(bool library, const std::string& text,
                       const std::string& path);
