// Viewed input: plain descriptors, and pipes copied into a temporary file.
#include "input/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/decompress.h"
#include "input/workers.h"
#include "state/state.h"

namespace {

struct Spool {
  int pipe = -1;        // the descriptor being copied
  int file = -1;        // the copy; what the viewer reads
  int64_t arrived = 0;  // bytes copied so far
  int64_t read_to = 0;  // the furthest byte the view has read, plus one
  bool ended = false;   // the pipe has no more to give, or was stopped
  int failure = 0;      // errno of a write the copy could not take, or 0
  bool sniff = false;   // its first bytes may begin a compressed stream
};
Spool spool;
unsigned char pull_buffer[65536];

int unnamed_temp_file() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = std::string(dir) + "/ferl-pipe-XXXXXX";
  fd = mkstemp(path.data());
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// True when the pipe has bytes to give, or has ended, now (or within
// `wait_ms`). A FIFO that has had no writer yet has neither, so it is never
// read before one comes.
bool pipe_ready(int wait_ms = 0) {
  pollfd ready{spool.pipe, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, wait_ms);
  } while (polled < 0 && errno == EINTR);
  return polled != 0;
}

// How long a read at the end of the copy gives the writer to write more:
// work that reads on (End, a search, a far jump) then goes on over a writer
// that is only a little behind (the copy is faster than most), and stops
// soon at one that has paused.
constexpr int WRITER_GRACE_MS = 50;

// Bytes the copy may still take before it is as far ahead of the view as
// the read-ahead allows. Whatever produces the bytes (the pipe here) asks
// this before it takes more, so that it waits while the view does not read.
int64_t spool_room() {
  return std::max<int64_t>(
      0, spool.read_to + INPUT_READ_AHEAD_BYTES - spool.arrived);
}

// Appends `count` bytes to the copy. A write that fails or falls short
// (the disk is full, the file size limit) ends the copy where it stands:
// what was written stays, and the failure is kept for the viewer to tell.
void spool_append(const unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(spool.file, bytes + done, count - done, spool.arrived);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      spool.failure = put < 0 ? errno : ENOSPC;
      spool.ended = true;
      return;
    }
    done += static_cast<size_t>(put);
    spool.arrived += put;
  }
}

// Copies one read of at most `most` bytes of the pipe, which pipe_ready
// found ready.
void pull(size_t most) {
  if (decompress_is_text(spool.pipe)) {  // copied straight out of its slot
    const unsigned char* bytes = nullptr;
    ssize_t got = decompress_text_peek(most, &bytes);
    if (got < 0) spool.ended = true;
    if (got <= 0) return;
    spool_append(bytes, static_cast<size_t>(got));
    decompress_text_taken(static_cast<size_t>(got));
    return;
  }
  ssize_t got;
  do {
    got = ::read(spool.pipe, pull_buffer, std::min(most, sizeof pull_buffer));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    spool.ended = true;
    return;
  }
  if (spool.sniff) {
    spool.sniff = false;
    int text =
        decompress_pipe_head(spool.pipe, pull_buffer, &got, sizeof pull_buffer);
    if (text >= 0) {  // from now on its text is what arrives
      spool.pipe = text;
      return;
    }
  }
  spool_append(pull_buffer, static_cast<size_t>(got));
}

// Copies what the pipe holds now, up to `most` bytes, without waiting.
// True when bytes arrived or the pipe ended.
bool copy_ready(int64_t most) {
  int64_t before = spool.arrived;
  while (!spool.ended && spool.arrived - before < most && pipe_ready())
    pull(static_cast<size_t>(most - (spool.arrived - before)));
  return spool.arrived != before || spool.ended;
}

bool spooled(int fd) { return fd >= 0 && fd == spool.file; }

// The text of a compressed file is never far off: a read at the end of the
// copy waits for more of it.
void wait_for_text() {
  if (spool.ended || !decompress_feeds(spool.pipe)) return;
  pollfd ready{spool.pipe, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// The most of a compressed file's text that one read waits for: a few
// chunks of the count, a fraction of a second of the slowest format.
constexpr int64_t TEXT_TAKEN_AT_ONCE_BYTES = int64_t{8} << 20;

// Of the text of a compressed file, the part of [offset, offset + count)
// that has arrived once as much of it as the thread gives is taken in:
// bytes of a plain file, which threads may read side by side. -1 for the
// copy of a pipe, which is read in one piece.
int64_t text_parallel_length(int64_t offset, size_t count) {
  if (!decompress_feeds(spool.pipe)) return -1;
  // The keyboard is polled between reads: a read takes in only so much.
  int64_t end = offset + std::min<int64_t>(static_cast<int64_t>(count),
                                           TEXT_TAKEN_AT_ONCE_BYTES);
  while (!spool.ended && spool.arrived < end) {
    wait_for_text();
    copy_ready(end - spool.arrived);
  }
  int64_t length = std::clamp<int64_t>(spool.arrived - offset, 0,
                                       static_cast<int64_t>(count));
  spool.read_to = std::max(spool.read_to, offset + length);
  return length;
}

// Bytes the reads have given, on every thread.
std::atomic<int64_t> bytes_read{0};

}  // namespace

int input_open(const char* name, struct stat* info) {
  int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, info) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int input_open_named(const char* name, std::string* why) {
  if (std::strcmp(name, "stdin") == 0) return STDIN_FILENO;
  struct stat info;
  int fd = input_open(name, &info);
  if (fd < 0) {
    *why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    close(fd);
    *why = "is a directory";
    return -1;
  }
  return fd;
}

int input_attach(int fd) {
  bool positioned = lseek(fd, 0, SEEK_CUR) >= 0;
  // A compressed file is viewed as a pipe carrying its text.
  int text = positioned && decompress_mode ? decompress_file(fd) : -1;
  if (positioned && text < 0) return fd;
  int file = unnamed_temp_file();
  if (file < 0) {
    int failure = errno;
    decompress_end();
    errno = failure;
    return -1;
  }
  spool = Spool{};
  spool.pipe = text >= 0 ? text : fd;
  spool.file = file;
  spool.sniff = !positioned && decompress_mode;
  return file;
}

void input_detach(int view) {
  if (!spooled(view)) return;
  decompress_end();
  close(spool.file);
  spool = Spool{};
}

bool input_is_spooled(int fd) { return spooled(fd); }

int64_t input_length(int fd) {
  if (spooled(fd)) return spool.arrived;
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  return info.st_size;
}

int64_t input_seek(int fd, int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

int input_pending(int view) {
  return input_copying(view) && spool_room() > 0 ? spool.pipe : -1;
}

bool input_copying(int view) { return spooled(view) && !spool.ended; }

int input_failure(int view) { return spooled(view) ? spool.failure : 0; }

bool input_take_arrivals(int view, size_t most) {
  if (input_pending(view) < 0) return false;
  return copy_ready(std::min(static_cast<int64_t>(most), spool_room()));
}

void input_stop(int view) {
  if (spooled(view)) spool.ended = true;
}

// A read at the end of the copy takes what the pipe holds now, however far
// ahead of the view that is: the view asked for it.
ssize_t input_read(int fd, void* buffer, size_t count) {
  off_t position = -1;
  if (spooled(fd)) {
    position = lseek(fd, 0, SEEK_CUR);
    if (position >= spool.arrived) {
      if (input_copying(fd) && decompress_feeds(spool.pipe))
        wait_for_text();
      else if (input_copying(fd))
        pipe_ready(WRITER_GRACE_MS);
      copy_ready(static_cast<int64_t>(std::max(count, sizeof pull_buffer)));
    }
  }
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (position >= 0 && got > 0)
    spool.read_to = std::max<int64_t>(spool.read_to, position + got);
  if (got > 0) bytes_read += got;
  return got;
}

namespace {

// The least a thread of a parallel read takes: less is not worth a thread.
constexpr size_t READ_PART_BYTES = size_t{1} << 20;

}  // namespace

ssize_t input_pread(int fd, void* buffer, size_t count, int64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got =
        ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes_read += static_cast<int64_t>(done);
  return done > 0 || count == 0 ? static_cast<ssize_t>(done) : -1;
}

int64_t input_bytes_read() { return bytes_read; }

namespace {

// The mappings input_map has made and not yet unmapped, as [low, high)
// address ranges, for the SIGBUS handler; a free slot holds 0, 0.
constexpr int MAPPING_SLOTS = 8;
std::atomic<uintptr_t> mapped_low[MAPPING_SLOTS];
std::atomic<uintptr_t> mapped_high[MAPPING_SLOTS];
struct sigaction bus_action_before;

// A read of a mapped page that the file no longer reaches: the rest of the
// mapping from that page on becomes anonymous zeros, and the read is made
// again. A SIGBUS outside every mapping goes to the handler there was
// before, or ends the process as it would have.
void on_bus_error(int sig, siginfo_t* info, void* context) {
  auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (int i = 0; i < MAPPING_SLOTS; i++) {
    uintptr_t low = mapped_low[i].load(std::memory_order_acquire);
    uintptr_t high = mapped_high[i].load(std::memory_order_acquire);
    if (at < low || at >= high) continue;
    uintptr_t page = at & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), high - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) return;
  }
  if (bus_action_before.sa_flags & SA_SIGINFO) {
    bus_action_before.sa_sigaction(sig, info, context);
  } else if (bus_action_before.sa_handler != SIG_DFL &&
             bus_action_before.sa_handler != SIG_IGN) {
    bus_action_before.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);  // the read faults again, and ends the process
  }
}

// Installs on_bus_error once; false when it could not be.
bool bus_handler_installed() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &bus_action_before) == 0;
  }();
  return installed;
}

}  // namespace

bool input_map(int fd, int64_t offset, size_t count, MappedBytes* view) {
  *view = MappedBytes{};
  if (spooled(fd) || offset < 0 || !bus_handler_installed()) return false;
  int64_t length = input_parallel_length(fd, offset, count);
  if (length <= 0) return false;
  const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t start = offset / page * page;
  const size_t mapped = static_cast<size_t>(offset - start + length);
  int slot = 0;
  for (uintptr_t free = 0; slot < MAPPING_SLOTS; slot++, free = 0)
    if (mapped_low[slot].compare_exchange_strong(free, 1)) break;
  if (slot == MAPPING_SLOTS) return false;
  void* base = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                    static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    mapped_low[slot].store(0, std::memory_order_release);
    return false;
  }
  auto low = reinterpret_cast<uintptr_t>(base);
  mapped_high[slot].store(low + mapped, std::memory_order_release);
  mapped_low[slot].store(low, std::memory_order_release);
  view->base = base;
  view->length = mapped;
  view->bytes = static_cast<const unsigned char*>(base) + (offset - start);
  view->count = static_cast<size_t>(length);
  bytes_read += length;
  return true;
}

void input_unmap(MappedBytes* view) {
  if (!view->base) return;
  auto low = reinterpret_cast<uintptr_t>(view->base);
  for (int i = 0; i < MAPPING_SLOTS; i++) {
    if (mapped_low[i].load(std::memory_order_acquire) != low) continue;
    mapped_high[i].store(0, std::memory_order_release);
    mapped_low[i].store(0, std::memory_order_release);
    break;
  }
  munmap(view->base, view->length);
  *view = MappedBytes{};
}

int64_t input_parallel_length(int fd, int64_t offset, size_t count) {
  if (spooled(fd)) return text_parallel_length(offset, count);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return std::clamp<int64_t>(info.st_size - offset, 0,
                             static_cast<int64_t>(count));
}

ssize_t input_joined_length(const ssize_t* got, const size_t* wanted,
                            size_t parts) {
  ssize_t total = 0;
  for (size_t i = 0; i < parts; i++) {
    if (got[i] < 0) return i == 0 ? -1 : total;
    total += got[i];
    if (static_cast<size_t>(got[i]) < wanted[i]) break;
  }
  return total;
}

ssize_t input_read_at(int fd, void* buffer, size_t count, int64_t offset,
                      int threads) {
  // Parts past the end of a regular file would read nothing.
  int64_t length = input_parallel_length(fd, offset, count);
  if (length >= 0) count = static_cast<size_t>(length);
  size_t parts =
      std::min<size_t>(threads > 1 ? threads : 1, count / READ_PART_BYTES);
  // A pipe's copy grows as it is read; a device may not take pread.
  if (length < 0 || parts < 2) {
    input_seek(fd, offset);
    return input_read(fd, buffer, count);
  }
  size_t part = (count / parts + 4095) / 4096 * 4096;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::vector<ssize_t> got(parts, 0);
  std::vector<size_t> wanted(parts, 0);
  for (size_t i = 0; i < parts; i++)
    wanted[i] = std::min(count, (i + 1) * part) - std::min(count, i * part);
  run_parts(parts, threads, [&](size_t i) {
    size_t begin = std::min(count, i * part);
    got[i] = input_pread(fd, bytes + begin, wanted[i],
                         offset + static_cast<int64_t>(begin));
  });
  return input_joined_length(got.data(), wanted.data(), parts);
}
