// The compressed files of the benchmark: the test logs compressed with
// each format's own tool, End on them against that tool decompressing them,
// the first page of a compressed 1 GB file, and ISA-L's inflate against
// zlib's.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "log_file.h"

// A name inside the benchmark's temporary directory, removed at the end.
using TempPath = std::function<std::string(const std::string& name)>;
// Registers a benchmark of `name` with the run's repetitions.
using Register = std::function<void(
    const std::string& name, std::function<void(benchmark::State&)> function)>;
// The median seconds of a benchmark of the run; -1 when it did not run.
using Seconds = std::function<double(const std::string& name)>;

// Compresses the large file (xz, bzip2) and the huge one (gzip, zstd;
// the large one when there is no huge one) with the tools, and checks
// that End on each reaches the end of its text.
void prepare_compressed_files(const LogFile& large, const LogFile& huge,
                              const TempPath& temp_path);
// `first_page` times the viewer's first page of a file, as for the others.
void register_compressed_benchmarks(
    const Register& timed,
    const std::function<void(const std::string& path)>& first_page);
// The figures: End over the tool, per format; the first page of the
// compressed 1 GB file less that of the plain one; ISA-L over zlib.
void print_compressed_ratios(const Seconds& seconds);
