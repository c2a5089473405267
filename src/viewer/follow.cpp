// Live input. A pipe is copied as its bytes arrive, while keys are read; a
// followed file is watched with inotify where that serves (no work at all
// while nothing changes), else its size is looked at a few times a second.
#include "viewer/follow.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/console.h"
#include "input/input.h"
#include "linestore/linestore.h"
#include "viewer/viewer.h"

namespace {

// Bytes of a pipe taken in at most between two looks at the keyboard.
constexpr size_t ARRIVAL_BYTES = size_t{1} << 20;
// How often the size is looked at where no inotify watch serves, and the
// name while it names nothing (between a rotation and the new file).
constexpr int LOOK_INTERVAL_MS = 100;
// After a followed file changed, the next look waits this long, so that a
// file written in many small pieces is drawn a few dozen times a second,
// not once a write.
constexpr int CHANGE_PACE_MS = 25;

// The inotify watch on the followed file.
struct FileWatch {
  int inotify = -1;
  bool gone = false;  // the file was moved or removed: look for its name
};
FileWatch watch;

// Standard input has no name to look at again: its file is watched
// through the descriptor, and never taken as replaced, whatever a file
// named "stdin" in the directory does.
bool viewing_standard_input() {
  return std::strcmp(viewing.name, "stdin") == 0;
}

void close_watch() {
  if (watch.inotify >= 0) close(watch.inotify);
  watch = FileWatch{};
}

void open_watch() {
  close_watch();
  watch.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.inotify < 0) return;
  const char* path =
      viewing_standard_input() ? "/proc/self/fd/0" : viewing.name;
  if (inotify_add_watch(watch.inotify, path,
                        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF |
                            IN_DELETE_SELF) < 0)
    close_watch();
}

// Reads the waiting events; notes a file that is no longer under its name.
void drain_watch() {
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t got = read(watch.inotify, events, sizeof events);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))
        watch.gone = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// True when the viewed name now names a file other than the open one.
bool name_replaced() {
  struct stat named, open;
  if (viewing_standard_input() || stat(viewing.name, &named) != 0 ||
      fstat(view_fd, &open) != 0)
    return false;
  return named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

// Size of the open file now.
int64_t size_now() {
  struct stat open;
  return fstat(view_fd, &open) == 0 ? open.st_size : viewing.file_length;
}

// Opens the viewed name again in place of the file that was under it. Only
// a regular file is taken: a directory cannot be read, and a FIFO would
// have to be copied as a pipe is.
bool reopen_name() {
  struct stat info;
  int fd = input_open(viewing.name, &info);
  if (fd < 0) return false;
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  if (viewing.opened_fd > 0) close(viewing.opened_fd);
  viewing.opened_fd = view_fd = fd;
  return true;
}

// Takes in what arrived on the pipe; true when the page may show more.
bool take_arrivals() {
  if (!input_take_arrivals(view_fd, ARRIVAL_BYTES)) return false;
  viewing.file_length = input_length(view_fd);
  reopen_end(viewing.file_length);
  note_input_end();
  if (viewing.following) go_to_bottom();
  return true;
}

// Looks at the followed file; true when the page may show more.
bool look_at_file() {
  if (watch.inotify >= 0) drain_watch();
  // A name removed while the file is open tells its watch no more than a
  // change of attributes, and a file created under it later nothing at
  // all: while the name names nothing, it is looked at instead.
  struct stat named;
  if (!viewing_standard_input() && stat(viewing.name, &named) != 0)
    watch.gone = true;
  InputChange change =
      classify_change(viewing.file_length, size_now(), name_replaced());
  if (change == InputChange::kNone) return false;
  apply_change(change);
  return true;
}

// What the notice says of a copy that failed with `failure` (an errno).
std::string failure_text(int failure) {
  std::string what =
      viewing_standard_input() ? "standard input" : viewing.shown_name;
  return "cannot keep more of " + what + ": " + std::strerror(failure);
}

void redraw() {
  if (viewing.count_prefix == 0) draw_page(viewing.top_line);
  draw_status_line();
}

}  // namespace

InputChange classify_change(int64_t known_length, int64_t size_now,
                            bool name_replaced) {
  if (name_replaced) return InputChange::kReplaced;
  if (size_now < known_length) return InputChange::kShrank;
  if (size_now > known_length) return InputChange::kGrew;
  return InputChange::kNone;
}

void apply_change(InputChange change) {
  switch (change) {
    case InputChange::kNone:
      return;
    case InputChange::kGrew:
      viewing.file_length = size_now();
      reopen_end(viewing.file_length);
      break;
    case InputChange::kShrank:
      reset_line_store();
      viewing.top_line = 0;
      viewing.file_length = size_now();
      viewing.notice = "file truncated: viewed again from its first line";
      break;
    case InputChange::kReplaced:
      if (!reopen_name()) return;
      reset_line_store();
      viewing.top_line = 0;
      viewing.file_length = size_now();
      viewing.notice = "file replaced: the new file under its name is viewed";
      if (viewing.following) open_watch();
      break;
  }
  if (viewing.following) go_to_bottom();
}

void note_input_failure() {
  int failure = input_failure(view_fd);
  if (failure == 0 || viewing.failure_told) return;
  viewing.failure_told = true;
  viewing.notice = failure_text(failure);
  if (!viewing.following) return;
  stop_following();
  viewing.notice = "following stopped: " + viewing.notice;
}

void start_following() {
  if (int failure = input_failure(view_fd)) {
    viewing.notice = "following stopped: " + failure_text(failure);
    viewing.failure_told = true;
    go_to_bottom();
    return;
  }
  viewing.following = true;
  if (!input_is_spooled(view_fd)) {
    open_watch();
    take_growth();
  }
  go_to_bottom();
}

void stop_following() {
  viewing.following = false;
  close_watch();
}

void take_growth() {
  if (input_is_spooled(view_fd)) return;
  int64_t size = size_now();
  if (size > viewing.file_length) apply_change(InputChange::kGrew);
}

void take_shrink() {
  if (input_is_spooled(view_fd)) return;
  int64_t size = size_now();
  if (size >= viewing.file_length) return;
  viewing.file_length = size;
  // The end lies in the last block kept: finding it costs one load.
  if (forget_past(size)) lookup_line(LAST_LINE_PENDING);
}

int wait_for_command_key() {
  for (;;) {
    int pipe = input_pending(view_fd);
    bool file = viewing.following && pipe < 0 && !input_is_spooled(view_fd);
    if (pipe < 0 && !file) return read_key();
    int fd = pipe >= 0 ? pipe : watch.gone ? -1 : watch.inotify;
    int timeout = pipe >= 0 || fd >= 0 ? -1 : LOOK_INTERVAL_MS;
    int key = read_key_or_input(fd, timeout);
    if (key >= 0) return key;
    bool more = pipe >= 0 ? take_arrivals() : look_at_file();
    note_input_failure();
    // A pipe that ended changes the status line even when nothing arrived.
    if (more || pipe >= 0) redraw();
    if (more && pipe < 0) {
      key = read_key_or_input(-1, CHANGE_PACE_MS);
      if (key >= 0) return key;
    }
  }
}
