// The same pattern as a regular expression of the standard library: the
// yardstick the tests and a fuzz target hold the matcher against. The text
// of the search prompt is read here on its own (not through the byte code)
// and written out in std::regex's ECMAScript grammar over wide characters.
// Header only; not part of the program.
#pragma once

#include <cstdint>
#include <locale>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "search/pattern_code.h"

namespace regex_oracle {

// A line or a pattern as wide characters, with where each began in bytes.
// With UTF-8 off a byte of 128 or more becomes a private-use character, so
// that it is neither a letter nor folded, and keeps its order.
struct Wide {
  std::wstring text;
  std::vector<int> offset;  // offset[i]: byte where text[i] began; one more
};

inline wchar_t wide_of(Unit u, bool utf8) {
  if (!utf8 && u >= 0x80) return static_cast<wchar_t>(0xE000 + u);
  if (u >= RAW_UNIT) return static_cast<wchar_t>(0xDC00 + (u - RAW_UNIT));
  return static_cast<wchar_t>(u);
}

inline Wide widen(const std::string& bytes, bool utf8, bool fold) {
  Wide w;
  auto p = reinterpret_cast<const unsigned char*>(bytes.c_str());
  int at = 0, end = static_cast<int>(bytes.size());
  while (at < end) {
    int length;
    Unit u = unit_at(p + at, utf8, &length);
    if (fold) u = fold_unit(u, utf8);
    w.text += wide_of(u, utf8);
    w.offset.push_back(at);
    at += length;
  }
  w.offset.push_back(end);
  return w;
}

// The translation of one search text.
struct Translation {
  std::wstring ecmascript;
  // A repetition of something that can match nothing: there the standard
  // library's rule (a repetition that matched nothing fails) and the
  // matcher's (it does not go round again) may end a match elsewhere, so
  // only whether a line matches is compared.
  bool empty_loop = false;
};

class Translator {
 public:
  Translator(const std::string& text, bool utf8, bool fold)
      : text_(text), utf8_(utf8), fold_(fold) {}

  std::optional<Translation> run() {
    bool anchored = peek() == '^';
    if (anchored) {
      at_++;
      out_ += L"^";
    }
    bool nullable;
    if (!alternatives(&nullable, anchored) || at_ != text_.size())
      return std::nullopt;
    return Translation{out_, empty_loop_};
  }

 private:
  unsigned char peek(size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : 0;
  }
  bool escaped(char c) const { return peek() == '\\' && peek(1) == c; }

  // One character of the text: its unit, folded when folding.
  Unit take_char() {
    int length;
    Unit u =
        code_unit(reinterpret_cast<const unsigned char*>(text_.c_str()) + at_,
                  utf8_, &length);
    at_ += length;
    return u;
  }
  Unit folded(Unit u) const { return fold_ ? fold_unit(u, utf8_) : u; }
  static std::wstring escape(wchar_t c) {
    if (static_cast<uint32_t>(c) > 0xFFFF) return std::wstring(1, c);
    wchar_t hex[8];
    std::swprintf(hex, 8, L"\\u%04X", static_cast<unsigned>(c));
    return hex;
  }
  std::wstring literal(Unit u) const {
    return escape(wide_of(folded(u), utf8_));
  }

  bool alternatives(bool* nullable, bool first_anchored = false) {
    bool any_nullable = false;
    for (bool first = true;; first = false) {
      at_branch_start_ = !(first && first_anchored);
      bool n;
      if (!sequence(&n)) return false;
      any_nullable |= n;
      if (!escaped('|')) break;
      at_ += 2;
      out_ += L"|";
    }
    *nullable = any_nullable;
    return true;
  }

  bool ends_sequence() const {
    return peek() == 0 || escaped('|') || escaped(')');
  }

  bool sequence(bool* nullable) {
    *nullable = true;
    while (!ends_sequence()) {
      bool n;
      if (!item(&n)) return false;
      *nullable &= n;
    }
    return true;
  }

  // One item and its repetition.
  bool item(bool* nullable) {
    bool repeatable = true, group_nullable = false;
    size_t start = out_.size();
    unsigned char c = peek();
    bool branch_start = at_branch_start_;
    at_branch_start_ = false;
    *nullable = false;
    if (c == '*' || c == '+') return false;
    if (c == '$') {
      at_++;
      if (!ends_sequence()) return false;
      out_ += L"$";
      *nullable = true;
      return true;
    }
    if (c == '^' && branch_start) {
      at_++;
      out_ += L"^";
      *nullable = true;
      return true;
    }
    if (c == '.') {
      at_++;
      out_ += L"[\\s\\S]";
    } else if (c == '[') {
      if (!char_class()) return false;
    } else if (c == '\\') {
      at_++;
      unsigned char e = peek();
      if (e == 0) return false;
      if (e == '(') {
        at_++;
        out_ += L"(?:";
        if (!alternatives(&group_nullable) || !escaped(')')) return false;
        at_ += 2;
        out_ += L")";
        *nullable = group_nullable;
        at_branch_start_ = false;
      } else if (e == ')' || e == '|' || e == '?' || e == '{') {
        return false;
      } else if (e == 'b' || e == '<' || e == '>') {
        at_++;
        out_ += e == 'b' ? L"\\b" : e == '<' ? L"\\b(?=\\w)" : L"\\b(?!\\w)";
        *nullable = true;
        repeatable = false;
      } else if (e == 'w' || e == 'W') {
        at_++;
        out_ += e == 'w' ? L"\\w" : L"\\W";
      } else if (e == 's' || e == 'S') {
        at_++;
        out_ += e == 's' ? L"[\\u0009-\\u000D\\u0020]"
                         : L"[^\\u0009-\\u000D\\u0020]";
      } else if (e == 'd' || e == 'D') {
        at_++;
        out_ += e == 'd' ? L"[0-9]" : L"[^0-9]";
      } else {
        out_ += literal(take_char());
      }
    } else {
      out_ += literal(take_char());
    }
    return repetition(start, repeatable, nullable, group_nullable);
  }

  // "*", "+", "\?" or a count after the item written from `start`.
  bool repetition(size_t start, bool repeatable, bool* nullable,
                  bool group_nullable) {
    std::wstring how;
    int low = 1;
    if (peek() == '*' || peek() == '+') {
      how = peek() == '*' ? L"*" : L"+";
      low = peek() == '*' ? 0 : 1;
      at_++;
    } else if (escaped('?')) {
      how = L"?";
      low = 0;
      at_ += 2;
    } else if (escaped('{')) {
      at_ += 2;
      int m = number(), n = m;
      if (m == -2) return false;
      if (peek() == ',') {
        at_++;
        n = number();
        if (n == -2) return false;
        if (m < 0) m = 0;
      } else if (m < 0) {
        return false;
      }
      if (!escaped('}')) return false;
      at_ += 2;
      if (n >= 0 && n < m) return false;
      how = L"{" + std::to_wstring(m) + L"," +
            (n >= 0 ? std::to_wstring(n) : L"") + L"}";
      low = m;
    } else {
      return true;
    }
    if (!repeatable) return false;
    if (group_nullable) empty_loop_ = true;
    out_.insert(start, L"(?:");
    out_ += L")" + how;
    if (low == 0) *nullable = true;
    // A second repetition is ill-formed.
    if (peek() == '*' || peek() == '+' || escaped('?') || escaped('{'))
      return false;
    return true;
  }

  int number() {
    if (peek() < '0' || peek() > '9') return -1;
    int n = 0;
    while (peek() >= '0' && peek() <= '9') {
      n = n * 10 + (peek() - '0');
      at_++;
      if (n > COUNT_MAX) return -2;
    }
    return n;
  }

  bool char_class() {
    at_++;
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      at_++;
    }
    // As the compiler stores them: characters, and MARK before a range
    // whose low end is the one stored before the "-".
    constexpr Unit MARK = NO_UNIT;
    std::vector<Unit> stored;
    bool first = true;
    do {
      unsigned char c = peek();
      if (c == 0 || c == RANGE_MARK) return false;
      if (c == '-' && !first) {
        at_++;
        if (peek() == 0) return false;
        Unit low = stored.back();
        stored.back() = MARK;
        stored.push_back(low);
        stored.push_back(take_char());
      } else {
        stored.push_back(take_char());
      }
      first = false;
    } while (peek() != ']');
    at_++;
    // Read back as the matcher reads a class body: MARK low high, where a
    // MARK as the high end is the byte it is stored as.
    std::vector<std::pair<Unit, Unit>> ranges;
    for (size_t i = 0; i < stored.size(); i++) {
      if (stored[i] != MARK) {
        ranges.push_back({stored[i], stored[i]});
        continue;
      }
      if (i + 2 >= stored.size()) break;
      Unit low = stored[i + 1] == MARK ? RANGE_MARK : stored[i + 1];
      Unit high = stored[i + 2] == MARK ? RANGE_MARK : stored[i + 2];
      ranges.push_back({low, high});
      i += 2;
    }
    std::wstring members;
    for (auto [low, high] : ranges) {
      Unit a = folded(low), b = folded(high);
      if (a > b) continue;  // a range that holds nothing
      members += escape(wide_of(a, utf8_));
      if (b != a) members += L"-" + escape(wide_of(b, utf8_));
    }
    if (members.empty())
      out_ += negated ? L"[\\s\\S]" : L"[^\\s\\S]";
    else
      out_ += (negated ? L"[^" : L"[") + members + L"]";
    return true;
  }

  const std::string& text_;
  bool utf8_, fold_;
  size_t at_ = 0;
  bool at_branch_start_ = true;
  bool empty_loop_ = false;
  std::wstring out_;
};

// The translation of `text`, or nullopt when the text is ill-formed.
inline std::optional<Translation> translate(const std::string& text, bool utf8,
                                            bool fold) {
  return Translator(text, utf8, fold).run();
}

// The first match at or after byte `from` of the line: 1 with its span in
// bytes, or 0. Word characters are those of the locale: C.UTF-8's with
// UTF-8 on, ASCII ones off.
inline int search(const Translation& t, const std::string& line, int from,
                  bool utf8, bool fold, int* start, int* end) {
  static const std::locale utf8_locale("C.UTF-8");
  std::wregex re;
  re.imbue(utf8 ? utf8_locale : std::locale::classic());
  re.assign(t.ecmascript, std::regex_constants::ECMAScript);
  Wide w = widen(line, utf8, fold);
  size_t i = 0;
  while (i < w.text.size() && w.offset[i] < from) i++;
  std::wsmatch m;
  auto flags = i > 0 ? std::regex_constants::match_prev_avail
                     : std::regex_constants::match_default;
  if (!std::regex_search(w.text.cbegin() + i, w.text.cend(), m, re, flags))
    return 0;
  size_t s = i + m.position(0);
  *start = w.offset[s];
  *end = w.offset[s + m.length(0)];
  return 1;
}

}  // namespace regex_oracle
