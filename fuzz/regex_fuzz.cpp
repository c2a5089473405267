// Fuzzes the matcher against std::regex. The input is a settings byte
// (bit 0: UTF-8 on, bit 1: folding on), a search text, a 0 byte, then a
// line (up to the next 0 or the end). The text is compiled as the prompt
// would, and also written out as an ECMAScript regular expression over
// wide characters (search/regex_oracle.h); whenever both take the text,
// whether the line matches and, but for repetitions of something that can
// match nothing, where the first match lies from a few starts, must agree.
// A text that std::regex refuses must ring the bell.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/memory_terminal.h"
#include "fuzz_support.h"
#include "search/regex_oracle.h"
#include "search/search.h"

namespace {

// Lines long enough for every operator, short enough that std::regex's
// backtracking ends soon.
constexpr size_t LINE_MAX = 12;

// A repetition nested in repetitions makes std::regex's walk take very
// long on lines it fails on; such texts are left out.
bool nested_repetitions(const std::string& text) {
  int repeats = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '*' || c == '+') repeats++;
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      if (e == '?' || e == '{') repeats++;
    }
  }
  return repeats > 4;
}

// True when every byte of `s` of 128 or more is part of a UTF-8 sequence.
bool well_formed(const std::string& s) {
  auto p = reinterpret_cast<const unsigned char*>(s.c_str());
  for (size_t i = 0; i < s.size();) {
    int length;
    Unit u = unit_at(p + i, true, &length);
    if (u >= RAW_UNIT) return false;
    i += length;
  }
  return true;
}

// True when every character of `s` (UTF-8) is a word character by the
// matcher's tables exactly when it is one by C.UTF-8, which std::regex
// asks.
bool same_words(const std::string& s) {
  static const std::locale utf8_locale("C.UTF-8");
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8_locale);
  auto p = reinterpret_cast<const unsigned char*>(s.c_str());
  for (size_t i = 0; i < s.size();) {
    int length;
    Unit u = unit_at(p + i, true, &length);
    bool theirs =
        ctype.is(std::ctype_base::alnum, static_cast<wchar_t>(u)) || u == '_';
    if (word_unit(u, true) != theirs) return false;
    i += length;
  }
  return true;
}

}  // namespace

// libFuzzer only: keeps the bell's BEL off the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return quiet_output(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryTerminal& terminal = fuzz_terminal();
  if (size < 2) return 0;
  bool utf8 = data[0] & 1, fold = data[0] & 2;
  data++;
  size--;
  const uint8_t* split =
      static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t text_length = split ? split - data : size;
  if (text_length == 0 || text_length > SEARCH_TEXT_MAX) return 0;
  std::string text(reinterpret_cast<const char*>(data), text_length);
  std::string line;
  if (split) {
    const char* rest = reinterpret_cast<const char*>(split + 1);
    size_t left = size - text_length - 1;
    line.assign(rest, strnlen(rest, left));
  }
  // The standard library's "." takes no line ends; rows hold none.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (line.size() > LINE_MAX) line.resize(LINE_MAX);
  if (nested_repetitions(text)) return 0;
  // Bytes outside UTF-8 sequences order differently here and there; the
  // table tests hold them.
  if (utf8 && (!well_formed(text) || !well_formed(line))) return 0;
  // Word characters are the tables' own; the locale's differ on some marks
  // and numbers, which the table tests hold.
  if (utf8 && (!same_words(text) || !same_words(line))) return 0;

  utf8_mode = utf8;
  terminal.bells_ = 0;
  bool compiled = compile_pattern(text.c_str());
  check(compiled == (terminal.bells_ == 0));
  auto translation = regex_oracle::translate(text, utf8, fold);
  if (!translation) {
    check(!compiled);
    return 0;
  }
  if (!compiled) return 0;  // too big for the area or the program
  auto bytes = reinterpret_cast<const unsigned char*>(line.c_str());
  for (int from : {0, static_cast<int>(line.size() / 2)}) {
    int start = -1, end = -1, o_start = -1, o_end = -1;
    int hit = match_span_from(bytes, from, fold, &start, &end);
    int expected;
    try {
      expected = regex_oracle::search(*translation, line, from, utf8, fold,
                                      &o_start, &o_end);
    } catch (const std::regex_error&) {
      return 0;  // more than std::regex's own limits take
    }
    check(hit == expected);
    if (from == 0) check(match_line(bytes, fold) == expected);
    if (hit == 1 && !translation->empty_loop)
      check(start == o_start && end == o_end);
  }
  return 0;
}
