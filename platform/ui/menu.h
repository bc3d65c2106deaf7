#pragma once
// Menus: built from the program's menu tables by id or item by item, shown as popups.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/win_types.h"

class CWnd;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

class CMenu {
 public:
  struct Item {
    UINT id = 0;
    std::string text;
    UINT flags = 0;  // MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_POPUP
    std::unique_ptr<CMenu> popup;
  };

  CMenu();
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  // From the registered menu table with that id; FALSE when there is none.
  BOOL LoadMenu(UINT id);
  BOOL CreateMenu();
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  bool IsCreated() const { return created_; }

  CMenu* GetSubMenu(int position) const;
  int GetMenuItemCount() const;
  // 0 for a separator, 0xFFFFFFFF for a popup or a bad position.
  UINT GetMenuItemID(int position) const;
  // The item's MF_ flags; 0xFFFFFFFF when there is no such item.
  UINT GetMenuState(UINT item, UINT flags) const;
  std::string GetMenuString(UINT item, UINT flags) const;

  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
  // Appends a copy of the popup under the text.
  BOOL AppendPopup(const CMenu& popup, const char* text);
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, const char* text = nullptr);
  BOOL DeleteMenu(UINT item, UINT flags);
  BOOL RemoveMenu(UINT item, UINT flags) { return DeleteMenu(item, flags); }
  // Both return the previous state (MF_CHECKED/MF_UNCHECKED, MF_ENABLED/MF_GRAYED), or
  // 0xFFFFFFFF when the item does not exist. By command, popups are searched too.
  UINT CheckMenuItem(UINT item, UINT check);
  UINT EnableMenuItem(UINT item, UINT enable);

  // Shows the menu at the screen point. The chosen command is posted to wnd as WM_COMMAND, or
  // returned with TPM_RETURNCMD; 0 when the menu was dismissed.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* wnd, LPCRECT rect = nullptr);

  const std::vector<Item>& Items() const { return items_; }
  operator HMENU() const { return reinterpret_cast<HMENU>(const_cast<CMenu*>(this)); }
  static CMenu* FromHandle(HMENU menu) { return reinterpret_cast<CMenu*>(menu); }

 private:
  Item* Find(UINT item, UINT flags);
  const Item* Find(UINT item, UINT flags) const;
  void CopyFrom(const CMenu& other);

  bool created_ = false;
  std::vector<Item> items_;
};
