/*
 * Parses and checks the reserve sizes typed into the drive list. ParseSizeText turns a size text
 * into megabytes and a normalised text, and CheckReserveText compares the result with the row's
 * free space. EndEdit applies the check, and it refuses bad values with a message. The mouse
 * handlers commit an open edit when a click lands outside a reserve cell.
 */
#include "browsercontrol/disk_list_ctrl.h"

#include <algorithm>
#include <cstdio>

#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

// More digits than any disk has gigabytes: such a text is refused before it can overflow.
constexpr std::size_t kMaxIntegerDigits = 9;

long long DigitsValue(std::string_view digits) {
  long long value = 0;
  // Callers pass only runs of digits: at most kMaxIntegerDigits for the whole part and two for the
  // fraction. The sum therefore stays well inside long long.
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

SizeText ParseSizeText(std::string_view text) {
  SizeText size;
  if (text.empty()) return size;
  // From here on, every early return is a refusal.
  size.result = SizeText::Result::kBadValue;
  bool megabytes = false;
  if (text.back() == 'G') {
    text.remove_suffix(1);
  } else if (text.back() == 'M') {
    megabytes = true;
    text.remove_suffix(1);
  }
  // A unit letter alone, a leading point or a trailing point is refused, for example "G", ".5" or
  // "3.".
  if (text.empty() || text.front() == '.' || text.back() == '.') return size;
  if (std::count(text.begin(), text.end(), '.') > 1) return size;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return size;
  }
  const std::size_t dot = text.find('.');
  // Megabytes are whole: a fraction of one would be dropped silently when the size is read back.
  if (megabytes && dot != std::string_view::npos) return size;
  const std::string_view integer = text.substr(0, dot);
  if (integer.size() > kMaxIntegerDigits) return size;
  if (megabytes) {
    size.megabytes = DigitsValue(integer);
    if (size.megabytes < 1024) {
      size.normalised = std::string(text) + "M";
    } else {
      char gigabytes[32];
      // Example: "1500M" is 1500 MB. 1500/1024 = 1 and 476*100/1024 = 46 hundredths, so it is
      // shown as "1.46G". By contrast, "512M" stays "512M".
      std::snprintf(gigabytes, sizeof gigabytes, "%lld.%02lldG", size.megabytes / 1024,
                    size.megabytes % 1024 * 100 / 1024);
      size.normalised = gigabytes;
    }
  } else {
    long long fraction_megabytes = 0;
    std::string_view kept = text;
    if (dot != std::string_view::npos) {
      const std::string_view after = text.substr(dot + 1, 2);
      // Only two fraction digits count, and a single digit means tenths. "1.5" gives 5*10 = 50
      // hundredths, 50*1024/100 = 512 MB, 1536 MB in all, shown as "1.5G". "2.345G" keeps 34
      // hundredths, which is 348 MB, 2396 MB in all, shown as "2.34G".
      const long long hundredths = DigitsValue(after) * (after.size() == 1 ? 10 : 1);
      fraction_megabytes = hundredths * 1024 / 100;
      kept = text.substr(0, dot + 1 + after.size());
    }
    size.megabytes = DigitsValue(integer) * 1024 + fraction_megabytes;
    size.normalised = std::string(kept) + "G";
  }
  // A zero size such as "0" or "0.00" stays kBadValue, with no normalised text.
  if (size.megabytes <= 0) {
    size.normalised.clear();
    return size;
  }
  size.result = SizeText::Result::kValid;
  return size;
}

ReserveCheck CheckReserveText(std::string_view reserve, std::string_view free_space) {
  ReserveCheck check;
  const SizeText size = ParseSizeText(reserve);
  switch (size.result) {
    case SizeText::Result::kEmpty: check.result = ReserveCheck::Result::kEmpty; return check;
    case SizeText::Result::kBadValue: check.result = ReserveCheck::Result::kBadValue; return check;
    case SizeText::Result::kValid: break;
  }
  const SizeText free = ParseSizeText(free_space);
  // A free-space text that does not parse counts as 0. Every reserve is then refused as not below
  // free.
  const long long free_megabytes = free.result == SizeText::Result::kValid ? free.megabytes : 0;
  // A reserve equal to the free space is refused too.
  if (size.megabytes >= free_megabytes) {
    check.result = ReserveCheck::Result::kNotBelowFree;
    return check;
  }
  check.result = ReserveCheck::Result::kValid;
  check.normalised = size.normalised;
  return check;
}

BOOL CDiskListCtrl::BeginEdit(int row, int column) {
  if (column != kDiskColumnReserve) return FALSE;
  return CSortListCtrl::BeginEdit(row, column);
}

BOOL CDiskListCtrl::EndEdit(BOOL commit) {
  int row = -1;
  int column = -1;
  std::string text;
  if (!TakeEdit(&row, &column, &text)) return TRUE;
  // A cancelled edit, a row that no longer exists or an unchanged text ends the edit with no
  // check.
  if (!commit || !IsValidItem(row) || text == GetItemText(row, column)) return TRUE;
  const ReserveCheck check = CheckReserveText(text, GetItemText(row, kDiskColumnFree));
  switch (check.result) {
    // Empty text is refused without a message.
    case ReserveCheck::Result::kEmpty: return FALSE;
    case ReserveCheck::Result::kBadValue:
      MessageBox(::LoadString(IDS_BAD_RESERVE), ::LoadString(IDS_CAPTION_ERROR),
                 MB_OK | MB_ICONERROR);
      return FALSE;
    case ReserveCheck::Result::kNotBelowFree:
      MessageBox(::LoadString(IDS_RESERVE_NOT_BELOW_FREE),
                 ::LoadString(IDS_CAPTION_ERROR), MB_OK | MB_ICONERROR);
      return FALSE;
    case ReserveCheck::Result::kValid: break;
  }
  // The cell is written only when the normalised text differs from it. For example, typing "1.5"
  // over "1.5G" normalises to the same text and writes nothing.
  if (check.normalised != GetItemText(row, column)) CommitEditedCell(row, column, check.normalised);
  return TRUE;
}

bool CDiskListCtrl::OnReserveCell(CPoint point) const {
  LVHITTESTINFO hit{point, 0, -1, -1};
  const int row = SubItemHitTest(&hit);
  return IsValidItem(row) && hit.iSubItem == kDiskColumnReserve;
}

void CDiskListCtrl::OnLButtonDown(UINT flags, CPoint point) {
  // An open edit is committed before the base handler sees the press.
  if (!OnReserveCell(point)) EndEdit(TRUE);
  CSortListCtrl::OnLButtonDown(flags, point);
}

void CDiskListCtrl::OnLButtonDblClk(UINT flags, CPoint point) {
  // A double click outside the reserve column is not passed on; it only commits.
  if (!OnReserveCell(point)) {
    EndEdit(TRUE);
    return;
  }
  CSortListCtrl::OnLButtonDblClk(flags, point);
}

}  // namespace vantor
