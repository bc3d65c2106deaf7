/*
 * Keeps each menu as an in-memory tree of items, where an item holds an id, its text, its flag
 * bits and, for a popup, an owned submenu. The tree is built either from a registered menu table
 * through LoadMenu, or item by item once CreateMenu or CreatePopupMenu has marked the menu
 * created; appends fail until then. Lookups by command walk nested popups depth-first, while
 * lookups by position see only the top level. TrackPopupMenu must run on the window thread. It
 * mirrors the tree into a QMenu, then either returns the chosen command or posts it as WM_COMMAND.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QMenu>

#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/script.h"
#include "platform/ui/end_signal.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

namespace {

// Builds each nested popup in a temporary CMenu and hands it to AppendPopup, which deep-copies it,
// so the temporary can be destroyed when it leaves scope. A template item with MF_POPUP in its
// flags but no children is refused by InsertMenu and left out.
void Fill(CMenu& menu, const std::vector<platform::ui::MenuItemTemplate>& items) {
  for (const auto& item : items) {
    if (!item.popup.empty()) {
      CMenu popup;
      popup.CreatePopupMenu();
      Fill(popup, item.popup);
      menu.AppendPopup(popup, item.text);
    } else if (item.text == nullptr) {
      menu.AppendMenu(MF_SEPARATOR);
    } else {
      menu.AppendMenu(MF_STRING | item.flags, item.id, item.text);
    }
  }
}

// Checks for a separator before a popup. The command id is stored as the action's data so that
// TrackPopupMenu can read it back. Only checked items are made checkable, and an item is enabled
// only when neither MF_GRAYED nor MF_DISABLED is set.
void BuildQMenu(QMenu& out, const CMenu& menu) {
  for (const CMenu::Item& item : menu.Items()) {
    if (item.flags & MF_SEPARATOR) {
      out.addSeparator();
      continue;
    }
    QString text = QString::fromStdString(item.text);
    if (item.popup != nullptr) {
      QMenu* sub = out.addMenu(text);
      BuildQMenu(*sub, *item.popup);
      continue;
    }
    QAction* action = out.addAction(text);
    action->setData(item.id);
    action->setCheckable((item.flags & MF_CHECKED) != 0);
    action->setChecked((item.flags & MF_CHECKED) != 0);
    action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
  }
}

}  // namespace

CMenu::CMenu() = default;
CMenu::~CMenu() = default;

// An unknown id returns FALSE and leaves the current items untouched. The created flag must be set
// before Fill runs, because appends are refused on an uncreated menu.
BOOL CMenu::LoadMenu(UINT id) {
  const platform::ui::MenuTemplate* table = platform::ui::FindMenu(id);
  if (table == nullptr) return FALSE;
  items_.clear();
  created_ = true;
  Fill(*this, table->items);
  return TRUE;
}

BOOL CMenu::CreateMenu() { return CreatePopupMenu(); }

BOOL CMenu::CreatePopupMenu() {
  items_.clear();
  created_ = true;
  return TRUE;
}

// Returns whether the menu had been created. Clearing the items also destroys every owned submenu.
BOOL CMenu::DestroyMenu() {
  const BOOL was = created_ ? TRUE : FALSE;
  items_.clear();
  created_ = false;
  return was;
}

// An uncreated menu counts as -1 items, so every position is rejected. A non-popup item yields
// null. The pointer stays owned by this menu and dies with its item.
CMenu* CMenu::GetSubMenu(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return nullptr;
  return items_[static_cast<std::size_t>(position)].popup.get();
}

// -1 lets callers tell an uncreated menu from a created empty one, which has 0 items.
int CMenu::GetMenuItemCount() const { return created_ ? static_cast<int>(items_.size()) : -1; }

UINT CMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return 0xFFFFFFFF;
  const Item& item = items_[static_cast<std::size_t>(position)];
  if (item.popup != nullptr) return 0xFFFFFFFF;
  return (item.flags & MF_SEPARATOR) ? 0 : item.id;
}

// By position, the item value is a top-level index. By command, the search goes depth-first
// through popups in order and returns the first match, so with duplicate ids the earliest one
// wins. Separators are skipped, and popup items themselves are never matched by command.
CMenu::Item* CMenu::Find(UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) {
    return item < items_.size() ? &items_[item] : nullptr;
  }
  for (Item& i : items_) {
    if (i.popup != nullptr) {
      if (Item* inner = i.popup->Find(item, flags)) return inner;
    } else if ((i.flags & MF_SEPARATOR) == 0 && i.id == item) {
      return &i;
    }
  }
  return nullptr;
}

// The const overload shares the single search through the non-const one.
const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
  return const_cast<CMenu*>(this)->Find(item, flags);
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
  const Item* i = Find(item, flags);
  return i == nullptr ? 0xFFFFFFFF : i->flags;
}

std::string CMenu::GetMenuString(UINT item, UINT flags) const {
  const Item* i = Find(item, flags);
  return i == nullptr ? std::string() : i->text;
}

// InsertMenu clamps position 0xFFFFFFFF to the end, so the item is appended. Passing MF_POPUP
// makes it fail.
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  return InsertMenu(0xFFFFFFFF, flags | MF_BYPOSITION, id, text);
}

// The popup item keeps id 0 and only the MF_POPUP flag. Later changes to the popup argument do not
// reach the copy.
BOOL CMenu::AppendPopup(const CMenu& popup, const char* text) {
  if (!created_) return FALSE;
  Item item;
  item.text = text != nullptr ? text : "";
  item.flags = MF_POPUP;
  item.popup = std::make_unique<CMenu>();
  item.popup->CopyFrom(popup);
  items_.push_back(std::move(item));
  return TRUE;
}

// Marks the menu created even when the source was not.
void CMenu::CopyFrom(const CMenu& other) {
  created_ = true;
  items_.clear();
  for (const Item& i : other.items_) {
    Item copy;
    copy.id = i.id;
    copy.text = i.text;
    copy.flags = i.flags;
    if (i.popup != nullptr) {
      copy.popup = std::make_unique<CMenu>();
      copy.popup->CopyFrom(*i.popup);
    }
    items_.push_back(std::move(copy));
  }
}

// Only the check, enable and separator bits are kept. By position, the value is clamped: position
// 10 on a 3-item menu inserts at 3. By command, the item goes before the first top-level non-popup
// item with that id, separators included; with no match it is appended.
BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, const char* text) {
  if (!created_ || (flags & MF_POPUP)) return FALSE;
  Item item;
  item.id = static_cast<UINT>(id);
  item.text = text != nullptr ? text : "";
  item.flags = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR);
  std::size_t at = items_.size();
  if (flags & MF_BYPOSITION) {
    at = std::min<std::size_t>(position, items_.size());
  } else {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].popup == nullptr && items_[i].id == position) {
        at = i;
        break;
      }
    }
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return TRUE;
}

// By command, the first match found depth-first is erased, even inside a popup. Erasing shifts
// later positions down and destroys any submenu that GetSubMenu pointers refer to.
BOOL CMenu::DeleteMenu(UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) {
    if (item >= items_.size()) return FALSE;
    items_.erase(items_.begin() + item);
    return TRUE;
  }
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->popup != nullptr) {
      if (it->popup->DeleteMenu(item, flags)) return TRUE;
    } else if ((it->flags & MF_SEPARATOR) == 0 && it->id == item) {
      items_.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

// The check argument supplies both the lookup mode (MF_BYPOSITION) and the new state; only its
// MF_CHECKED bit is copied. Example: flags 9 (checked and grayed) with check 0 become 1, and 8 is
// returned.
UINT CMenu::CheckMenuItem(UINT item, UINT check) {
  Item* i = Find(item, check);
  if (i == nullptr) return 0xFFFFFFFF;
  const UINT previous = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return previous;
}

// Example: an item with flags 0 and enable MF_GRAYED ends up with flags 1, and 0 is returned as
// the previous state.
UINT CMenu::EnableMenuItem(UINT item, UINT enable) {
  Item* i = Find(item, enable);
  if (i == nullptr) return 0xFFFFFFFF;
  const UINT previous = i->flags & (MF_GRAYED | MF_DISABLED);
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* wnd, LPCRECT) {
  platform::ui::detail::RequireGuiThread("CMenu::TrackPopupMenu");
  UINT chosen = 0;
  // A program told to end shows no menu: it is dismissed.
  if (platform::ui::ToldToEnd()) return (flags & TPM_RETURNCMD) != 0 ? 0 : TRUE;
  // When the script handler takes the menu, its choice is used and no Qt menu is shown.
  if (!platform::ui::detail::ScriptPopupMenu(*this, x, y, &chosen)) {
    QMenu menu;
    BuildQMenu(menu, *this);
    QPoint at(x, y);
    const QSize size = menu.sizeHint();
    // Alignment moves the top-left corner: a 120x80 menu at (500,400) with right and bottom
    // alignment opens at (380,320).
    if (flags & TPM_RIGHTALIGN) at.rx() -= size.width();
    if (flags & TPM_CENTERALIGN) at.rx() -= size.width() / 2;
    if (flags & TPM_BOTTOMALIGN) at.ry() -= size.height();
    if (flags & TPM_VCENTERALIGN) at.ry() -= size.height() / 2;
    // The callback closes the menu, which makes exec return null, so the result reads as
    // dismissed.
    const platform::ui::detail::EndableLoop endable([&menu] { menu.close(); });
    QAction* action = menu.exec(at);
    chosen = action != nullptr ? action->data().toUInt() : 0;
  }
  // With TPM_RETURNCMD the command id, or 0, is returned and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // The command is posted, not sent, so its handler runs after this call returns. A dismissal
  // still returns TRUE.
  if (chosen != 0 && wnd != nullptr && (flags & TPM_NONOTIFY) == 0) {
    wnd->PostMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  }
  return TRUE;
}
