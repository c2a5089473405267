// Program entry: defaults, storage, options and the walk over the files.
#include "start/start.h"

#include <unistd.h>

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

namespace {
bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }
}  // namespace

const StartSeams PROGRAM_SEAMS = {view_file, std::malloc, std::free,
                                  copy_to_output, standard_output_is_terminal};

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

// The number of buffers `-m` asks for, when `arg` is -m.
void take_buffer_option(const char* arg) {
  if (!arg || arg[0] != '-' || option_letter(arg) != 'm') return;
  long wanted = option_value(arg + 2);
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

// The arguments of the run: argument 0, the default options of the FERL
// variable (blank-separated words, as on a command line), then those of
// the command line.
struct RunArguments {
  std::vector<std::string> defaults;
  std::vector<char*> args;
  int default_count() const { return static_cast<int>(defaults.size()); }
};

RunArguments run_arguments(int argc, char** argv) {
  RunArguments run;
  const char* words = std::getenv("FERL");
  for (const char* p = words ? words : ""; *p;) {
    size_t blank = std::strspn(p, " \t\n");
    size_t length = std::strcspn(p + blank, " \t\n");
    if (length > 0) run.defaults.emplace_back(p + blank, length);
    p += blank + length;
  }
  run.args.push_back(argv[0]);
  for (auto& word : run.defaults) run.args.push_back(word.data());
  for (int i = 1; i < argc; i++) run.args.push_back(argv[i]);
  return run;
}

// A word of FERL that is not an option (a file name, a lone "-").
bool defaults_hold_a_name(const RunArguments& run) {
  for (const auto& word : run.defaults)
    if (word[0] != '-' || word.size() == 1) return true;
  return false;
}

// Whether `name` is among the arguments.
bool asked_for(const RunArguments& run, const char* name) {
  for (size_t i = 1; i < run.args.size(); i++)
    if (std::strcmp(run.args[i], name) == 0) return true;
  return false;
}

int invalid_switch(const char* program_path) {
  std::fputs("invalid switch\n", stderr);
  show_usage(program_path);
  return 2;
}

// A start command for the next file: G (its end), /text (the first line
// that matches), F (follow). False for any other.
bool take_start_command(const char* command) {
  bool known = std::strcmp(command, "G") == 0 ||
               std::strcmp(command, "F") == 0 ||
               (command[0] == '/' && command[1] != 0);
  if (known) start_command = command;
  return known;
}

// Views the files the arguments name, each with the options before it.
// Returns the exit status.
int walk_arguments(int argc, char** args, int (*view)(const char* name)) {
  int files_named = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = args[i];
    if (arg[0] == '+') {
      // +G, +/text, +F: a start command; +N: the next file from file line
      // N. A file whose name begins with + is named ./+name.
      if (!take_start_command(arg + 1) && !take_start_line(arg + 1))
        return invalid_switch(args[0]);
      continue;
    }
    if (arg[0] != '-') {
      files_named++;
      int result = view(arg);
      start_file_line = 0;  // +N and a start command are for one file
      start_command.clear();
      if (result != 0) return 0;
      continue;
    }
    if (arg[1] == '\0') {
      files_named++;
      view("stdin");
      start_file_line = 0;
      start_command.clear();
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
      case 'c':
        chop_mode = value & 1;
        break;
      case 'r':
        colour_mode = value & 1;
        break;
      case 'z':
        decompress_mode = value & 1;
        break;
      case 'q':
        quit_if_fits = value & 1;
        break;
      case 'k':
        keep_page = value & 1;
        break;
      case 'm':
        break;
      default:
        return invalid_switch(args[0]);
    }
  }
  if (files_named == 0) view("stdin");
  start_file_line = 0;
  start_command.clear();
  return 0;
}

// A run that ends well ends with status 1 when a named file could not be
// opened, or its copy not written: scripts see the failure.
int with_unopened_files(int status) {
  return status == 0 && (files_not_opened > 0 || output_failed) ? 1 : status;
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
      "  -u<n>               n=0 for a glyph per byte (def UTF-8)\n"
      "  -r<n>               n=0 for escapes as glyphs (def colours)\n"
      "  -q<n>               n=1 to quit when the text fits the screen\n"
      "  -k<n>               n=1 to keep the last page on the screen\n"
      "  -m<n>               use n buffers max (must be first)\n"
      "  -z<n>               n=0 to view compressed files as they are\n"
      "  +<n> +G +/<text> +F start the next file at file line n, its end,\n"
      "                         searching, or following it\n"
      "  --help --version    this help (status 0), the version\n"
      "Default options come from the FERL environment variable.\n"
      "At the command prompt: F1 for help\n\n",
      stdout);
  std::fflush(stdout);
}

void show_version() {
  std::printf("%s\n", TITLE_TEXT);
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
  chop_mode = 0;
  decompress_mode = 1;
  quit_if_fits = keep_page = 0;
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
  record_start_buffers();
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
  // Rows of bytes, whatever utf8_mode and colour_mode say, until a test
  // lays them out again (or the viewer follows the modes).
  if (display_columns() >= MIN_ROW_WIDTH)
    set_row_layout(display_columns(), false, false);
  reset_line_store();
}

int ferl_main(int argc, char** argv, const StartSeams& seams) {
  char** expanded = expand_file_list(&argc, argv);
  RunArguments run = run_arguments(argc, expanded);
  char** args = run.args.data();
  argc = static_cast<int>(run.args.size());
  set_defaults();
  files_not_opened = 0;
  output_failed = false;
  start_command.clear();
  if (asked_for(run, "--help")) {
    show_usage(args[0]);
    return 0;
  }
  if (asked_for(run, "--version")) {
    show_version();
    return 0;
  }
  if (defaults_hold_a_name(run)) return invalid_switch(args[0]);
  if (seams.copy && !seams.output_is_terminal())
    return with_unopened_files(walk_arguments(argc, args, seams.copy));
  if (display_columns() < MIN_ROW_WIDTH) {
    std::fputs("Display is narrower than 20 columns\n", stderr);
    return 1;
  }
  if (!display_usable()) {
    std::fputs("Terminal cannot address the cursor\n", stderr);
    return 1;
  }
  take_buffer_option(run.default_count() > 0 ? args[1] : nullptr);
  take_buffer_option(
      argc > run.default_count() + 1 ? args[run.default_count() + 1] : nullptr);
  if (!allocate_storage(seams)) return 2;
  // The buffers start-up took; a file's view lays its rows out as the
  // options in force for it say.
  set_row_layout(display_columns(), false, false);
  return with_unopened_files(walk_arguments(argc, args, seams.view));
}
