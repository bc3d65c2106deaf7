/*
 * Implements a tree control on a QTreeWidget subclass that holds all its state. Each item gets a
 * handle from a counter, stored in the item and in a map so handles resolve back to items.
 * Attributes are kept as data roles, and a delegate paints the state image or checkbox, icon and
 * label, asking the owner through custom-draw notifications. Selection and expansion changes go
 * through ChangeSelection and ExpandByUser, which notify the owner before and after. Because an
 * owner's handler may delete items or the control, impl() is fetched again and the item rechecked
 * after each notification.
 */
#include "platform/ui/tree_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <unordered_map>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/item_views.h"
#include "platform/ui/gdi.h"

namespace detail = platform::ui::detail;

namespace {

// Column-0 data roles: the item's handle, its lParam, normal and selected image indices, and the
// stored state bits.
constexpr int kHandleRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kSelectedImageRole = Qt::UserRole + 4;
constexpr int kStateRole = Qt::UserRole + 5;
constexpr int kGap = 3;
// Width reserved for the drawn checkbox when TVS_CHECKBOXES is set but no state image list is
// given.
constexpr int kCheckWidth = 16;

std::uintptr_t g_next_item = 0x1000;  // window thread; handles are never reused

}  // namespace

struct CTreeCtrl::Impl : public QTreeWidget {
  explicit Impl(QWidget* parent);

  // Reads the handle stored in the item, so no map lookup is needed; a null item gives a null
  // handle.
  HTREEITEM HandleOf(const QTreeWidgetItem* item) const {
    return item == nullptr ? nullptr
                           : reinterpret_cast<HTREEITEM>(static_cast<std::uintptr_t>(item->data(0, kHandleRole).toULongLong()));
  }
  // Unknown handles, including special values such as TVI_ROOT, find nothing and give null.
  QTreeWidgetItem* ItemOf(HTREEITEM handle) const {
    auto it = items.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == items.end() ? nullptr : it->second;
  }
  // Removes the item and its whole subtree from the map and clears the drop target if it is among
  // them. Must run before the item is deleted so its handles stop resolving.
  void Forget(QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
    items.erase(reinterpret_cast<std::uintptr_t>(HandleOf(item)));
    if (drop == item) drop = nullptr;
  }
  // Depth from the top: a top-level item is 0, its child 1; reported as iLevel in custom draw.
  int Level(const QTreeWidgetItem* item) const {
    int level = 0;
    for (const QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) ++level;
    return level;
  }
  bool Checkboxes() const {
    const CWnd* owner = Owner();
    return owner != nullptr && (owner->GetStyle() & TVS_CHECKBOXES) != 0;
  }
  // Width of the state slot: the state list's image width, else kCheckWidth when checkboxes are
  // on, else 0.
  int StateWidth() const { return state != nullptr ? state->ImageSize().cx : Checkboxes() ? kCheckWidth : 0; }
  int ImageWidth() const { return normal != nullptr ? normal->ImageSize().cx : 0; }
  QRect LabelRect(const QTreeWidgetItem* item, const QRect& row) const {
    const QFontMetrics metrics(font());
    // One kGap separates the label from the state and image slots only when either is present.
    // Example: state list 16 px, no images, row left 40: the label starts at 40+16+0+3 = 59, and
    // 50 px of text makes it 56 wide.
    const int left = row.left() + StateWidth() + ImageWidth() + (StateWidth() + ImageWidth() > 0 ? kGap : 0);
    return QRect(left, row.top(), metrics.horizontalAdvance(item->text(0)) + 2 * kGap, row.height());
  }
  CWnd* Owner() const { return detail::WindowOfWidget(this); }
  // A drop highlight left on another item would be shown in place of the selection.
  void ShowSelectionOnly(const QTreeWidgetItem* selected) {
    // A drop highlight on the selected item itself is kept, since it shows the same item.
    if (drop == nullptr || drop == selected) return;
    drop = nullptr;
    viewport()->update();
  }
  // The selection as the owner sees it: the caret, when it is selected.
  QTreeWidgetItem* Chosen() const {
    return currentItem() != nullptr && currentItem()->isSelected() ? currentItem() : nullptr;
  }
  // Makes the item the caret and the selection (null: none) without telling the owner.
  void PlaceQuietly(QTreeWidgetItem* item) {
    // The selecting flag makes the currentItemChanged handler ignore this change. NoUpdate keeps
    // setCurrentItem from selecting on its own, so the selection is set only by setSelected.
    selecting = true;
    clearSelection();
    setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    if (item != nullptr) item->setSelected(true);
    selecting = false;
  }

  void paintEvent(QPaintEvent* event) override {
    QColor base = detail::ToQColor(bk);
    detail::EraseItemViewBackground(Owner(), viewport(), base);
    NMTVCUSTOMDRAW draw{};
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    // The owner's answer to the prepaint stage is stored before the base paint runs, because the
    // delegate reads it while items are painted to decide on per-item notifications.
    prepaint = Owner() != nullptr ? Owner()->NotifyParent(&draw.nmcd.hdr) : 0;
    QTreeWidget::paintEvent(event);
  }
  // The item a page up or down from the caret (the first item when there is none).
  QTreeWidgetItem* PageFromCaret(bool down) {
    // moveCursor works out the page move in Qt's terms; the result only picks the target, and
    // KeyDown moves the selection through ChangeSelection.
    return itemFromIndex(moveCursor(down ? MovePageDown : MovePageUp, Qt::NoModifier));
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Moving and expanding by the arrows, the page keys, Home and End are the control's own, as
    // it does them; Qt's tree would do them its own way.
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_Plus:
      case Qt::Key_Minus:
      case Qt::Key_Asterisk:
        // These keys are handled in KeyDown, through WM_KEYDOWN, before they get here; accepting
        // them without acting keeps Qt from moving the caret a second time.
        event->accept();
        return;
      default:
        QTreeWidget::keyPressEvent(event);
    }
  }
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override {
    // Buttons only; the background stays the control's own.
    if (model()->hasChildren(index)) {
      painter->save();
      painter->setPen(detail::ToQColor(text));
      // An 8x8 box centred vertically, half an indentation step left of the row's right edge. The
      // minus line is always drawn, and the vertical line is added while collapsed to make a plus.
      const QRect box(rect.right() - indentation() / 2 - 4, rect.center().y() - 4, 8, 8);
      painter->drawRect(box);
      painter->drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
      if (!isExpanded(index)) painter->drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
      painter->restore();
    }
  }

  // Every live item at any depth, keyed by handle; its size is GetCount.
  std::unordered_map<std::uintptr_t, QTreeWidgetItem*> items;
  CImageList* normal = nullptr;
  CImageList* state = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF bk = RGB(255, 255, 255);
  // The owner's answer to the last prepaint notification; CDRF_NOTIFYITEMDRAW in it turns on
  // per-item notifications.
  LRESULT prepaint = CDRF_DODEFAULT;
  // The drop-highlighted item, or null; set by SelectDropTarget and SetItemState, cleared by
  // Forget.
  QTreeWidgetItem* drop = nullptr;
  // Set when the button goes down on an item. Cleared on button up or when the drag begins, so
  // each press starts at most one drag.
  HTREEITEM drag_candidate = nullptr;
  QPoint drag_start;
  // True while the control changes the caret or selection itself, so the currentItemChanged
  // handler leaves those changes alone.
  bool selecting = false;
};

namespace {

class TreeDelegate : public QStyledItemDelegate {
 public:
  explicit TreeDelegate(CTreeCtrl::Impl* tree) : QStyledItemDelegate(tree), tree_(tree) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTreeWidgetItem* item = tree_->itemFromIndex(index);
    if (item == nullptr) return;
    // selected is what the owner is told in uItemState, while showSelection decides which item is
    // actually painted highlighted.
    const bool selected = item->isSelected() || item == tree_->drop;
    // One highlight: the drop target while there is one, else the selection, focused or not, so
    // that the item the owner's buttons act on is always the one shown.
    const bool showSelection = item == tree_->drop || (item->isSelected() && tree_->drop == nullptr);
    COLORREF fore = showSelection ? GetSysColor(COLOR_HIGHLIGHTTEXT) : tree_->text;
    COLORREF back = showSelection ? GetSysColor(COLOR_HIGHLIGHT) : tree_->bk;
    if (tree_->prepaint & CDRF_NOTIFYITEMDRAW) {
      NMTVCUSTOMDRAW draw{};
      draw.nmcd.hdr.code = NM_CUSTOMDRAW;
      draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      draw.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(tree_->HandleOf(item));
      // QRect's right and bottom are inclusive and RECT's are exclusive, hence the +1.
      draw.nmcd.rc = RECT{option.rect.left(), option.rect.top(), option.rect.right() + 1, option.rect.bottom() + 1};
      draw.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
      draw.nmcd.lItemlParam = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
      draw.clrText = fore;
      draw.clrTextBk = back;
      draw.iLevel = tree_->Level(item);
      const LRESULT result = tree_->Owner()->NotifyParent(&draw.nmcd.hdr);
      // The owner may skip the item's painting altogether, or change the colours used below.
      if (result & CDRF_SKIPDEFAULT) return;
      fore = draw.clrText;
      back = draw.clrTextBk;
    }
    const QRect row = option.rect;
    int x = row.left();
    // The state image index lives in the bits TVIS_STATEIMAGEMASK covers, from bit 12 up: a stored
    // state of 2 << 12 gives index 2, drawn as a checked box.
    const int stateIndex = static_cast<int>((item->data(0, kStateRole).toUInt() & TVIS_STATEIMAGEMASK) >> 12);
    if (tree_->state != nullptr) {
      // Index 0 draws nothing but the slot's width is still reserved, so labels stay aligned.
      if (stateIndex > 0) {
        detail::DrawListImage(*painter, *tree_->state, stateIndex, QPoint(x, row.top() + (row.height() - tree_->state->ImageSize().cy) / 2));
      }
      x += tree_->StateWidth();
    } else if (tree_->Checkboxes()) {
      QStyleOptionButton box;
      box.rect = QRect(x + 1, row.top() + (row.height() - 13) / 2, 13, 13);
      // Only index 2 shows as checked; 1 and any other index show unchecked.
      box.state = QStyle::State_Enabled | (stateIndex == 2 ? QStyle::State_On : QStyle::State_Off);
      tree_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, tree_);
      x += tree_->StateWidth();
    }
    if (tree_->normal != nullptr) {
      // The selected image index is used while the item is selected.
      const int image = item->data(0, item->isSelected() ? kSelectedImageRole : kImageRole).toInt();
      detail::DrawListImage(*painter, *tree_->normal, image, QPoint(x, row.top() + (row.height() - tree_->normal->ImageSize().cy) / 2));
    }
    const QRect label = tree_->LabelRect(item, row);
    // The background is filled only behind the label rectangle, not across the row.
    painter->fillRect(label, detail::ToQColor(back));
    painter->setPen(detail::ToQColor(fore));
    painter->drawText(label.adjusted(kGap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->text(0));
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least the font height plus 2 and each image list's image height plus 2; with
    // uniform row heights the first item's size applies to all rows.
    int height = std::max(size.height(), QFontMetrics(tree_->font()).height() + 2);
    if (tree_->normal != nullptr) height = std::max(height, static_cast<int>(tree_->normal->ImageSize().cy) + 2);
    if (tree_->state != nullptr) height = std::max(height, static_cast<int>(tree_->state->ImageSize().cy) + 2);
    return QSize(size.width() + tree_->StateWidth() + tree_->ImageWidth() + 2 * kGap, height);
  }

 private:
  CTreeCtrl::Impl* tree_;
};

}  // namespace

CTreeCtrl::Impl::Impl(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setFrameShape(QFrame::NoFrame);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Double-clicks are handled in DefWindowProc, where NM_DBLCLK lets the owner suppress the
  // toggle.
  setExpandsOnDoubleClick(false);
  setItemDelegate(new TreeDelegate(this));
  // HitTest uses this indentation as the width of the expand-button zone left of each row.
  setIndentation(19);
  setFocusPolicy(Qt::StrongFocus);
  // The selection shows behind the item's text only, where the item's painting puts it; the
  // view's own highlight across the rest of the row is painted with nothing.
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setBrush(group, QPalette::Highlight, Qt::transparent);
  }
  setPalette(colours);
  connect(this, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    if (selecting) return;
    // Qt moved the caret on its own: type-ahead letters, the page keys, the focus arriving. The
    // move is taken back and, where it chose an item, made again the way a click makes it: asked
    // of the owner (who may refuse), shown as the one highlight, reported. The focus marks an
    // item without choosing it, which the control does not do.
    const bool chosen = now != nullptr && now->isSelected();
    // The caret is put back before the owner is asked, so if the owner refuses the change, the old
    // item stays selected.
    PlaceQuietly(before);
    auto* tree = dynamic_cast<CTreeCtrl*>(Owner());
    if (chosen && tree != nullptr) tree->ChangeSelection(HandleOf(now), TVC_BYKEYBOARD);
  });
}

QWidget* CTreeCtrl::CreateWidget(QWidget* parent) { return new Impl(parent); }

// Null when the widget does not exist or is not an Impl; every method checks for that before use.
CTreeCtrl::Impl* CTreeCtrl::impl() const { return dynamic_cast<Impl*>(platform::ui::detail::WndAccess::Widget(*this)); }

HTREEITEM CTreeCtrl::InsertItem(const std::string& text, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(const std::string& text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, const std::string& text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM lParam, HTREEITEM parent, HTREEITEM after) {
  Impl* t = impl();
  if (t == nullptr) return nullptr;
  QTreeWidgetItem* parentItem = nullptr;
  // A null parent or TVI_ROOT means top level; a parent handle that resolves to nothing fails the
  // insert.
  if (parent != nullptr && parent != TVI_ROOT) {
    parentItem = t->ItemOf(parent);
    if (parentItem == nullptr) return nullptr;
  }
  const int count = parentItem != nullptr ? parentItem->childCount() : t->topLevelItemCount();
  int position = count;
  if (after == TVI_FIRST) {
    position = 0;
  } else if (after != TVI_LAST && after != nullptr) {
    QTreeWidgetItem* sibling = t->ItemOf(after);
    if (sibling != nullptr && sibling->parent() == parentItem) {
      position = (parentItem != nullptr ? parentItem->indexOfChild(sibling) : t->indexOfTopLevelItem(sibling)) + 1;
    }
  }
  auto* item = new QTreeWidgetItem;
  const std::uintptr_t handle = g_next_item++;
  item->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handle));
  // Fields the mask leaves out are stored as empty or 0; the selected image falls back to the
  // normal image when only TVIF_IMAGE is given.
  item->setText(0, (mask & TVIF_TEXT) ? QString::fromStdString(text) : QString());
  item->setData(0, kImageRole, (mask & TVIF_IMAGE) ? image : 0);
  item->setData(0, kSelectedImageRole, (mask & TVIF_SELECTEDIMAGE) ? selectedImage : ((mask & TVIF_IMAGE) ? image : 0));
  item->setData(0, kDataRole, QVariant::fromValue<qulonglong>((mask & TVIF_PARAM) ? static_cast<std::uintptr_t>(lParam) : 0));
  UINT stateImage = (mask & TVIF_STATE) ? (state & stateMask & TVIS_STATEIMAGEMASK) : 0u;
  // With checkboxes on and no state image given, the item starts at index 1, unchecked.
  if (stateImage == 0 && (GetStyle() & TVS_CHECKBOXES)) stateImage = INDEXTOSTATEIMAGEMASK(1);
  item->setData(0, kStateRole, stateImage);
  t->items.emplace(handle, item);
  // Any caret change Qt makes while the item goes in is kept from being treated as a user move.
  t->selecting = true;
  if (parentItem != nullptr) {
    parentItem->insertChild(position, item);
  } else {
    t->insertTopLevelItem(position, item);
  }
  t->selecting = false;
  // Expanding is done after the insert, once the item belongs to the view, and only when both
  // state and stateMask carry TVIS_EXPANDED.
  if ((mask & TVIF_STATE) && (stateMask & TVIS_EXPANDED) && (state & TVIS_EXPANDED)) item->setExpanded(true);
  return reinterpret_cast<HTREEITEM>(handle);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM handle) {
  Impl* t = impl();
  if (t == nullptr) return FALSE;
  // A null handle or TVI_ROOT deletes every item.
  if (handle == TVI_ROOT || handle == nullptr) return DeleteAllItems();
  QTreeWidgetItem* item = t->ItemOf(handle);
  if (item == nullptr) return FALSE;
  // Children first, each reported before it goes, as the control does.
  std::vector<QTreeWidgetItem*> order;
  // Post-order collection: for A with children B and C the owner hears B, C, then A.
  std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* i) {
    for (int c = 0; c < i->childCount(); ++c) collect(i->child(c));
    order.push_back(i);
  };
  collect(item);
  for (QTreeWidgetItem* i : order) {
    NMTREEVIEW gone{};
    gone.hdr.code = TVN_DELETEITEM;
    gone.itemOld.hItem = t->HandleOf(i);
    gone.itemOld.lParam = static_cast<LPARAM>(i->data(0, kDataRole).toULongLong());
    NotifyParent(&gone.hdr);
  }
  // An owner's handler may have deleted the item or destroyed the control; then there is nothing
  // left to do and the call still reports success.
  if ((t = impl()) == nullptr || t->ItemOf(handle) != item) return TRUE;
  bool chosenGoes = false;
  // Walks up from the selection, so deleting the selected item or any of its ancestors counts.
  for (const QTreeWidgetItem* i = t->Chosen(); i != nullptr && !chosenGoes; i = i->parent()) chosenGoes = i == item;
  t->Forget(item);
  // Qt moves the caret when the current item goes; the flag keeps the handler from reporting that
  // move.
  t->selecting = true;
  delete item;
  t->selecting = false;
  if (chosenGoes) {
    // The item chosen in place of the deleted selection is chosen the way a click chooses it.
    QTreeWidgetItem* next = t->Chosen();
    t->PlaceQuietly(nullptr);
    if (next != nullptr) ChangeSelection(t->HandleOf(next), TVC_UNKNOWN);
  }
  return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
  Impl* t = impl();
  if (t == nullptr) return FALSE;
  // Nothing is left to choose: the owner hears that once, not as each item goes.
  ChangeSelection(nullptr, TVC_UNKNOWN);
  if ((t = impl()) == nullptr) return FALSE;
  while (t->topLevelItemCount() > 0) {
    // Always deletes the first top-level item, since the row shifts up each time; stops if a
    // deletion fails.
    if (!DeleteItem(t->HandleOf(t->topLevelItem(0)))) break;
    if ((t = impl()) == nullptr) return FALSE;
  }
  return TRUE;
}

bool CTreeCtrl::ItemExists(HTREEITEM item) const {
  Impl* t = impl();
  return t != nullptr && t->ItemOf(item) != nullptr;
}

UINT CTreeCtrl::GetCount() const {
  Impl* t = impl();
  return t != nullptr ? static_cast<UINT>(t->items.size()) : 0;
}

std::string CTreeCtrl::GetItemText(HTREEITEM handle) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  return item != nullptr ? item->text(0).toStdString() : std::string();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM handle, const std::string& text) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  item->setText(0, QString::fromStdString(text));
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM handle) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  return item != nullptr ? static_cast<DWORD_PTR>(item->data(0, kDataRole).toULongLong()) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM handle, DWORD_PTR data) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
  return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM handle, int& image, int& selectedImage) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  image = item->data(0, kImageRole).toInt();
  selectedImage = item->data(0, kSelectedImageRole).toInt();
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM handle, int image, int selectedImage) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  item->setData(0, kImageRole, image);
  item->setData(0, kSelectedImageRole, selectedImage);
  return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM handle, UINT mask) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return 0;
  // Only the state image and bold bits are stored; selected, expanded and drop-highlighted are
  // read live from the view.
  UINT state = item->data(0, kStateRole).toUInt();
  if (item->isSelected()) state |= TVIS_SELECTED;
  if (item->isExpanded()) state |= TVIS_EXPANDED;
  if (item == t->drop) state |= TVIS_DROPHILITED;
  return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM handle, UINT state, UINT mask) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  const UINT kept = item->data(0, kStateRole).toUInt();
  // Only these bits are stored in the item. Example: SetCheck(TRUE) on an unchecked item replaces
  // the stored state image index 1 with 2 and keeps TVIS_BOLD as it was.
  const UINT own = TVIS_STATEIMAGEMASK | TVIS_BOLD;
  item->setData(0, kStateRole, (kept & ~(mask & own)) | (state & mask & own));
  if (mask & TVIS_EXPANDED) {
    item->setExpanded((state & TVIS_EXPANDED) != 0);
    // Collapsing can hide the selection, which then moves to this item and notifies the owner; the
    // item is checked again afterwards.
    SelectionOutOf(handle);
    if ((t = impl()) == nullptr || t->ItemOf(handle) != item) return TRUE;
  }
  if (mask & TVIS_DROPHILITED) {
    if (state & TVIS_DROPHILITED) t->drop = item;
    else if (t->drop == item) t->drop = nullptr;
  }
  if (mask & TVIS_SELECTED) {
    t->selecting = true;
    // Selecting here changes the view directly, with no notification to the owner.
    item->setSelected((state & TVIS_SELECTED) != 0);
    t->selecting = false;
  }
  t->viewport()->update();
  return TRUE;
}

BOOL CTreeCtrl::GetCheck(HTREEITEM item) const {
  return GetItemState(item, TVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? TRUE : FALSE;
}

BOOL CTreeCtrl::SetCheck(HTREEITEM item, BOOL check) {
  return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), TVIS_STATEIMAGEMASK);
}

BOOL CTreeCtrl::Expand(HTREEITEM handle, UINT code) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr || item->childCount() == 0) return FALSE;
  // Only the low two bits choose the action; any other value fails. Unlike ExpandByUser, the owner
  // is not notified of the expansion.
  switch (code & 0x3) {
    case TVE_COLLAPSE: item->setExpanded(false); break;
    case TVE_EXPAND: item->setExpanded(true); break;
    case TVE_TOGGLE: item->setExpanded(!item->isExpanded()); break;
    default: return FALSE;
  }
  SelectionOutOf(handle);
  return TRUE;
}

void CTreeCtrl::SelectionOutOf(HTREEITEM handle) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  // Acts only on a collapsed item whose descendants include the current selection; the selection
  // then moves to the item itself, and the owner may refuse.
  if (item == nullptr || item->isExpanded()) return;
  const QTreeWidgetItem* chosen = t->Chosen();
  for (const QTreeWidgetItem* p = chosen != nullptr ? chosen->parent() : nullptr; p != nullptr; p = p->parent()) {
    if (p == item) {
      ChangeSelection(handle, TVC_UNKNOWN);
      return;
    }
  }
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM handle) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  return item != nullptr && item->childCount() > 0 ? TRUE : FALSE;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM handle, UINT code) const {
  Impl* t = impl();
  if (t == nullptr) return nullptr;
  QTreeWidgetItem* item = handle != nullptr && handle != TVI_ROOT ? t->ItemOf(handle) : nullptr;
  switch (code) {
    case TVGN_ROOT: return t->HandleOf(t->topLevelItem(0));
    case TVGN_CARET: return t->HandleOf(t->Chosen());
    case TVGN_DROPHILITE: return t->HandleOf(t->drop);
    // The item under point (1, 1) of the view, i.e. the topmost shown row.
    case TVGN_FIRSTVISIBLE: return t->HandleOf(t->itemAt(QPoint(1, 1)));
    case TVGN_CHILD:
      if (handle == TVI_ROOT || handle == nullptr) return t->HandleOf(t->topLevelItem(0));
      return item != nullptr ? t->HandleOf(item->child(0)) : nullptr;
    default: break;
  }
  // The remaining codes need a real item; a null handle, TVI_ROOT or an unknown handle gives null.
  if (item == nullptr) return nullptr;
  QTreeWidgetItem* parent = item->parent();
  const int index = parent != nullptr ? parent->indexOfChild(item) : t->indexOfTopLevelItem(item);
  auto sibling = [&](int i) -> QTreeWidgetItem* {
    // Index -1 from the first sibling gives null; an index past the end is passed on, and Qt
    // returns null for it.
    if (i < 0) return nullptr;
    return parent != nullptr ? parent->child(i) : t->topLevelItem(i);
  };
  switch (code) {
    case TVGN_NEXT: return t->HandleOf(sibling(index + 1));
    case TVGN_PREVIOUS: return t->HandleOf(sibling(index - 1));
    case TVGN_PARENT: return t->HandleOf(parent);
    case TVGN_NEXTVISIBLE: return t->HandleOf(t->itemBelow(item));
    case TVGN_PREVIOUSVISIBLE: return t->HandleOf(t->itemAbove(item));
    default: return nullptr;
  }
}

BOOL CTreeCtrl::ChangeSelection(HTREEITEM handle, UINT action) {
  Impl* t = impl();
  if (t == nullptr) return FALSE;
  QTreeWidgetItem* now = t->ItemOf(handle);
  // A null handle is allowed and clears the selection; an unknown non-null handle fails.
  if (handle != nullptr && now == nullptr) return FALSE;
  QTreeWidgetItem* before = t->Chosen();
  // Choosing the item already chosen sends nothing and only drops a drop highlight shown on
  // another item.
  if (now == before) {
    t->ShowSelectionOnly(now);
    return TRUE;
  }
  NMTREEVIEW change{};
  change.action = action;
  change.itemOld.hItem = t->HandleOf(before);
  change.itemNew.hItem = handle;
  if (before != nullptr) change.itemOld.lParam = static_cast<LPARAM>(before->data(0, kDataRole).toULongLong());
  if (now != nullptr) change.itemNew.lParam = static_cast<LPARAM>(now->data(0, kDataRole).toULongLong());
  change.hdr.code = TVN_SELCHANGING;
  // A nonzero answer to TVN_SELCHANGING cancels the change; the same struct is sent again as
  // TVN_SELCHANGED afterwards.
  if (NotifyParent(&change.hdr) != 0) return FALSE;  // the owner refused
  // The owner's handler may have deleted the target or the control, in which case the change is
  // abandoned.
  if ((t = impl()) == nullptr || t->ItemOf(handle) != now) return FALSE;
  t->selecting = true;
  t->clearSelection();
  t->setCurrentItem(now);
  if (now != nullptr) now->setSelected(true);
  t->selecting = false;
  t->ShowSelectionOnly(now);
  change.hdr.code = TVN_SELCHANGED;
  NotifyParent(&change.hdr);
  return TRUE;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) { return ChangeSelection(item, TVC_UNKNOWN); }

BOOL CTreeCtrl::Select(HTREEITEM item, UINT code) {
  switch (code) {
    case TVGN_CARET: return SelectItem(item);
    case TVGN_DROPHILITE: return SelectDropTarget(item);
    case TVGN_FIRSTVISIBLE: {
      Impl* t = impl();
      QTreeWidgetItem* i = t != nullptr ? t->ItemOf(item) : nullptr;
      if (i == nullptr) return FALSE;
      t->scrollToItem(i, QAbstractItemView::PositionAtTop);
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL CTreeCtrl::SelectDropTarget(HTREEITEM handle) {
  Impl* t = impl();
  if (t == nullptr) return FALSE;
  QTreeWidgetItem* item = t->ItemOf(handle);
  if (handle != nullptr && item == nullptr) return FALSE;
  // A null handle clears the drop highlight; the owner is not notified either way.
  t->drop = item;
  t->viewport()->update();
  return TRUE;
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM handle) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  // Ancestors are opened directly, without expansion notifications.
  for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) p->setExpanded(true);
  t->scrollToItem(item);
  return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
  UINT f = 0;
  HTREEITEM hit = nullptr;
  Impl* t = impl();
  if (t != nullptr) {
    const QRect client = t->rect();
    // Points outside the client area get position flags, combined and with no item: (-1, -1) gives
    // TVHT_ABOVE | TVHT_TOLEFT.
    if (point.y < 0) f |= TVHT_ABOVE;
    if (point.y >= client.height()) f |= TVHT_BELOW;
    if (point.x < 0) f |= TVHT_TOLEFT;
    if (point.x >= client.width()) f |= TVHT_TORIGHT;
    if (f == 0) {
      const QPoint p = t->viewport()->mapFrom(t, QPoint(point.x, point.y));
      QTreeWidgetItem* item = t->itemAt(p);
      if (item == nullptr) {
        f = TVHT_NOWHERE;
      } else {
        hit = t->HandleOf(item);
        const QRect row = t->visualItemRect(item);
        const QRect label = t->LabelRect(item, row);
        // Zones run left to right: indent or button, state slot, icon, label, then the rest of the
        // row. Example: state slot 16, no images, row left 38: x 38 to 53 is the state icon, and
        // 54 up to the label's right edge is the label.
        if (p.x() < row.left()) {
          // The button zone is one indentation step left of the row, and only for items with
          // children; further left is plain indent.
          f = (p.x() >= row.left() - t->indentation() && item->childCount() > 0) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
        } else if (p.x() < row.left() + t->StateWidth()) {
          f = TVHT_ONITEMSTATEICON;
        } else if (p.x() < row.left() + t->StateWidth() + t->ImageWidth()) {
          f = TVHT_ONITEMICON;
        } else if (p.x() < label.right() + 1) {
          f = TVHT_ONITEMLABEL;
        } else {
          f = TVHT_ONITEMRIGHT;
        }
      }
    }
  }
  if (flags != nullptr) *flags = f;
  return hit;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM handle, LPRECT rect, BOOL textOnly) const {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return FALSE;
  const QRect row = t->visualItemRect(item);
  // An item the view gives no row for, such as one inside a collapsed branch, fails.
  if (!row.isValid()) return FALSE;
  // The full rectangle spans the whole viewport width; the text-only rectangle is the label as
  // painted.
  QRect r = textOnly ? t->LabelRect(item, row) : QRect(0, row.top(), t->viewport()->width(), row.height());
  // Rows come in viewport coordinates and are shifted to the widget's client coordinates that
  // callers use.
  r.translate(t->viewport()->mapTo(t, QPoint(0, 0)));
  *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return TRUE;
}

CImageList* CTreeCtrl::CreateDragImage(HTREEITEM handle) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return nullptr;
  const QRect row = t->visualItemRect(item);
  // The label is laid out in a row starting at x 0, so the image reaches from the left edge to the
  // label's right edge; the state slot is left blank and the icon follows it.
  const QRect label = t->LabelRect(item, QRect(0, 0, 0, std::max(row.height(), t->fontMetrics().height() + 2)));
  QImage image(label.right() + 1, label.height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(detail::ToQColor(t->bk));
  QPainter painter(&image);
  if (t->normal != nullptr) {
    detail::DrawListImage(painter, *t->normal, item->data(0, kImageRole).toInt(),
                          QPoint(t->StateWidth(), (image.height() - t->normal->ImageSize().cy) / 2));
  }
  painter.setFont(t->font());
  painter.setPen(detail::ToQColor(t->text));
  painter.drawText(label.adjusted(kGap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->text(0));
  painter.end();
  auto* list = new CImageList;
  // The list holds this single image.
  list->Create(image.width(), image.height(), ILC_COLOR32, 1, 0);
  list->impl().images.push_back(image);
  return list;
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
  Impl* t = impl();
  if (t == nullptr) return nullptr;
  // TVSIL_STATE picks the state list; any other value picks the normal list.
  CImageList*& slot = which == TVSIL_STATE ? t->state : t->normal;
  CImageList* old = std::exchange(slot, list);
  // Row heights and label positions depend on the image sizes, so the items are laid out again.
  t->doItemsLayout();
  t->viewport()->update();
  return old;
}

CImageList* CTreeCtrl::GetImageList(int which) const {
  Impl* t = impl();
  return t == nullptr ? nullptr : which == TVSIL_STATE ? t->state : t->normal;
}

COLORREF CTreeCtrl::SetBkColor(COLORREF color) {
  Impl* t = impl();
  if (t == nullptr) return 0;
  // The repaint is only scheduled here, so it runs after the exchange and uses the new colour.
  t->viewport()->update();
  return std::exchange(t->bk, color);
}

COLORREF CTreeCtrl::GetBkColor() const {
  Impl* t = impl();
  return t != nullptr ? t->bk : 0;
}

COLORREF CTreeCtrl::SetTextColor(COLORREF color) {
  Impl* t = impl();
  if (t == nullptr) return 0;
  t->viewport()->update();
  return std::exchange(t->text, color);
}

COLORREF CTreeCtrl::GetTextColor() const {
  Impl* t = impl();
  return t != nullptr ? t->text : 0;
}

void CTreeCtrl::ToggleByUser(HTREEITEM handle) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr) return;
  ExpandByUser(handle, item->isExpanded() ? TVE_COLLAPSE : TVE_EXPAND);
}

void CTreeCtrl::ExpandByUser(HTREEITEM handle, UINT action) {
  Impl* t = impl();
  QTreeWidgetItem* item = t != nullptr ? t->ItemOf(handle) : nullptr;
  if (item == nullptr || item->childCount() == 0) return;
  // Nothing happens, and nothing is sent, when the item is already in the requested state.
  if (item->isExpanded() == (action == TVE_EXPAND)) return;
  NMTREEVIEW change{};
  change.action = action;
  change.itemNew.hItem = handle;
  change.itemNew.lParam = static_cast<LPARAM>(item->data(0, kDataRole).toULongLong());
  change.hdr.code = TVN_ITEMEXPANDING;
  if (NotifyParent(&change.hdr) != 0) return;
  if ((t = impl()) == nullptr || t->ItemOf(handle) != item) return;
  // change.action is read back after TVN_ITEMEXPANDING, so the owner's handler can change which
  // way the item goes.
  item->setExpanded(change.action == TVE_EXPAND);
  change.hdr.code = TVN_ITEMEXPANDED;
  NotifyParent(&change.hdr);
  // A collapse that hides the selection moves the selection to this item.
  SelectionOutOf(handle);
}

LRESULT CTreeCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  Impl* t = impl();
  if (t == nullptr) return CWnd::DefWindowProc(msg, wParam, lParam);
  const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  switch (msg) {
    case WM_LBUTTONDOWN: {
      SetFocus();
      UINT flags = 0;
      HTREEITEM hit = HitTest(point, &flags);
      // The button toggles expansion and leaves the selection alone; a hit on the item selects it
      // and marks it as a possible drag start.
      if (hit != nullptr && (flags & TVHT_ONITEMBUTTON)) {
        ToggleByUser(hit);
      } else if (hit != nullptr && (flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
        ChangeSelection(hit, TVC_BYMOUSE);
        if ((t = impl()) == nullptr) return 0;
        t->drag_candidate = hit;
        t->drag_start = QPoint(point.x, point.y);
      }
      NMHDR click{};
      click.code = NM_CLICK;
      NotifyParent(&click);
      // The checkbox toggles after NM_CLICK, and only if the item survived the owner's handlers.
      if (hit != nullptr && (flags & TVHT_ONITEMSTATEICON) && (GetStyle() & TVS_CHECKBOXES) && ItemExists(hit)) {
        SetCheck(hit, !GetCheck(hit));
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      UINT flags = 0;
      HTREEITEM hit = HitTest(point, &flags);
      NMHDR dbl{};
      dbl.code = NM_DBLCLK;
      // A nonzero answer to NM_DBLCLK keeps the item from toggling.
      if (NotifyParent(&dbl) != 0) return 0;
      if (hit != nullptr && (flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON))) ToggleByUser(hit);
      return 0;
    }
    case WM_RBUTTONDOWN: {
      NMHDR right{};
      right.code = NM_RCLICK;
      NotifyParent(&right);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t->drag_candidate != nullptr && (wParam & MK_LBUTTON) &&
          (QPoint(point.x, point.y) - t->drag_start).manhattanLength() > 4) {
        NMTREEVIEW drag{};
        drag.hdr.code = TVN_BEGINDRAG;
        drag.action = 0;
        drag.itemNew.hItem = std::exchange(t->drag_candidate, nullptr);
        drag.itemNew.lParam = static_cast<LPARAM>(GetItemData(drag.itemNew.hItem));
        drag.ptDrag = POINT{t->drag_start.x(), t->drag_start.y()};
        NotifyParent(&drag.hdr);
      }
      return 0;
    case WM_LBUTTONUP:
      t->drag_candidate = nullptr;
      return 0;
    case WM_KEYDOWN:
      // Keys KeyDown handles are consumed; the rest go to the Qt widget, where a caret move such
      // as type-ahead is caught by the currentItemChanged handler.
      if (KeyDown(static_cast<UINT>(wParam))) return 0;
      detail::ForwardInputToNative(*this, t, msg, wParam, lParam);
      return 0;
    case WM_KEYUP:
      detail::ForwardInputToNative(*this, t, msg, wParam, lParam);
      return 0;
    case WM_MOUSEWHEEL:
      // Wheel input goes to the viewport, which does the scrolling.
      detail::ForwardInputToNative(*this, t->viewport(), msg, wParam, lParam);
      return 0;
    default:
      return CWnd::DefWindowProc(msg, wParam, lParam);
  }
}

bool CTreeCtrl::KeyDown(UINT vk) {
  Impl* t = impl();
  HTREEITEM caret = GetSelectedItem();
  QTreeWidgetItem* item = t->ItemOf(caret);
  // The view is scrolled only if the target item still exists after the owner's handlers ran.
  auto move = [&](QTreeWidgetItem* to) {
    if (to != nullptr) {
      ChangeSelection(t->HandleOf(to), TVC_BYKEYBOARD);
      if ((t = impl()) != nullptr && t->ItemOf(t->HandleOf(to)) == to) t->scrollToItem(to);
    }
  };
  switch (vk) {
    case VK_UP:
      // With no selection, Up and Down both go to the first top-level item.
      move(item != nullptr ? t->itemAbove(item) : t->topLevelItem(0));
      return true;
    case VK_DOWN:
      move(item != nullptr ? t->itemBelow(item) : t->topLevelItem(0));
      return true;
    case VK_HOME:
      move(t->topLevelItem(0));
      return true;
    case VK_PRIOR:
    case VK_NEXT:
      move(t->PageFromCaret(vk == VK_NEXT));
      return true;
    case VK_END: {
      QTreeWidgetItem* last = t->topLevelItem(t->topLevelItemCount() - 1);
      while (last != nullptr && last->isExpanded() && last->childCount() > 0) last = last->child(last->childCount() - 1);
      move(last);
      return true;
    }
    case VK_RIGHT:
      // Right expands a collapsed parent, moves to the first child of an expanded one, and does
      // nothing on a leaf.
      if (item == nullptr) return true;
      if (item->childCount() > 0 && !item->isExpanded()) {
        ExpandByUser(caret, TVE_EXPAND);
      } else if (item->childCount() > 0) {
        move(item->child(0));
      }
      return true;
    case VK_LEFT:
      if (item == nullptr) return true;
      if (item->childCount() > 0 && item->isExpanded()) {
        ExpandByUser(caret, TVE_COLLAPSE);
      } else {
        // On a leaf or a collapsed item Left moves to the parent; a top-level item has none, so
        // nothing moves.
        move(item->parent());
      }
      return true;
    case VK_ADD:
      ExpandByUser(caret, TVE_EXPAND);
      return true;
    case VK_SUBTRACT:
      ExpandByUser(caret, TVE_COLLAPSE);
      return true;
    case VK_MULTIPLY: {
      // The caret's whole branch, each item notified as it opens.
      std::vector<HTREEITEM> pending{caret};
      while (!pending.empty()) {
        const HTREEITEM h = pending.back();
        pending.pop_back();
        ExpandByUser(h, TVE_EXPAND);
        if ((t = impl()) == nullptr) return true;
        QTreeWidgetItem* i = t->ItemOf(h);
        if (i == nullptr || !i->isExpanded()) continue;
        // Children are pushed last to first, so the first child is taken next, depth first. An
        // item the owner refuses to expand is not descended into.
        for (int c = i->childCount(); c-- > 0;) pending.push_back(t->HandleOf(i->child(c)));
      }
      return true;
    }
    // These keys are consumed and do nothing, which keeps them from reaching the Qt widget.
    case VK_OEM_PLUS:
    case VK_OEM_MINUS:
      return true;
    default:
      return false;
  }
}
