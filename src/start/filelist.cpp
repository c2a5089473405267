// The file list: every argument as typed, a wildcard pattern in the last
// path component replaced by the regular files that match it, sorted.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "start/start.h"
#include "state/state.h"

char* file_list[MAX_FILES];
int file_count = 0;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// ? is any one character, * any run; letters match either case. Greedy,
// with the last star as the only point to go back to: a later star can
// take whatever an earlier one could, so trying the earlier star's other
// runs again never finds a match the last one missed. Time is at most the
// pattern's length times the name's, however many stars.
bool wildcard_match(const char* pattern, const char* name) {
  const char* star = nullptr;    // the pattern just after the last star
  const char* resume = nullptr;  // where that star's run ends for now
  while (*name != '\0') {
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
    } else if (*pattern != '\0' &&
               (*pattern == '?' || lower(*pattern) == lower(*name))) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == '\0';
}

// Offset of the last component, and whether it holds a wildcard.
size_t last_component(const std::string& arg, bool* wild) {
  *wild = false;
  size_t at = arg.size();
  while (at > 0 && arg[at - 1] != '/') {
    if (arg[at - 1] == '?' || arg[at - 1] == '*') *wild = true;
    at--;
  }
  return at;
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void sort_group(int start) {
  std::sort(file_list + start, file_list + file_count,
            [](const char* a, const char* b) {
              return compare_names(lowered_name(a).c_str(),
                                   lowered_name(b).c_str()) < 0;
            });
}

}  // namespace

int compare_names(const char* a, const char* b) {
  return std::strcmp(a, b);  // strcmp compares as unsigned char
}

void add_file_name(char* name) {
  if (file_count >= MAX_FILES) return;
  size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return;
  std::memcpy(copy, name, length + 1);
  file_list[file_count++] = copy;
}

void expand_argument(const char* arg) {
  std::string copy(arg);
  bool wild;
  size_t name_at = last_component(copy, &wild);
  if (!wild) {
    add_file_name(copy.data());
    return;
  }
  std::string prefix = copy.substr(0, name_at);
  std::string pattern = copy.substr(name_at);
  int start = file_count;
  bool matched = false;
  if (DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (!wildcard_match(pattern.c_str(), entry->d_name)) continue;
      std::string path = prefix + entry->d_name;
      if (!is_regular_file(path)) continue;
      matched = true;
      add_file_name(path.data());
    }
    closedir(dir);
  }
  if (!matched) add_file_name(copy.data());
  if (file_count != start) sort_group(start);
}

char** expand_file_list(int* count, char** args) {
  for (int i = 0; i < *count; i++) expand_argument(args[i]);
  *count = file_count;
  return file_list;
}

void clear_file_list() {
  for (int i = 0; i < file_count; i++) std::free(file_list[i]);
  file_count = 0;
}
