// Program entry: defaults, storage, options and the walk over the files.
#include "start/start.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "linestore/linestore.h"
#include "state/state.h"
#include "viewer/viewer.h"

int (*view_function)(const char* name) = view_file;
void* (*start_alloc)(size_t bytes) = std::malloc;
void (*start_free)(void* block) = std::free;

namespace {

// Decimal value after the option letter: blanks, one sign, digits; no
// digits give 0. Saturates instead of overflowing.
long option_value(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); text++) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return negative ? -value : value;
}

char option_letter(const char* arg) {
  char c = arg[1];
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Fails with `message` and status 2 when an allocation is refused.
void* take(size_t bytes, const char* message, bool* failed) {
  if (*failed) return nullptr;
  void* block = start_alloc(bytes);
  if (!block) {
    std::fputs(message, stderr);
    *failed = true;
  }
  return block;
}

// The tables and buffers for the whole run; false after a refusal.
bool allocate_storage() {
  bool failed = false;
  global_table = static_cast<GlobalEntry*>(
      take(sizeof(GlobalEntry) * GLOBAL_ENTRIES,
           "Cannot malloc for global table\n", &failed));
  local_table = static_cast<LocalEntry*>(take(sizeof(LocalEntry) * max_buffers,
                                              "Cannot malloc for local table\n",
                                              &failed));
  disk_buffer = static_cast<unsigned char*>(
      take(DISK_BUFFER_BYTES, "Cannot malloc for disk_buffer\n", &failed));
  save_screen = static_cast<unsigned char*>(
      take(static_cast<size_t>(screen_rows > 0 ? screen_rows : 1) * 160,
           "Cannot malloc for save_screen\n", &failed));
  if (failed) return false;
  int obtained = 0;
  unsigned char* last = nullptr;
  while (obtained < max_buffers + 1) {
    unsigned char* block =
        static_cast<unsigned char*>(start_alloc(BUFFER_BYTES));
    if (!block) break;
    if (obtained < max_buffers) local_table[obtained] = {block, -1, 0};
    last = block;
    obtained++;
  }
  // The last buffer obtained goes back, so some memory stays free.
  if (last) start_free(last);
  buffer_count = obtained > 0 ? obtained - 1 : 0;
  if (buffer_count == 0) {
    std::fputs("Cannot get even one buffer\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

void show_usage(const char* program_path) {
  std::printf("%s\n", TITLE_TEXT);
  std::fputs(NOTICE_TEXT, stdout);
  std::fputs("\n\nUsage:\n", stdout);
  std::printf("  %s <opts> <path>... to read from files\n", program_path);
  std::fputs("                         (wildcards allowed)\n", stdout);
  std::printf("  %s <opts>           to read stdin\n", program_path);
  std::fputs(
      "                         (or filename == '-' or 'stdin')\n"
      "  -h                  to get this help\n"
      "  -a<n>               to use different display attribute\n"
      "  -i<n>               n=0 for case sensitive (def insens)\n"
      "  -l<n>               n=1 for Latin-1 map (def CP850)\n"
      "  -m<n>               use n buffers max (must be first)\n"
      "At the command prompt: F1 for help\n\n",
      stdout);
  std::fflush(stdout);
}

int ferl_main(int argc, char** argv) {
  char** args = expand_file_list(&argc, argv);
  int files_named = 0;
  text_attr = -1;
  step_lines = 10;
  screen_rows = display_rows();
  if (display_columns() != LINE_WIDTH) {
    std::fputs("Display does not have 80 columns\n", stderr);
    return 1;
  }
  status_row = page_rows = screen_rows - 1;
  ignore_case = 1;
  latin1_mode = 0;
  max_buffers = 50;
  if (argc > 1 && args[1][0] == '-' && option_letter(args[1]) == 'm') {
    long wanted = option_value(args[1] + 2);
    max_buffers = wanted <= 0 || wanted > 1000 ? 50 : static_cast<int>(wanted);
  }
  if (!allocate_storage()) return 2;
  for (int i = 1; i < argc; i++) {
    const char* arg = args[i];
    if (arg[0] != '-') {
      files_named++;
      if (view_function(arg) != 0) return 0;
      continue;
    }
    if (arg[1] == '\0') {
      files_named++;
      view_function("stdin");
      continue;
    }
    long value = option_value(arg + 2);
    switch (option_letter(arg)) {
      case 'h':
      case '?':
        show_usage(args[0]);
        return 2;
      case 'a':
        text_attr = static_cast<int32_t>(value);
        break;
      case 'i':
        ignore_case = value & 1;
        break;
      case 'l':
        latin1_mode = value & 1;
        break;
      case 'm':
        break;
      default:
        std::fputs("invalid switch\n", stderr);
        show_usage(args[0]);
        return 2;
    }
  }
  if (files_named == 0) view_function("stdin");
  return 0;
}
