// Standard output not a terminal: the files go to it unchanged, in order,
// as a pager in a pipeline passes its input on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/input.h"
#include "start/start.h"
#include "state/state.h"
#include "viewer/viewer.h"

bool output_failed = false;

namespace {

bool write_all(const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(STDOUT_FILENO, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// Copies `fd` to standard output; false when the output failed.
bool copy_descriptor(int fd) {
  static unsigned char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // a read error ends the file as its end does
    if (!write_all(buffer, static_cast<size_t>(got))) return false;
  }
}

}  // namespace

int copy_to_output(const char* name) {
  std::string why;
  int fd = input_open_named(name, &why);
  if (fd < 0) {
    files_not_opened++;
    std::fprintf(stderr, "can't open %s: %s\n", name, why.c_str());
    return 0;
  }
  if (isatty(fd)) {
    // Nothing can be copied: a file not read, as the viewer counts it.
    files_not_opened++;
    std::fputs("cannot read from a terminal, use '-h' for help\n", stderr);
  } else if (!copy_descriptor(fd)) {
    // A reader that went away (a closed pipe) needs no message.
    if (errno != EPIPE)
      std::fprintf(stderr, "cannot write standard output: %s\n",
                   std::strerror(errno));
    output_failed = true;
  }
  if (fd != STDIN_FILENO) close(fd);
  return output_failed ? 1 : 0;
}
