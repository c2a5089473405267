// Program entry: defaults, storage, options and the walk over the files.
#include "start/start.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "console/console.h"
#include "linestore/linestore.h"
#include "state/state.h"
#include "viewer/viewer.h"

const StartSeams PROGRAM_SEAMS = {view_file, std::malloc, std::free};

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

// What allocate_storage took, and how to give it back: a second run in one
// process (the tests) gives the first one's storage back first, even where
// the shared state has since been pointed elsewhere.
struct TakenStorage {
  std::vector<void*> blocks;
  void (*release)(void*) = nullptr;
};
// Never destroyed: the storage stays reachable until the process ends.
TakenStorage& taken = *new TakenStorage;

void release_storage() {
  for (void* block : taken.blocks) taken.release(block);
  taken.blocks.clear();
}

// Fails with `message` when an allocation is refused.
void* take(const StartSeams& seams, size_t bytes, const char* message,
           bool* failed) {
  if (*failed) return nullptr;
  void* block = seams.allocate(bytes);
  if (!block) {
    std::fputs(message, stderr);
    *failed = true;
  } else {
    taken.blocks.push_back(block);
  }
  return block;
}

// Takes line buffers until max_buffers and one more are had or memory runs
// out; the last one goes back, so some memory stays free.
void take_buffers(const StartSeams& seams) {
  int obtained = 0;
  unsigned char* last = nullptr;
  while (obtained < max_buffers + 1) {
    auto* block = static_cast<unsigned char*>(seams.allocate(BUFFER_BYTES));
    if (!block) break;
    if (obtained < max_buffers) local_table[obtained] = {block, -1, 0, {}};
    last = block;
    obtained++;
  }
  if (last) seams.release(last);
  buffer_count = obtained > 0 ? obtained - 1 : 0;
  for (int i = 0; i < buffer_count; i++)
    taken.blocks.push_back(local_table[i].storage);
}

// Bytes of `save_screen`: a cell is a character and an attribute byte.
size_t saved_screen_bytes() {
  return static_cast<size_t>(screen_rows > 0 ? screen_rows : 1) * LINE_WIDTH *
         2;
}

// The number of buffers `-m` asks for, when the first argument is -m.
void take_buffer_option(int argc, char** args) {
  if (argc <= 1 || args[1][0] != '-' || option_letter(args[1]) != 'm') return;
  long wanted = option_value(args[1] + 2);
  max_buffers = wanted <= 0 || wanted > MAX_BUFFERS ? DEFAULT_BUFFERS
                                                    : static_cast<int>(wanted);
}

// The file line of +N (digits only) for the next file; false when the
// text after the + is no number.
bool take_start_line(const char* digits) {
  if (*digits == '\0') return false;
  int64_t line = 0;
  for (const char* d = digits; *d; d++) {
    if (!std::isdigit(static_cast<unsigned char>(*d))) return false;
    line = std::min<int64_t>(line * 10 + (*d - '0'), INT64_MAX / 16);
  }
  start_file_line = line;
  return true;
}

// Views the files the arguments name, each with the options before it.
// Returns the exit status.
int walk_arguments(int argc, char** args, const StartSeams& seams) {
  int files_named = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = args[i];
    if (arg[0] == '+') {
      // +N: the next file from file line N. A file whose name begins
      // with + is named ./+name.
      if (!take_start_line(arg + 1)) {
        std::fputs("invalid switch\n", stderr);
        show_usage(args[0]);
        return 2;
      }
      continue;
    }
    if (arg[0] != '-') {
      files_named++;
      int result = seams.view(arg);
      start_file_line = 0;  // +N is for one file
      if (result != 0) return 0;
      continue;
    }
    if (arg[1] == '\0') {
      files_named++;
      seams.view("stdin");
      start_file_line = 0;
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
      case 'u':
        utf8_mode = value & 1;
        break;
      case 'r':
        colour_mode = value & 1;
        break;
      case 'z':
        decompress_mode = value & 1;
        break;
      case 'm':
        break;
      default:
        std::fputs("invalid switch\n", stderr);
        show_usage(args[0]);
        return 2;
    }
  }
  if (files_named == 0) seams.view("stdin");
  return 0;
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
      "  -z<n>               n=0 to view compressed files as they are\n"
      "At the command prompt: F1 for help\n\n",
      stdout);
  std::fflush(stdout);
}

void set_defaults() {
  text_attr = -1;
  status_attr = derive_status_attr(0x07);
  step_lines = 10;
  screen_rows = display_rows();
  status_row = page_rows = screen_rows - 1;
  ignore_case = 1;
  latin1_mode = 0;
  // In a UTF-8 locale UTF-8 text in files shows as characters from the start.
  utf8_mode = locale_is_utf8() ? 1 : 0;
  // Colours are drawn: the tools that pipe into a pager colour their text.
  colour_mode = 1;
  decompress_mode = 1;
  max_buffers = DEFAULT_BUFFERS;
}

bool allocate_storage(const StartSeams& seams) {
  release_storage();
  taken.release = seams.release;
  bool failed = false;
  try {
    global_table.clear();
  } catch (const std::bad_alloc&) {
    std::fputs("Cannot malloc for global table\n", stderr);
    return false;
  }
  local_table = static_cast<LocalEntry*>(
      take(seams, sizeof(LocalEntry) * static_cast<size_t>(max_buffers),
           "Cannot malloc for local table\n", &failed));
  disk_buffer = static_cast<unsigned char*>(take(
      seams, DISK_BUFFER_BYTES, "Cannot malloc for disk_buffer\n", &failed));
  save_screen = static_cast<unsigned char*>(take(
      seams, saved_screen_bytes(), "Cannot malloc for save_screen\n", &failed));
  if (failed) return false;
  take_buffers(seams);
  if (buffer_count == 0) {
    std::fputs("Cannot get even one buffer\n", stderr);
    return false;
  }
  return true;
}

void setup_shared_state(Terminal* terminal, int buffers) {
  set_terminal(terminal);
  set_defaults();
  text_attr = 0x07;
  max_buffers = buffers;
  // A machine without the memory is no place for tests.
  if (!allocate_storage(PROGRAM_SEAMS) || buffer_count != buffers) std::abort();
  set_terminal(terminal);  // size the grid in the attributes just set
  view_fd = -1;
  reset_line_store();
}

int ferl_main(int argc, char** argv, const StartSeams& seams) {
  char** args = expand_file_list(&argc, argv);
  set_defaults();
  if (display_columns() != LINE_WIDTH) {
    std::fputs("Display does not have 80 columns\n", stderr);
    return 1;
  }
  if (!display_usable()) {
    std::fputs("Terminal cannot address the cursor\n", stderr);
    return 1;
  }
  take_buffer_option(argc, args);
  if (!allocate_storage(seams)) return 2;
  return walk_arguments(argc, args, seams);
}
