#pragma once
// Resources as C++ tables: each program registers its dialog templates, menus, strings,
// bitmaps and icons under their ids at start, and windows look them up by id.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/win_types.h"

namespace platform::ui {

enum class ControlKind {
  Static,       // text
  Picture,      // static showing a bitmap (SS_BITMAP implied)
  PushButton,
  DefPushButton,
  CheckBox,     // BS_AUTOCHECKBOX implied
  RadioButton,  // BS_AUTORADIOBUTTON implied
  GroupBox,
  Edit,
  ComboBox,
  TreeView,
  ListView,
  TabControl,
  Progress,
  DateTimePicker,  // DTS_TIMEFORMAT for a time of day
  Custom,       // a plain window for a class of the program's own
};

// Rectangles are in pixels of the dialog's client area.
struct ControlTemplate {
  UINT id;
  ControlKind kind;
  RECT rect;
  const char* text;
  DWORD style;
};

struct DialogTemplate {
  UINT id;
  const char* caption;
  SIZE size;  // client size in pixels
  DWORD style;
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  UINT id;           // command id; 0 for a separator or a popup
  const char* text;  // null for a separator
  UINT flags;        // MF_CHECKED, MF_GRAYED, ...
  std::vector<MenuItemTemplate> popup;
};

struct MenuTemplate {
  UINT id;
  std::vector<MenuItemTemplate> items;
};

void RegisterDialog(DialogTemplate dialog);
const DialogTemplate* FindDialog(UINT id);
void RegisterMenu(MenuTemplate menu);
const MenuTemplate* FindMenu(UINT id);
// Takes a menu away again (what a window does when its menu is missing is tested this way).
void UnregisterMenu(UINT id);
void RegisterStrings(std::initializer_list<std::pair<UINT, const char*>> strings);

// Pictures come from project-made art: an encoded image (PNG or BMP bytes), a file, or pixels.
bool RegisterBitmapEncoded(UINT id, const unsigned char* data, std::size_t size);
bool RegisterBitmapFile(UINT id, const std::string& path);
void RegisterBitmapPixels(UINT id, int width, int height, const std::vector<COLORREF>& pixels);
bool RegisterIconEncoded(UINT id, const unsigned char* data, std::size_t size);
void RegisterIconPixels(UINT id, int width, int height, const std::vector<COLORREF>& pixels);
HICON IconHandle(UINT id);  // null when no icon has that id
UINT IconId(HICON icon);

}  // namespace platform::ui

// The string with that id; empty (and false) when the table has none.
bool LoadString(UINT id, std::string& text);
std::string LoadString(UINT id);
