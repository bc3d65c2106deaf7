#pragma once
// The list of record drives (drive, total space, free space, reserve space) whose reserve size is
// edited in place and checked before it is written.

#include <string>
#include <string_view>

#include "browsercontrol/sort_list_ctrl.h"

namespace vantor {

// The columns of the drive list.
inline constexpr int kDiskColumnDrive = 0;
inline constexpr int kDiskColumnTotal = 1;
inline constexpr int kDiskColumnFree = 2;
inline constexpr int kDiskColumnReserve = 3;

// A size text of the drive list: a number with at most one decimal point and an optional unit
// letter, 'G' (the default) or 'M'. For gigabytes the first two digits after the point are
// hundredths of a gigabyte.
struct SizeText {
  enum class Result { kValid, kEmpty, kBadValue };
  Result result = Result::kEmpty;
  long long megabytes = 0;
  // The text as the list shows it: at most two digits after the point, always with its unit;
  // 1024 MB and more in gigabytes with two digits ("2.00G").
  std::string normalised;
};
SizeText ParseSizeText(std::string_view text);

// What a typed reserve size becomes against the drive's free space text.
struct ReserveCheck {
  enum class Result { kValid, kEmpty, kBadValue, kNotBelowFree };
  Result result = Result::kEmpty;
  std::string normalised;
};
ReserveCheck CheckReserveText(std::string_view reserve, std::string_view free_space);

class CDiskListCtrl : public CSortListCtrl {
 public:
  // Only the reserve column is edited.
  BOOL BeginEdit(int row, int column) override;
  // A changed reserve is checked first: a bad one is refused with a message (the cell keeps its
  // text) and the result is 0. Otherwise, and with no edit open, the result is 1.
  BOOL EndEdit(BOOL commit) override;

 protected:
  // A press on the reserve column is the list's usual click (a second click on the selected row
  // edits it); anywhere else it first commits an open edit.
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;

 private:
  bool OnReserveCell(CPoint point) const;
};

}  // namespace vantor
