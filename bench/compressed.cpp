// The compressed files of the benchmark and their figures.
#include "compressed.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "input/input.h"
#include "linestore/linestore.h"
#include "state/state.h"
#include "store.h"

namespace {

// A log compressed with a format's tool, and the text's last display line.
struct Packed {
  const char* tool;  // gzip, xz, zstd, bzip2: also the command that unpacks
  const char* extension;
  const char* size;  // "1 GB" or "75 MB", for the table
  std::string path;
  int32_t last_line = -1;
};
// gzip and zstd unpack 1 GB in a second or a few; xz and bzip2 would take
// half a minute or more per run, so they get the 75 MB file.
Packed packed[] = {{"gzip", ".gz", "1 GB", {}, -1},
                   {"xz", ".xz", "75 MB", {}, -1},
                   {"zstd", ".zst", "1 GB", {}, -1},
                   {"bzip2", ".bz2", "75 MB", {}, -1}};
std::string plain_of_gzip;  // the plain file the gzip file holds

void fail(const char* what) {
  std::fprintf(stderr, "ferl_bench: %s\n", what);
  std::exit(1);
}

// The shell command that writes `to`, compressed with `tool`, from `from`.
// The huge file is the large one's lines before its needle, 14 times, then
// the needle line: its body is compressed once and the member (stream,
// frame) written 14 times, which each tool reads as one file, and which
// takes seconds rather than the minutes of compressing 1 GB.
std::string compress_command(const char* tool, const LogFile& from,
                             const LogFile& large, bool huge,
                             const std::string& to) {
  // xz's default level takes half a minute on 75 MB; -3 unpacks as fast.
  std::string options = std::string(tool) == "xz" ? " -3 -T1 -c" : " -c";
  std::string command = std::string(tool) + options;
  if (!huge) return command + " '" + from.path + "' > '" + to + "'";
  int copies = static_cast<int>(std::llround(static_cast<double>(from.bytes) /
                                             static_cast<double>(large.bytes)));
  std::string body = "'" + to + ".body'";
  // The large file ends with its needle line; the huge one repeats what
  // comes before it, so the body is the large file less its last line.
  return "head -n -1 '" + large.path + "' | " + command + " > " + body +
         " && for i in $(seq " + std::to_string(copies) + "); do cat " + body +
         "; done > '" + to + "' && tail -n 1 '" + from.path + "' | " + command +
         " >> '" + to + "' && rm " + body;
}

int32_t end_of_text(const std::string& path) {
  int fd = open_view(path);
  if (fd < 0) return -1;
  int view = input_attach(fd);
  start_viewing(view, path);
  press_end();
  int32_t end = static_cast<int32_t>(last_line);
  input_detach(view);
  view_fd = -1;
  ::close(fd);
  return end;
}

// End on a compressed file, from its opening to its last page.
void bench_end(benchmark::State& state, const Packed* p) {
  int32_t end = -1;
  for (auto _ : state) benchmark::DoNotOptimize(end = end_of_text(p->path));
  if (end != p->last_line) fail("End on a compressed file missed the end");
}

// The format's own tool decompressing the file to /dev/null.
void bench_tool(benchmark::State& state, const Packed* p) {
  std::string command =
      std::string(p->tool) + " -dc '" + p->path + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) fail("the tool failed");
}

// The compressed file read whole into memory, once.
const std::vector<unsigned char>& gzip_bytes() {
  static std::vector<unsigned char> bytes;
  if (!bytes.empty()) return bytes;
  int fd = ::open(packed[0].path.c_str(), O_RDONLY | O_CLOEXEC);
  off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  if (size <= 0 || ::pread(fd, bytes.data(), bytes.size(), 0) != size)
    fail("cannot read the gzip file");
  ::close(fd);
  return bytes;
}

// The text of every member of the gzip file, with ISA-L's inflate, into
// a buffer of the size the viewer's decompression uses; its length.
int64_t isal_inflate_all() {
  const std::vector<unsigned char>& in = gzip_bytes();
  static std::vector<unsigned char> out(size_t{256} << 10);
  static inflate_state state;
  int64_t total = 0;
  size_t at = 0;
  while (at < in.size()) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP;
    state.next_in = const_cast<unsigned char*>(in.data() + at);
    state.avail_in = static_cast<uint32_t>(
        std::min<size_t>(in.size() - at, uint32_t{1} << 30));
    while (state.block_state != ISAL_BLOCK_FINISH) {
      state.next_out = out.data();
      state.avail_out = static_cast<uint32_t>(out.size());
      if (isal_inflate(&state) < 0) fail("ISA-L could not inflate");
      total += static_cast<int64_t>(out.size() - state.avail_out);
    }
    at = static_cast<size_t>(state.next_in - in.data());
  }
  return total;
}

// The same with zlib's inflate.
int64_t zlib_inflate_all() {
  const std::vector<unsigned char>& in = gzip_bytes();
  static std::vector<unsigned char> out(size_t{256} << 10);
  int64_t total = 0;
  size_t at = 0;
  while (at < in.size()) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("zlib failed");
    stream.next_in = const_cast<unsigned char*>(in.data() + at);
    stream.avail_in =
        static_cast<uInt>(std::min<size_t>(in.size() - at, uint32_t{1} << 30));
    int result = Z_OK;
    while (result != Z_STREAM_END) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) fail("zlib could not");
      total += static_cast<int64_t>(out.size() - stream.avail_out);
    }
    at = static_cast<size_t>(stream.next_in - in.data());
    inflateEnd(&stream);
  }
  return total;
}

void bench_inflate(benchmark::State& state, int64_t (*inflate_all)()) {
  int64_t total = 0;
  for (auto _ : state) benchmark::DoNotOptimize(total = inflate_all());
  if (total <= 0) fail("inflate gave nothing");
}

}  // namespace

void prepare_compressed_files(const LogFile& large, const LogFile& huge,
                              const TempPath& temp_path) {
  std::printf("compressing the test files ...\n");
  std::fflush(stdout);
  bool have_huge = !huge.path.empty();
  std::string command;
  for (Packed& p : packed) {
    bool big = std::string(p.size) == "1 GB" && have_huge;
    const LogFile& from = big ? huge : large;
    if (!big) p.size = "75 MB";
    std::string name = from.path.substr(from.path.rfind('/') + 1);
    p.path = temp_path(name + p.extension);
    temp_path(name + p.extension + ".body");
    p.last_line = from.last_line;
    if (&p == &packed[0]) plain_of_gzip = from.path;
    // The four tools side by side.
    command +=
        "(" + compress_command(p.tool, from, large, big, p.path) + ") & ";
  }
  if (std::system((command + "wait").c_str()) != 0)
    fail("cannot compress the test files");
  for (Packed& p : packed)
    if (end_of_text(p.path) != p.last_line)
      fail("End on a compressed file missed the end");
}

void register_compressed_benchmarks(
    const Register& timed,
    const std::function<void(const std::string& path)>& first_page) {
  for (const Packed& p : packed) {
    const Packed* f = &p;
    timed(std::string("end_compressed/") + p.tool,
          [f](benchmark::State& s) { bench_end(s, f); });
    timed(std::string("tool_decompress/") + p.tool,
          [f](benchmark::State& s) { bench_tool(s, f); });
  }
  timed("first_page/gzip", [first_page](benchmark::State& s) {
    for (auto _ : s) first_page(packed[0].path);
  });
  timed("first_page/plain_of_gzip", [first_page](benchmark::State& s) {
    for (auto _ : s) first_page(plain_of_gzip);
  });
  timed("inflate/isa-l",
        [](benchmark::State& s) { bench_inflate(s, isal_inflate_all); });
  timed("inflate/zlib",
        [](benchmark::State& s) { bench_inflate(s, zlib_inflate_all); });
}

void print_compressed_ratios(const Seconds& seconds) {
  auto ratio = [&](const std::string& a, const std::string& b) {
    double x = seconds(a), y = seconds(b);
    return x < 0 || y <= 0 ? -1.0 : x / y;
  };
  std::printf("\nCompressed files (End from the opening to the last page):\n");
  for (const Packed& p : packed) {
    std::string tool = p.tool;
    double r = ratio("end_compressed/" + tool, "tool_decompress/" + tool);
    double goal = tool == "gzip" ? 0.6 : 1.2;
    std::printf(
        "  End / %s -dc to /dev/null, %-6s %22s %9.4f  goal <= %.1f %s"
        "  (%.0f ms against %.0f ms)\n",
        p.tool, p.size, "", r, goal, r > 0 && r <= goal ? "met" : "NOT MET",
        seconds("end_compressed/" + tool) * 1e3,
        seconds("tool_decompress/" + tool) * 1e3);
  }
  double gz = seconds("first_page/gzip"),
         plain = seconds("first_page/plain_of_gzip");
  if (gz > 0 && plain > 0)
    std::printf(
        "  first page, %s .gz less the plain file's %14s %+9.1f ms"
        "  goal <= 20 %s\n",
        packed[0].size, "", (gz - plain) * 1e3,
        (gz - plain) * 1e3 <= 20 ? "met" : "NOT MET");
  double isal = ratio("inflate/isa-l", "inflate/zlib");
  std::printf(
      "  inflate of the .gz into memory, ISA-L / zlib %17s %9.4f"
      "  (the viewer uses %s)\n",
      "", isal, isal > 0 && isal < 1 ? "ISA-L, the faster" : "ISA-L");
}
