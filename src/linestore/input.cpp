// Viewed input: plain descriptors, and pipes copied into a temporary file.
#include "linestore/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linestore/linestore.h"

namespace {

struct Spool {
  int pipe = -1;        // the descriptor being copied
  int file = -1;        // the copy; what the viewer reads
  int64_t arrived = 0;  // bytes copied so far
  bool ended = false;   // the pipe has no more to give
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

// True when the pipe has bytes to give, or has ended, now. A FIFO that has
// had no writer yet has neither, so it is never read before one comes.
bool pipe_ready() {
  pollfd ready{spool.pipe, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, 0);
  } while (polled < 0 && errno == EINTR);
  return polled != 0;
}

// Copies one read's worth of the pipe, which pipe_ready found ready.
void pull() {
  ssize_t got;
  do {
    got = ::read(spool.pipe, pull_buffer, sizeof pull_buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    spool.ended = true;
    return;
  }
  ssize_t put = pwrite(spool.file, pull_buffer, got, spool.arrived);
  if (put != got) {  // the disk is full: what did not fit is lost
    spool.ended = true;
    if (put > 0) spool.arrived += put;
    return;
  }
  spool.arrived += got;
}

bool spooled(int fd) { return fd >= 0 && fd == spool.file; }

}  // namespace

int input_attach(int fd) {
  if (lseek(fd, 0, SEEK_CUR) >= 0) return fd;
  int file = unnamed_temp_file();
  if (file < 0) return -1;
  spool = Spool{fd, file, 0, false};
  return file;
}

void input_detach(int view) {
  if (!spooled(view)) return;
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
  return spooled(view) && !spool.ended ? spool.pipe : -1;
}

bool input_take_arrivals(int view, size_t most) {
  if (input_pending(view) < 0) return false;
  int64_t before = spool.arrived;
  while (!spool.ended && spool.arrived - before < static_cast<int64_t>(most) &&
         pipe_ready())
    pull();
  return spool.arrived != before || spool.ended;
}

void input_stop(int view) {
  if (spooled(view)) spool.ended = true;
}

ssize_t input_read(int fd, void* buffer, size_t count) {
  if (spooled(fd)) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= spool.arrived) input_take_arrivals(fd, count);
  }
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}
