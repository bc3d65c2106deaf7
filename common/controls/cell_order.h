#pragma once
// The order in which a sortable list puts its cells' texts. Every text falls into one kind,
// and kinds never mix inside a comparison, so the order is a strict weak order whatever the
// column holds: numbers (digit strings of any length, decimals with an optional sign and
// fraction, each optionally followed by one '%') by their exact value, then hexadecimal words
// of at most 8 digits with at least one letter by their value, then dates in the fixed forms
// YYYY-MM-DD or YYYY/MM/DD with an optional HH:MM or HH:MM:SS, then all other texts bytewise.

#include <string>
#include <string_view>

namespace common {

class CellKey {
 public:
  explicit CellKey(std::string_view text);

  // -1, 0 or 1.
  friend int CompareCellKeys(const CellKey& a, const CellKey& b);

 private:
  enum class Kind { kNumber, kHex, kDate, kText };
  Kind kind_ = Kind::kText;
  // kNumber: sign, the integer digits without leading zeros, the fraction without trailing
  // zeros; zero is never negative.
  bool negative_ = false;
  std::string integer_;
  std::string fraction_;
  // kHex and kDate: the value (a date as YYYYMMDDhhmmss).
  unsigned long long value_ = 0;
  // kText: the text itself.
  std::string text_;
};

// -1, 0 or 1 for the texts of two cells.
int CompareCellTexts(std::string_view a, std::string_view b);

}  // namespace common
