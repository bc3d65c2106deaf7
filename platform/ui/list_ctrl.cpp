/*
 * A list-view control built on a QTreeWidget subclass with flat rows, one column per header
 * section. Item data, image index and state-image bits live in item roles, while selection and
 * focus come from Qt's selection model and are merged in by GetItemState. SetItemState sends
 * LVN_ITEMCHANGING and LVN_ITEMCHANGED itself, with applying set to silence the Qt signal
 * handlers, which report only changes Qt makes on its own. Rows paint through a delegate with
 * NM_CUSTOMDRAW stages, or through DrawOwnerRow when owner-drawn. Mouse input arrives as messages
 * in DefWindowProc, which hit-tests and selects itself and forwards keys, wheel and header drags
 * to Qt.
 */
#include "platform/ui/list_ctrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <set>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/item_views.h"
#include "platform/ui/gdi.h"

namespace detail = platform::ui::detail;

namespace {
// kDataRole holds the row's lParam and kStateRole its state bits without selected and focused,
// both on column 0; kImageRole holds each cell's image index.
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kStateRole = Qt::UserRole + 5;
// Width kept for the drawn check box when there is no state image list; rows are at least one
// pixel taller than this.
constexpr int kCheckSize = 16;
// Text padding inside each cell, applied on both sides.
constexpr int kGap = 3;
}  // namespace

struct CListCtrl::Impl : public QTreeWidget {
  // Flat rows with no expansion, no frame and one height for all rows. Qt's header is neither
  // clickable nor movable, because column clicks come from DefWindowProc and logical column
  // numbers must stay those callers use.
  explicit Impl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setFrameShape(QFrame::NoFrame);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColumnCount(0);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setFocusPolicy(Qt::StrongFocus);
    // Changes Qt makes itself (keyboard navigation) are reported after the fact.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
              // applying is set while CListCtrl changes rows itself. Those paths send their own
              // notifications, so a report here would double them.
              if (applying) return;
              for (int row : Rows(deselected)) Changed(row, LVIS_SELECTED, 0);
              for (int row : Rows(selected)) Changed(row, 0, LVIS_SELECTED);
            });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged,
            [this](const QModelIndex& now, const QModelIndex& before) {
              if (applying) return;
              if (before.isValid()) Changed(before.row(), LVIS_FOCUSED, 0);
              if (now.isValid()) Changed(now.row(), 0, LVIS_FOCUSED);
            });
  }
  // Selection indexes repeat a row once per column; the set reports each row once.
  static std::set<int> Rows(const QItemSelection& selection) {
    std::set<int> rows;
    for (const QModelIndex& index : selection.indexes()) rows.insert(index.row());
    return rows;
  }
  // Reports only the given bits with the row's item data. A row that no longer exists, or a list
  // with no window, sends nothing.
  void Changed(int row, UINT before, UINT after) {
    QTreeWidgetItem* item = Row(row);
    CWnd* owner = Owner();
    if (item == nullptr || owner == nullptr) return;
    NMLISTVIEW change{};
    change.hdr.code = LVN_ITEMCHANGED;
    change.iItem = row;
    change.uOldState = before;
    change.uNewState = after;
    change.uChanged = LVIF_STATE;
    change.lParam = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
    owner->NotifyParent(&change.hdr);
  }
  CWnd* Owner() const { return detail::WindowOfWidget(this); }
  bool Checkboxes() const { return (ex_style & LVS_EX_CHECKBOXES) != 0; }
  // State image width when a state list is set, else the check box width when check boxes are on,
  // else 0. The delegate, hit testing and item rectangles all use it, so they agree on where the
  // label starts.
  int StateWidth() const { return state != nullptr ? state->ImageSize().cx : Checkboxes() ? kCheckSize : 0; }
  int SmallWidth() const { return small != nullptr ? small->ImageSize().cx : 0; }
  QTreeWidgetItem* Row(int row) const { return row >= 0 && row < topLevelItemCount() ? topLevelItem(row) : nullptr; }
  // The control's client coordinates include the header, while Qt's item rectangles are relative
  // to the viewport. This offset converts between them, e.g. (0, 24) under a 24-pixel header.
  QPoint ViewportOffset() const { return viewport()->mapTo(this, QPoint(0, 0)); }

  bool OwnerDrawn() const {
    CWnd* owner = Owner();
    return owner != nullptr && (owner->GetStyle() & LVS_OWNERDRAWFIXED) != 0;
  }
  // Owner-drawn rows skip the delegate and Qt's row painting entirely.
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!OwnerDrawn()) {
      QTreeWidget::drawRow(painter, option, index);
      return;
    }
    if (auto* list = dynamic_cast<CListCtrl*>(Owner())) list->DrawOwnerRow(*painter, index.row());
  }
  // The viewport is erased first, then CDDS_PREPAINT is sent. Its result stays in prepaint for the
  // delegate to read while Qt paints the rows, and it decides whether the post-paint stage
  // follows.
  void paintEvent(QPaintEvent* event) override {
    detail::EraseItemViewBackground(Owner(), viewport(), detail::ToQColor(bk));
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    prepaint = Owner() != nullptr ? Owner()->NotifyParent(&draw.nmcd.hdr) : 0;
    QTreeWidget::paintEvent(event);
    if ((prepaint & CDRF_NOTIFYPOSTPAINT) == 0 || Owner() == nullptr) return;
    // After the list's own painting the owner may draw over the rows' area (rc, below the
    // header), in the control's coordinates.
    QPainter painter(viewport());
    const QPoint offset = ViewportOffset();
    painter.translate(-offset);
    CDC dc;
    dc.impl().lent = &painter;
    draw.nmcd.dwDrawStage = CDDS_POSTPAINT;
    draw.nmcd.rc = RECT{offset.x(), offset.y(), offset.x() + viewport()->width(),
                        offset.y() + viewport()->height()};
    draw.nmcd.hdc = dc.GetSafeHdc();
    Owner()->NotifyParent(&draw.nmcd.hdr);
  }

  // LVS_EX_ flags, which SetExtendedStyle replaces as a whole.
  DWORD ex_style = 0;
  // Image lists are held as plain pointers; SetImageList swaps one and returns the old pointer.
  CImageList* small = nullptr;
  CImageList* normal = nullptr;
  CImageList* state = nullptr;
  // text and text_bk are the default cell colours handed to custom draw; bk fills the viewport
  // before rows paint.
  COLORREF text = RGB(0, 0, 0);
  COLORREF text_bk = RGB(255, 255, 255);
  COLORREF bk = RGB(255, 255, 255);
  LRESULT prepaint = CDRF_DODEFAULT;
  // Item pre-paint result for the row being painted. It is set when the row's column 0 cell is
  // drawn and reused for the row's other cells, which relies on column 0 painting first.
  LRESULT row_result = CDRF_DODEFAULT;
  // Header section under a left press, or -1 for none; while set, moves and the release go to the
  // header even outside it.
  int header_pressed = -1;
  bool applying = false;
};

namespace {

// Paints one cell in order: custom-draw stages, highlight, state image or check box, small image,
// text, grid lines.
class ListDelegate : public QStyledItemDelegate {
 public:
  explicit ListDelegate(CListCtrl::Impl* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTreeWidgetItem* item = list_->itemFromIndex(index.siblingAtColumn(0));
    if (item == nullptr) return;
    const int row = index.row();
    const int column = index.column();
    const bool selected = item->isSelected();
    // The highlight shows only while the list has focus or its style has LVS_SHOWSELALWAYS.
    const bool show = selected && (list_->hasFocus() || (list_->Owner()->GetStyle() & LVS_SHOWSELALWAYS));
    COLORREF fore = list_->text;
    COLORREF back = list_->text_bk;
    UINT itemState = selected ? CDIS_SELECTED : 0;
    const LPARAM data = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
    // Each notification starts from the current colours and state and copies back whatever the
    // handler changed, so later stages and the default painting use them.
    auto notify = [&](DWORD stage, int subItem) {
      NMLVCUSTOMDRAW draw{};
      draw.nmcd.hdr.code = NM_CUSTOMDRAW;
      draw.nmcd.dwDrawStage = stage;
      draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
      draw.nmcd.rc = RECT{option.rect.left(), option.rect.top(), option.rect.right() + 1, option.rect.bottom() + 1};
      draw.nmcd.uItemState = itemState;
      draw.nmcd.lItemlParam = data;
      draw.clrText = fore;
      draw.clrTextBk = back;
      draw.iSubItem = subItem;
      const LRESULT result = list_->Owner()->NotifyParent(&draw.nmcd.hdr);
      fore = draw.clrText;
      back = draw.clrTextBk;
      itemState = draw.nmcd.uItemState;
      return result;
    };
    // Item draw is asked for only when the pre-paint result requested it. A skip result leaves the
    // cell unpainted. CDRF_NOTIFYSUBITEMDRAW adds one notification per cell, with iSubItem set to
    // the column.
    if (list_->prepaint & CDRF_NOTIFYITEMDRAW) {
      if (column == 0) list_->row_result = notify(CDDS_ITEMPREPAINT, 0);
      if (list_->row_result & CDRF_SKIPDEFAULT) return;
      if (list_->row_result & CDRF_NOTIFYSUBITEMDRAW) {
        if (notify(CDDS_ITEMPREPAINT | CDDS_SUBITEM, column) & CDRF_SKIPDEFAULT) return;
      }
    }
    // A selected row shows the highlight unless custom draw took the selected state away.
    if (show && (itemState & CDIS_SELECTED)) {
      fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
      back = GetSysColor(COLOR_HIGHLIGHT);
    }
    const QRect cell = option.rect;
    painter->fillRect(cell, detail::ToQColor(back));
    int x = cell.left();
    if (column == 0) {
      // The state image index is bits 12 to 15 of the state: 0 means none and n means image n - 1.
      // With check boxes, 1 is unchecked and 2 checked, so a state of 0x2000 draws image 1 or a
      // checked box.
      const int stateIndex = static_cast<int>((item->data(0, kStateRole).toUInt() & LVIS_STATEIMAGEMASK) >> 12);
      if (list_->state != nullptr && stateIndex > 0) {
        detail::DrawListImage(*painter, *list_->state, stateIndex - 1, QPoint(x, cell.top()));
      } else if (list_->state == nullptr && list_->Checkboxes()) {
        QStyleOptionButton box;
        // A 13 by 13 box, one pixel in from the left and centred vertically.
        box.rect = QRect(x + 1, cell.top() + (cell.height() - 13) / 2, 13, 13);
        box.state = QStyle::State_Enabled | (stateIndex == 2 ? QStyle::State_On : QStyle::State_Off);
        list_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, list_);
      }
      // The state area is reserved even when nothing was drawn in it, so labels line up.
      x += list_->StateWidth();
    }
    const int image = item->data(column, kImageRole).isValid() ? item->data(column, kImageRole).toInt() : -1;
    // Column 0 always reserves the small-image width. Other columns draw and reserve it only with
    // LVS_EX_SUBITEMIMAGES and an image of their own.
    if (list_->small != nullptr && (column == 0 || (list_->ex_style & LVS_EX_SUBITEMIMAGES))) {
      if (image >= 0) detail::DrawListImage(*painter, *list_->small, image, QPoint(x, cell.top()));
      if (column == 0 || image >= 0) x += list_->SmallWidth();
    }
    painter->setPen(detail::ToQColor(fore));
    // Alignment comes from the cell, which InsertItem sets from the column format; only its
    // horizontal bits are used.
    const int align = item->data(column, Qt::TextAlignmentRole).isValid() ? item->data(column, Qt::TextAlignmentRole).toInt() : int(Qt::AlignLeft);
    painter->drawText(QRect(x + kGap, cell.top(), cell.right() - x - 2 * kGap, cell.height()),
                      (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, item->text(column));
    if (list_->ex_style & LVS_EX_GRIDLINES) {
      painter->setPen(QColor(240, 240, 240));
      painter->drawLine(cell.bottomLeft(), cell.bottomRight());
      painter->drawLine(cell.topRight(), cell.bottomRight());
    }
  }

  // Rows are at least the font height plus 4, kCheckSize plus 1, and the small-image height plus
  // 1. With uniform row heights, this sets every row.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    int height = std::max(size.height(), QFontMetrics(list_->font()).height() + 4);
    height = std::max(height, kCheckSize + 1);
    if (list_->small != nullptr) height = std::max(height, static_cast<int>(list_->small->ImageSize().cy) + 1);
    return QSize(size.width(), height);
  }

 private:
  CListCtrl::Impl* list_;
};

// Stable merge sort of the row order; each merge step compares and takes from one run, so any
// comparator, even an inconsistent one, gives a permutation.
std::vector<int> StableOrder(int count, const std::function<int(int, int)>& compare) {
  // Bottom-up merge: runs of width 1, 2, 4 and so on are merged in pairs. The right run's element
  // is taken only when strictly smaller, so equal rows keep their order. The result lists original
  // row indexes in sorted order; a count of 0 or 1 returns at once.
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::vector<int> scratch(order.size());
  for (std::size_t width = 1; width < order.size(); width *= 2) {
    for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, order.size());
      const std::size_t hi = std::min(lo + 2 * width, order.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        scratch[out++] = compare(order[b], order[a]) < 0 ? order[b++] : order[a++];
      }
      while (a < mid) scratch[out++] = order[a++];
      while (b < hi) scratch[out++] = order[b++];
    }
    order.swap(scratch);
  }
  return order;
}

}  // namespace

// Column count of the list's Qt widget, or 0 when it has no widget.
int CHeaderCtrl::GetItemCount() const {
  auto* impl = dynamic_cast<CListCtrl::Impl*>(detail::WndAccess::Widget(list_));
  return impl != nullptr ? impl->columnCount() : 0;
}

// The left edge is in viewport coordinates after horizontal scrolling; the rectangle spans the
// header's full height.
BOOL CHeaderCtrl::GetItemRect(int index, LPRECT rect) const {
  auto* impl = dynamic_cast<CListCtrl::Impl*>(detail::WndAccess::Widget(list_));
  if (impl == nullptr || index < 0 || index >= impl->columnCount()) return FALSE;
  QHeaderView* h = impl->header();
  const int left = h->sectionViewportPosition(index);
  *rect = RECT{left, 0, left + h->sectionSize(index), h->height()};
  return TRUE;
}

// Headers count as buttons unless LVS_NOSORTHEADER is set.
DWORD CHeaderCtrl::GetStyle() const {
  return (list_.GetStyle() & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS;
}

CListCtrl::CListCtrl() : CWnd(platform::ui::WndKind::List), header_(*this) {}
CListCtrl::~CListCtrl() = default;

// The header gets input routing too, so its mouse events become messages on the list, which it
// reaches through its parent. DefWindowProc then separates header input from row input.
QWidget* CListCtrl::CreateWidget(QWidget* parent) {
  auto* list = new Impl(parent);
  list->setItemDelegate(new ListDelegate(list));
  list->setSelectionMode((GetStyle() & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                      : QAbstractItemView::ExtendedSelection);
  list->setHeaderHidden((GetStyle() & LVS_NOCOLUMNHEADER) != 0);
  detail::InstallInputRouting(list->header());
  return list;
}

CListCtrl::Impl* CListCtrl::impl() const { return dynamic_cast<Impl*>(detail::WndAccess::Widget(*this)); }

// A column outside 0..count is appended. Headings are rebuilt because setColumnCount only adds at
// the end, and each row's text and image shift right. Example: with columns 0 and 1, inserting at
// 1 moves column 1 to 2 and leaves column 1 empty. The alignment is also kept as a dynamic
// property named "align" plus the index, which InsertItem reads for new rows. A negative width
// becomes 100.
int CListCtrl::InsertColumn(int column, const std::string& heading, int format, int width, int) {
  Impl* l = impl();
  if (l == nullptr) return -1;
  const int count = l->columnCount();
  const int at = column < 0 || column > count ? count : column;
  QTreeWidgetItem* head = l->headerItem();
  std::vector<QString> titles;
  for (int i = 0; i < count; ++i) titles.push_back(head->text(i));
  titles.insert(titles.begin() + at, QString::fromStdString(heading));
  l->setColumnCount(count + 1);
  for (int i = 0; i <= count; ++i) head->setText(i, titles[static_cast<std::size_t>(i)]);
  // Existing rows move their cells right of the new column.
  for (int r = 0; r < l->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = l->topLevelItem(r);
    for (int c = count; c > at; --c) {
      item->setText(c, item->text(c - 1));
      item->setData(c, kImageRole, item->data(c - 1, kImageRole));
    }
    item->setText(at, QString());
  }
  const int align = format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
  head->setTextAlignment(at, Qt::Alignment(align) | Qt::AlignVCenter);
  l->setProperty(("align" + std::to_string(at)).c_str(), align);
  l->header()->resizeSection(at, width >= 0 ? width : 100);
  return at;
}

// Headings, widths and cell text shift left over the removed column before the last column is
// dropped.
BOOL CListCtrl::DeleteColumn(int column) {
  Impl* l = impl();
  if (l == nullptr || column < 0 || column >= l->columnCount()) return FALSE;
  const int count = l->columnCount();
  QTreeWidgetItem* head = l->headerItem();
  for (int c = column; c + 1 < count; ++c) {
    head->setText(c, head->text(c + 1));
    l->header()->resizeSection(c, l->header()->sectionSize(c + 1));
    for (int r = 0; r < l->topLevelItemCount(); ++r) {
      l->topLevelItem(r)->setText(c, l->topLevelItem(r)->text(c + 1));
    }
  }
  l->setColumnCount(count - 1);
  return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const {
  Impl* l = impl();
  return l != nullptr && column >= 0 && column < l->columnCount() ? l->header()->sectionSize(column) : 0;
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
  Impl* l = impl();
  if (l == nullptr || column < 0 || column >= l->columnCount()) return FALSE;
  l->header()->resizeSection(column, std::max(0, width));
  return TRUE;
}

int CListCtrl::InsertItem(int row, const std::string& text) {
  // The LVITEM points into a local copy of the text, which stays valid for the whole call.
  LVITEM item{LVIF_TEXT, row, 0, 0, 0, nullptr, 0, 0, 0};
  const std::string copy = text;
  item.pszText = copy.c_str();
  return InsertItem(&item);
}

int CListCtrl::InsertItem(int row, const std::string& text, int image) {
  LVITEM item{LVIF_TEXT | LVIF_IMAGE, row, 0, 0, 0, nullptr, 0, image, 0};
  const std::string copy = text;
  item.pszText = copy.c_str();
  return InsertItem(&item);
}

// Needs at least one column; a row outside 0..count is appended. Without LVIF_IMAGE the image is
// 0, and without LVIF_PARAM the data is 0. Of the given state, only the state-image bits are kept,
// and with check boxes a row without them starts unchecked (state image 1). applying hides any
// selection signals the insertion raises. Returns the row used.
int CListCtrl::InsertItem(const LVITEM* lv) {
  Impl* l = impl();
  if (l == nullptr || lv == nullptr || l->columnCount() == 0) return -1;
  const int count = l->topLevelItemCount();
  const int at = lv->iItem < 0 || lv->iItem > count ? count : lv->iItem;
  auto* item = new QTreeWidgetItem;
  for (int c = 0; c < l->columnCount(); ++c) {
    const QVariant align = l->property(("align" + std::to_string(c)).c_str());
    if (align.isValid()) item->setTextAlignment(c, Qt::Alignment(align.toInt()));
  }
  if ((lv->mask & LVIF_TEXT) && lv->pszText != nullptr) item->setText(0, QString::fromUtf8(lv->pszText));
  item->setData(0, kImageRole, (lv->mask & LVIF_IMAGE) ? lv->iImage : 0);
  item->setData(0, kDataRole, QVariant::fromValue<qulonglong>((lv->mask & LVIF_PARAM) ? static_cast<std::uintptr_t>(lv->lParam) : 0));
  UINT state = (lv->mask & LVIF_STATE) ? (lv->state & lv->stateMask & LVIS_STATEIMAGEMASK) : 0;
  if (l->Checkboxes() && (state & LVIS_STATEIMAGEMASK) == 0) state |= 1u << 12;
  item->setData(0, kStateRole, state);
  l->applying = true;
  l->insertTopLevelItem(at, item);
  l->applying = false;
  return at;
}

// Text and image go to the named sub-item; item data always goes to column 0. A state change is
// handed to SetItemState, whose result is returned.
BOOL CListCtrl::SetItem(const LVITEM* lv) {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr && lv != nullptr ? l->Row(lv->iItem) : nullptr;
  if (item == nullptr || lv->iSubItem < 0 || lv->iSubItem >= l->columnCount()) return FALSE;
  if ((lv->mask & LVIF_TEXT) && lv->pszText != nullptr) item->setText(lv->iSubItem, QString::fromUtf8(lv->pszText));
  if (lv->mask & LVIF_IMAGE) item->setData(lv->iSubItem, kImageRole, lv->iImage);
  if (lv->mask & LVIF_PARAM) item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(static_cast<std::uintptr_t>(lv->lParam)));
  if (lv->mask & LVIF_STATE) return SetItemState(lv->iItem, lv->state, lv->stateMask);
  return TRUE;
}

BOOL CListCtrl::SetItemText(int row, int column, const std::string& text) {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr || column < 0 || column >= l->columnCount()) return FALSE;
  item->setText(column, QString::fromStdString(text));
  return TRUE;
}

std::string CListCtrl::GetItemText(int row, int column) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr || column < 0 || column >= l->columnCount()) return {};
  return item->text(column).toStdString();
}

BOOL CListCtrl::SetItemData(int row, DWORD_PTR data) {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return FALSE;
  item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
  return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int row) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  return item != nullptr ? static_cast<DWORD_PTR>(item->data(0, kDataRole).toULongLong()) : 0;
}

int CListCtrl::GetItemImage(int row, int column) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr || column < 0 || column >= l->columnCount()) return -1;
  const QVariant v = item->data(column, kImageRole);
  return v.isValid() ? v.toInt() : -1;
}

// LVN_DELETEITEM goes out while the row still exists. The handler may destroy the control or
// remove the row itself; then TRUE is returned without deleting again. applying keeps the
// removal's selection changes unreported.
BOOL CListCtrl::DeleteItem(int row) {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return FALSE;
  NMLISTVIEW gone{};
  gone.hdr.code = LVN_DELETEITEM;
  gone.iItem = row;
  gone.lParam = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
  NotifyParent(&gone.hdr);
  if ((l = impl()) == nullptr || l->Row(row) != item) return TRUE;
  l->applying = true;
  delete l->takeTopLevelItem(row);
  l->applying = false;
  return TRUE;
}

// Deleting from the end keeps the remaining rows' indexes fixed. The control is looked up again
// after each row, since a handler may destroy it.
BOOL CListCtrl::DeleteAllItems() {
  Impl* l = impl();
  if (l == nullptr) return FALSE;
  while (l->topLevelItemCount() > 0) {
    if (!DeleteItem(l->topLevelItemCount() - 1)) break;
    if ((l = impl()) == nullptr) return FALSE;
  }
  return TRUE;
}

int CListCtrl::GetItemCount() const {
  Impl* l = impl();
  return l != nullptr ? l->topLevelItemCount() : 0;
}

// Stored bits plus Qt's live selection and focus, masked by the caller's mask.
UINT CListCtrl::GetItemState(int row, UINT mask) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return 0;
  UINT state = item->data(0, kStateRole).toUInt();
  if (item->isSelected()) state |= LVIS_SELECTED;
  if (l->currentItem() == item) state |= LVIS_FOCUSED;
  return state & mask;
}

// Row -1 applies to every row and succeeds only if each row does. An unchanged state returns TRUE
// without notifying. Example: before 0x1000, state 0x2000 with mask LVIS_STATEIMAGEMASK gives
// 0x2000, a checked box. LVN_ITEMCHANGING may veto the change. The row is then checked again, the
// non-selection bits are stored, and Qt's selection and current index are updated under applying.
// LVN_ITEMCHANGED follows.
BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  if (row == -1) {
    BOOL all = TRUE;
    for (int r = 0; r < GetItemCount(); ++r) all &= SetItemState(r, state, mask);
    return all;
  }
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return FALSE;
  const UINT before = GetItemState(row, 0xFFFFFFFF);
  const UINT after = (before & ~mask) | (state & mask);
  if (after == before) return TRUE;
  NMLISTVIEW change{};
  change.iItem = row;
  change.uOldState = before;
  change.uNewState = after;
  change.uChanged = LVIF_STATE;
  change.lParam = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
  change.hdr.code = LVN_ITEMCHANGING;
  if (NotifyParent(&change.hdr) != 0) return FALSE;  // the owner refused
  if ((l = impl()) == nullptr || l->Row(row) != item) return FALSE;
  l->applying = true;
  item->setData(0, kStateRole, after & ~(LVIS_SELECTED | LVIS_FOCUSED));
  if ((after ^ before) & LVIS_SELECTED) item->setSelected((after & LVIS_SELECTED) != 0);
  if ((after ^ before) & LVIS_FOCUSED) {
    if (after & LVIS_FOCUSED) {
      l->selectionModel()->setCurrentIndex(l->indexFromItem(item), QItemSelectionModel::NoUpdate);
    } else if (l->currentItem() == item) {
      l->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  }
  l->applying = false;
  l->viewport()->update();
  change.hdr.code = LVN_ITEMCHANGED;
  NotifyParent(&change.hdr);
  return TRUE;
}

// State image 2 means checked; 1, or no state image, means unchecked.
BOOL CListCtrl::GetCheck(int row) const {
  return ((GetItemState(row, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1 ? TRUE : FALSE;
}

BOOL CListCtrl::SetCheck(int row, BOOL check) {
  return SetItemState(row, (check ? 2u : 1u) << 12, LVIS_STATEIMAGEMASK);
}

// Searches only forward, starting after start (from row 0 for -1 or lower). Every requested flag
// must be present; with no flags, the next row is returned. -1 means none found.
int CListCtrl::GetNextItem(int start, int flags) const {
  const int count = GetItemCount();
  for (int row = start < -1 ? 0 : start + 1; row < count; ++row) {
    const UINT s = GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED);
    if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
    return row;
  }
  return -1;
}

// A position is the selected row + 1, so that null means "no more".
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  const int row = GetNextItem(-1, LVNI_SELECTED);
  return row < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(row) + 1);
}

// Returns the row the position encodes and moves the position on to the next selected row.
// Example: with rows 2 and 5 selected, positions 3 and 6 give rows 2 and 5, then the position
// becomes null.
int CListCtrl::GetNextSelectedItem(POSITION& position) const {
  const int row = static_cast<int>(reinterpret_cast<std::uintptr_t>(position)) - 1;
  const int next = GetNextItem(row, LVNI_SELECTED);
  position = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(next) + 1);
  return row;
}

UINT CListCtrl::GetSelectedCount() const {
  UINT n = 0;
  for (int row = 0; row < GetItemCount(); ++row) n += (GetItemState(row, LVIS_SELECTED) != 0) ? 1 : 0;
  return n;
}

BOOL CListCtrl::EnsureVisible(int row, BOOL) {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return FALSE;
  l->scrollToItem(item);
  return TRUE;
}

// The row at point (1, 1) of the viewport, or 0 when no row is there.
int CListCtrl::GetTopIndex() const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->itemAt(QPoint(1, 1)) : nullptr;
  return item != nullptr ? l->indexOfTopLevelItem(item) : 0;
}

// Counts whole rows only, based on the first row's height; 0 when there are no rows.
int CListCtrl::GetCountPerPage() const {
  Impl* l = impl();
  if (l == nullptr || l->topLevelItemCount() == 0) return 0;
  const int height = l->visualItemRect(l->topLevelItem(0)).height();
  return height > 0 ? l->viewport()->height() / height : 0;
}

// For column 0 only: LVIR_LABEL starts after the state and small-image areas, and LVIR_ICON is the
// small-image area alone. Other codes and columns give the whole cell. The result is in control
// coordinates with exclusive right and bottom.
BOOL CListCtrl::GetSubItemRect(int row, int column, int code, CRect& rect) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr || column < 0 || column >= l->columnCount()) return FALSE;
  QRect r = l->visualRect(l->indexFromItem(item, column));
  if (column == 0 && code == static_cast<int>(LVIR_LABEL)) r.setLeft(r.left() + l->StateWidth() + l->SmallWidth());
  if (column == 0 && code == static_cast<int>(LVIR_ICON)) {
    r.setLeft(r.left() + l->StateWidth());
    r.setWidth(l->SmallWidth());
  }
  r.translate(l->ViewportOffset());
  rect = CRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
  return TRUE;
}

// LVIR_BOUNDS spans every column, from the header's scroll offset across its full length. Other
// codes come from column 0's sub-item rectangle.
BOOL CListCtrl::GetItemRect(int row, LPRECT rect, UINT code) const {
  Impl* l = impl();
  QTreeWidgetItem* item = l != nullptr ? l->Row(row) : nullptr;
  if (item == nullptr) return FALSE;
  if (code == LVIR_BOUNDS) {
    QRect r = l->visualItemRect(item);
    r.setLeft(-l->header()->offset());
    r.setWidth(l->header()->length());
    r.translate(l->ViewportOffset());
    *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    return TRUE;
  }
  CRect r;
  if (!GetSubItemRect(row, 0, static_cast<int>(code), r)) return FALSE;
  *rect = r;
  return TRUE;
}

// The point is in control coordinates. Points in the header area report LVHT_ABOVE and points past
// the viewport LVHT_BELOW; points on no cell keep LVHT_NOWHERE. In column 0, the x position falls
// in the state area, then the small image, then the label. Other columns always count as label.
int CListCtrl::SubItemHitTest(LVHITTESTINFO* info) const {
  info->flags = LVHT_NOWHERE;
  info->iItem = -1;
  info->iSubItem = -1;
  Impl* l = impl();
  if (l == nullptr) return -1;
  const QPoint p(info->pt.x, info->pt.y);
  const QPoint v = l->viewport()->mapFrom(l, p);
  if (v.y() < 0) {
    info->flags = LVHT_ABOVE;
    return -1;
  }
  if (v.y() >= l->viewport()->height()) {
    info->flags = LVHT_BELOW;
    return -1;
  }
  const QModelIndex index = l->indexAt(v);
  if (!index.isValid()) return -1;
  info->iItem = index.row();
  info->iSubItem = index.column();
  const QRect cell = l->visualRect(index.siblingAtColumn(0));
  if (index.column() == 0 && v.x() < cell.left() + l->StateWidth()) {
    info->flags = LVHT_ONITEMSTATEICON;
  } else if (index.column() == 0 && v.x() < cell.left() + l->StateWidth() + l->SmallWidth()) {
    info->flags = LVHT_ONITEMICON;
  } else {
    info->flags = LVHT_ONITEMLABEL;
  }
  return info->iItem;
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  LVHITTESTINFO info{point, 0, -1, -1};
  const int row = SubItemHitTest(&info);
  if (flags != nullptr) *flags = info.flags;
  return row;
}

// Replaces the whole extended style and returns the old one. Turning check boxes on gives every
// row without a state image the unchecked one.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  Impl* l = impl();
  if (l == nullptr) return 0;
  const DWORD old = std::exchange(l->ex_style, style);
  if ((style & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
    for (int r = 0; r < l->topLevelItemCount(); ++r) {
      QTreeWidgetItem* item = l->topLevelItem(r);
      const UINT s = item->data(0, kStateRole).toUInt();
      if ((s & LVIS_STATEIMAGEMASK) == 0) item->setData(0, kStateRole, s | (1u << 12));
    }
  }
  l->viewport()->update();
  return old;
}

DWORD CListCtrl::GetExtendedStyle() const {
  Impl* l = impl();
  return l != nullptr ? l->ex_style : 0;
}

// LVSIL_STATE and LVSIL_SMALL pick their slots; any other value picks the normal list. Layout is
// redone, since row height depends on the small images.
CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
  Impl* l = impl();
  if (l == nullptr) return nullptr;
  CImageList*& slot = which == LVSIL_STATE ? l->state : which == LVSIL_SMALL ? l->small : l->normal;
  CImageList* old = std::exchange(slot, list);
  l->doItemsLayout();
  return old;
}

CImageList* CListCtrl::GetImageList(int which) const {
  Impl* l = impl();
  if (l == nullptr) return nullptr;
  return which == LVSIL_STATE ? l->state : which == LVSIL_SMALL ? l->small : l->normal;
}

// Returns the previous colour; the same holds for the two setters below.
COLORREF CListCtrl::SetBkColor(COLORREF color) {
  Impl* l = impl();
  if (l == nullptr) return 0;
  l->viewport()->update();
  return std::exchange(l->bk, color);
}

COLORREF CListCtrl::SetTextColor(COLORREF color) {
  Impl* l = impl();
  if (l == nullptr) return 0;
  l->viewport()->update();
  return std::exchange(l->text, color);
}

COLORREF CListCtrl::SetTextBkColor(COLORREF color) {
  Impl* l = impl();
  if (l == nullptr) return 0;
  l->viewport()->update();
  return std::exchange(l->text_bk, color);
}

// The row range is ignored; the whole viewport repaints.
BOOL CListCtrl::RedrawItems(int, int) {
  Impl* l = impl();
  if (l == nullptr) return FALSE;
  l->viewport()->update();
  return TRUE;
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) { return ApplySort(compare, data, false); }
BOOL CListCtrl::SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data) { return ApplySort(compare, data, true); }

// The comparator's keys are each row's item data, or its current index for SortItemsEx. FALSE is
// returned if the control vanished or its row count changed during the sort. Taking the rows out
// and adding them back in sorted order loses Qt's selection, so the selection and current row are
// recorded first and restored. applying keeps all of this unreported.
BOOL CListCtrl::ApplySort(PFNLVCOMPARE compare, DWORD_PTR data, bool byIndex) {
  Impl* l = impl();
  if (l == nullptr || compare == nullptr) return FALSE;
  const int count = l->topLevelItemCount();
  std::vector<LPARAM> keys(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) {
    keys[static_cast<std::size_t>(r)] = byIndex ? r : static_cast<LPARAM>(GetItemData(r));
  }
  // The rows stay where they are while the comparator runs, so it may read them by index.
  const std::vector<int> order = StableOrder(count, [&](int a, int b) {
    return compare(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)], static_cast<LPARAM>(data));
  });
  if ((l = impl()) == nullptr || l->topLevelItemCount() != count) return FALSE;
  QTreeWidgetItem* current = l->currentItem();
  std::vector<QTreeWidgetItem*> rows;
  std::vector<bool> selected;
  for (int r = 0; r < count; ++r) {
    rows.push_back(l->topLevelItem(r));
    selected.push_back(l->topLevelItem(r)->isSelected());
  }
  l->applying = true;
  while (l->topLevelItemCount() > 0) l->takeTopLevelItem(0);
  for (int r : order) l->addTopLevelItem(rows[static_cast<std::size_t>(r)]);
  for (int r = 0; r < count; ++r) rows[static_cast<std::size_t>(r)]->setSelected(selected[static_cast<std::size_t>(r)]);
  if (current != nullptr) l->selectionModel()->setCurrentIndex(l->indexFromItem(current), QItemSelectionModel::NoUpdate);
  l->applying = false;
  return TRUE;
}

// Each deselection and the final select-and-focus go through SetItemState, so each one notifies;
// -1 only clears the selection.
void CListCtrl::SelectOnly(int row) {
  for (int r = GetNextItem(-1, LVNI_SELECTED); r >= 0; r = GetNextItem(r, LVNI_SELECTED)) {
    if (r != row) SetItemState(r, 0, LVIS_SELECTED);
  }
  if (row >= 0) SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CListCtrl::ClickNotify(UINT code, int row, int column, CPoint point) {
  NMITEMACTIVATE click{};
  click.hdr.code = code;
  click.iItem = row;
  click.iSubItem = column;
  click.ptAction = point;
  NotifyParent(&click.hdr);
}

// Does nothing by default; DrawOwnerRow calls it when the list has no parent.
void CListCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

// With LVS_OWNERDRAWFIXED, a WM_DRAWITEM reflected back to the list is handled by its own
// DrawItem.
BOOL CListCtrl::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_DRAWITEM && (GetStyle() & LVS_OWNERDRAWFIXED)) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(msg, wParam, lParam, result);
}

// Fills a DRAWITEMSTRUCT for the whole row in control coordinates, with a DC drawing through the
// Qt painter and the list's font. ODS_FOCUS is set only when the row has focus and the list holds
// keyboard focus. The parent gets WM_DRAWITEM; without a parent, DrawItem draws.
void CListCtrl::DrawOwnerRow(QPainter& painter, int row) {
  Impl* l = impl();
  DRAWITEMSTRUCT item{};
  if (l == nullptr || !GetItemRect(row, &item.rcItem, LVIR_BOUNDS)) return;
  CDC dc;
  dc.impl().lent = &painter;
  if (GetFont() != nullptr) dc.SelectObject(GetFont());
  item.CtlType = ODT_LISTVIEW;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID());
  item.itemID = static_cast<UINT>(row);
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = ((GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) ? ODS_SELECTED : 0) |
                   ((GetItemState(row, LVIS_FOCUSED) & LVIS_FOCUSED) && CWnd::GetFocus() == this ? ODS_FOCUS : 0);
  item.hwndItem = m_hWnd;
  item.hDC = dc.GetSafeHdc();
  item.itemData = GetItemData(row);
  // The row is drawn in the control's client coordinates; the painter works on the viewport.
  const QPoint offset = l->ViewportOffset();
  // save and restore keep the translation from reaching Qt's painting of later rows.
  painter.save();
  painter.translate(-offset);
  if (CWnd* parent = GetParent()) {
    parent->SendMessage(WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  } else {
    DrawItem(&item);
  }
  painter.restore();
}

// Mouse messages whose client y lies within a visible header belong to the header, as do moves and
// the release after a press that started there. LVN_COLUMNCLICK is sent only when the release
// lands in the header, on the section pressed, and sort headers are allowed.
LRESULT CListCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  Impl* l = impl();
  if (l == nullptr) return CWnd::DefWindowProc(msg, wParam, lParam);
  const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const bool inHeader = !l->isHeaderHidden() && point.y >= 0 && point.y < l->header()->height() &&
                        msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK;
  if (inHeader || (l->header_pressed >= 0 && (msg == WM_LBUTTONUP || msg == WM_MOUSEMOVE))) {
    const int section = l->header()->logicalIndexAt(point.x);
    if (msg == WM_LBUTTONDOWN) l->header_pressed = section;
    if (msg == WM_LBUTTONUP) {
      const int pressed = std::exchange(l->header_pressed, -1);
      if (pressed >= 0 && pressed == section && inHeader && (GetStyle() & LVS_NOSORTHEADER) == 0) {
        NMLISTVIEW click{};
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = section;
        NotifyParent(&click.hdr);
      }
    }
    detail::ForwardInputToNative(*this, l->header(), msg, wParam, lParam);  // column resizing
    return 0;
  }
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      // Focus is taken first, so selection, checks and click notifications all happen with the
      // list focused.
      SetFocus();
      LVHITTESTINFO hit{point, 0, -1, -1};
      const int row = SubItemHitTest(&hit);
      // A left press on the state area with check boxes toggles the check without changing the
      // selection; a double-click there counts as a row click.
      const bool onCheck = msg != WM_RBUTTONDOWN && row >= 0 && (hit.flags & LVHT_ONITEMSTATEICON) && l->Checkboxes();
      if (onCheck && msg == WM_LBUTTONDOWN) {
        // The check box changes here, inside the default handling of the press.
        SetCheck(row, GetCheck(row) ? FALSE : TRUE);
      } else if (row >= 0) {
        // Ctrl with a left press in a multi-select list toggles the row and moves focus to it. A
        // right-click on a selected row keeps the selection. Other clicks on a row select only
        // that row, and a left press on empty space clears the selection.
        if ((wParam & MK_CONTROL) && !(GetStyle() & LVS_SINGLESEL) && msg == WM_LBUTTONDOWN) {
          SetItemState(row, GetItemState(row, LVIS_SELECTED) ^ LVIS_SELECTED, LVIS_SELECTED);
          SetItemState(row, LVIS_FOCUSED, LVIS_FOCUSED);
        } else if (msg != WM_RBUTTONDOWN || GetItemState(row, LVIS_SELECTED) == 0) {
          SelectOnly(row);
        }
      } else if (msg == WM_LBUTTONDOWN) {
        SelectOnly(-1);
      }
      // The click notification carries the row and sub-item (-1 when nothing was hit) and the
      // point in client coordinates.
      const UINT code = msg == WM_LBUTTONDOWN ? NM_CLICK : msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RCLICK;
      ClickNotify(code, row, hit.iSubItem, point);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      // Keys go to the Qt tree for its navigation, and Impl reports the selection changes that
      // follow; the wheel goes to the viewport to scroll.
      detail::ForwardInputToNative(*this, l, msg, wParam, lParam);
      return 0;
    case WM_MOUSEWHEEL:
      detail::ForwardInputToNative(*this, l->viewport(), msg, wParam, lParam);
      return 0;
    default:
      return CWnd::DefWindowProc(msg, wParam, lParam);
  }
}
