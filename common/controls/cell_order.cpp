/*
 * Turns a cell's text into a key of one of four kinds and compares two keys, first by kind and
 * then within the kind. The constructor tries the kinds in a fixed order: number, then hexadecimal
 * word, then date, and otherwise plain text. Numbers are kept as a sign and two digit strings, so
 * a value of any length is compared exactly and nothing can overflow. CompareCellTexts parses both
 * texts again on every call.
 */
#include "common/controls/cell_order.h"

#include <algorithm>
#include <optional>

namespace common {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Reads exactly `count` digits at `at`.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Too few characters left, or any non-digit in the span, gives no value.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD or YYYY/MM/DD, optionally followed by a space and HH:MM or HH:MM:SS.
std::optional<unsigned long long> ParseDate(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const char separator = text[4];
  if ((separator != '-' && separator != '/') || text[7] != separator) return std::nullopt;
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    if (text[10] != ' ' || (text.size() != 16 && text.size() != 19)) return std::nullopt;
    const auto h = Digits(text, 11, 2);
    const auto m = Digits(text, 14, 2);
    if (!h || !m || text[13] != ':' || *h > 23 || *m > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    if (text.size() == 19) {
      const auto s = Digits(text, 17, 2);
      if (!s || text[16] != ':' || *s > 59) return std::nullopt;
      second = *s;
    }
  }
  // Each part below the year has two fixed digits, so numeric order is time order. For example,
  // 2026-12-12 08:05 becomes 20261212080500.
  unsigned long long value = static_cast<unsigned long long>(*year);
  for (int part : {*month, *day, hour, minute, second}) value = value * 100 + static_cast<unsigned>(part);
  return value;
}

// Returns -1 for any character that is not a hexadecimal digit. This is how the hex scan stops.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitudes as digit strings without leading zeros: longer is larger.
int CompareMagnitudes(const std::string& a_int, const std::string& a_frac, const std::string& b_int,
                      const std::string& b_frac) {
  // With leading zeros already gone, equal-length digit strings compare lexicographically in
  // numeric order.
  if (a_int.size() != b_int.size()) return a_int.size() < b_int.size() ? -1 : 1;
  if (const int c = a_int.compare(b_int); c != 0) return Sign(c);
  // Trailing zeros are stripped, so comparing the fractions lexicographically is numeric. For
  // example, .5 against .45 gives 1, and .4 against .45 gives -1.
  return Sign(a_frac.compare(b_frac));
}

}  // namespace

CellKey::CellKey(std::string_view text) {
  // A number: [+-] digits [. digits] or [+-] . digits, then at most one '%'.
  std::string_view body = text;
  // A single trailing '%' is dropped before the number scan. The hex scan below still reads the
  // full text.
  if (!body.empty() && body.back() == '%') body.remove_suffix(1);
  std::size_t at = 0;
  bool negative = false;
  if (at < body.size() && (body[at] == '+' || body[at] == '-')) negative = body[at++] == '-';
  const std::size_t int_start = at;
  while (at < body.size() && IsDigit(body[at])) ++at;
  std::string_view integer = body.substr(int_start, at - int_start);
  std::string_view fraction;
  if (at < body.size() && body[at] == '.') {
    const std::size_t frac_start = ++at;
    while (at < body.size() && IsDigit(body[at])) ++at;
    fraction = body.substr(frac_start, at - frac_start);
  }
  // The number scan must consume the whole body and find at least one digit. So "1." and ".5" are
  // numbers, but "." and "-" are not. "007" and "7" become equal keys.
  if (at == body.size() && (!integer.empty() || !fraction.empty())) {
    while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    kind_ = Kind::kNumber;
    integer_ = std::string(integer);
    fraction_ = std::string(fraction);
    // "-0.0" strips to two empty strings, so it is not negative and equals 0.
    negative_ = negative && (!integer_.empty() || !fraction_.empty());
    return;
  }
  // Pure digit strings were already taken as numbers, so a text reaches this branch as hex only if
  // it holds a letter a-f. For example, "1e5" becomes 0x1E5, which is 485. At most 8 digits fit
  // easily in the value.
  if (!text.empty() && text.size() <= 8) {
    unsigned long long value = 0;
    bool hex = true;
    for (char c : text) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        hex = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    if (hex) {
      kind_ = Kind::kHex;
      value_ = value;
      return;
    }
  }
  // Date texts are at least 10 characters long, so they never match the 8-character hex test
  // first.
  if (const auto date = ParseDate(text)) {
    kind_ = Kind::kDate;
    value_ = *date;
    return;
  }
  // The original text is kept, including any '%'. An empty text ends up here too.
  text_ = std::string(text);
}

int CompareCellKeys(const CellKey& a, const CellKey& b) {
  // Kinds are ordered by their enum order: numbers, then hex, then dates, then text.
  if (a.kind_ != b.kind_) return a.kind_ < b.kind_ ? -1 : 1;
  switch (a.kind_) {
    case CellKey::Kind::kNumber: {
      if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
      const int magnitude = CompareMagnitudes(a.integer_, a.fraction_, b.integer_, b.fraction_);
      // Two negatives reverse the magnitude order. For example, -5 against -3 has magnitude 1,
      // which becomes -1, so -5 sorts first.
      return a.negative_ ? -magnitude : magnitude;
    }
    case CellKey::Kind::kHex:
    case CellKey::Kind::kDate:
      return a.value_ < b.value_ ? -1 : a.value_ > b.value_ ? 1 : 0;
    case CellKey::Kind::kText: {
      // Bytewise, as unsigned bytes, so GBK texts order by their code.
      const std::size_t n = std::min(a.text_.size(), b.text_.size());
      for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a.text_[i]);
        const auto y = static_cast<unsigned char>(b.text_[i]);
        if (x != y) return x < y ? -1 : 1;
      }
      // When one text is a prefix of the other, the shorter text sorts first.
      return a.text_.size() < b.text_.size() ? -1 : a.text_.size() > b.text_.size() ? 1 : 0;
    }
  }
  // Not reached for the four kinds. It keeps every path returning a value.
  return 0;
}

int CompareCellTexts(std::string_view a, std::string_view b) {
  return CompareCellKeys(CellKey(a), CellKey(b));
}

}  // namespace common
