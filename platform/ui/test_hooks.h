#pragma once
// Test hooks of the window layer: scripted answers for everything modal, input at window
// coordinates, a message spy, a virtual clock for timers, waiting for the window thread to go
// idle, and reading a window's pixels. Window tests use only these and the layer's own calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/win_types.h"

class CDialog;

namespace platform::ui::test {

// For a test's life: the GUI runs (offscreen unless QT_QPA_PLATFORM says otherwise), every
// modal box, dialog and menu is answered by script (an unscripted one gets the cautious answer:
// Cancel/No/dismissed, and is recorded), and windows left open are destroyed at the end.
class UiTestScope {
 public:
  UiTestScope();
  ~UiTestScope();
  UiTestScope(const UiTestScope&) = delete;
  UiTestScope& operator=(const UiTestScope&) = delete;
};

struct AskedMessageBox {
  std::string text;
  std::string caption;
  UINT type;
  int answer;
  std::vector<std::string> buttons;  // the texts of the buttons it would have shown
};
struct AskedModal {
  UINT template_id;
  std::string caption;
  bool scripted;
};
struct AskedFileDialog {
  bool open;
  std::string default_ext;
  std::string file_name;
  std::string filter;
  DWORD flags;  // OFN_*
};
struct ShownMenuItem {
  UINT id;
  std::string text;
  bool checked;
  bool enabled;
  bool separator;
  int depth;  // 0 for the menu's own items, 1 inside a popup, ...
};
struct ShownMenu {
  int x;
  int y;
  std::vector<ShownMenuItem> items;
  // The item with that command id, or null.
  const ShownMenuItem* Find(UINT id) const;
};

void AnswerMessageBox(int answer);
const std::vector<AskedMessageBox>& MessageBoxes();
// The dialog returns the result without being shown.
void AnswerModal(UINT templateId, int result);
// The dialog is created and shown; the driver runs inside its modal loop and should end it
// (a dialog the driver leaves open is ended with IDCANCEL and listed in ModalsLeftOpen).
void DriveModal(UINT templateId, std::function<void(CDialog&)> driver);
const std::vector<AskedModal>& Modals();
const std::vector<UINT>& ModalsLeftOpen();
void AnswerFileDialog(std::optional<std::string> path);
const std::vector<AskedFileDialog>& FileDialogs();
void AnswerFolderDialog(std::optional<std::string> folder);
int FolderDialogsShown();
// ok: the user prints; the printout goes to a PDF file at pdfPath.
void AnswerPrintDialog(bool ok, std::string pdfPath);
int PrintDialogsShown();
// The next popup menu returns this command (0: dismissed).
void ChoosePopupItem(UINT id);
const std::vector<ShownMenu>& PopupMenus();

// Input at client coordinates of a window, routed as the window system routes it (the window
// under the point receives it unless a window holds the capture).
void MouseDown(HWND hwnd, int x, int y, UINT button = MK_LBUTTON);
void MouseUp(HWND hwnd, int x, int y, UINT button = MK_LBUTTON);
void MouseMove(HWND hwnd, int x, int y, UINT buttonsHeld = 0);
void Click(HWND hwnd, int x, int y);
void DoubleClick(HWND hwnd, int x, int y);
void RightClick(HWND hwnd, int x, int y);
// The mouse wheel turned at the point by delta (120 a notch, positive away from the user).
void Wheel(HWND hwnd, int x, int y, int delta);
// A key press and release at the window (as if it had the focus).
void PressKey(HWND hwnd, UINT vk);
void TypeText(HWND hwnd, const std::string& text);
// The user picks an entry of a combo box (CBN_SELCHANGE follows).
void ChooseComboItem(HWND combo, int index);

class MessageSpy {
 public:
  struct Entry {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    UINT notify_code;  // the NMHDR code of a WM_NOTIFY, read while it was valid
  };
  MessageSpy();
  ~MessageSpy();
  MessageSpy(const MessageSpy&) = delete;
  MessageSpy& operator=(const MessageSpy&) = delete;
  const std::vector<Entry>& Entries() const { return entries_; }
  std::vector<Entry> Of(HWND hwnd, UINT msg) const;
  // The notification codes a window received with WM_NOTIFY, in order.
  std::vector<UINT> NotifyCodes(HWND hwnd) const;
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

// Timers run on this clock while it lives; Advance fires them in order.
class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  void Advance(std::uint64_t ms);
};

// Handles everything queued for the window thread (posted messages, tasks, paints) until
// nothing is left.
void ProcessEventsUntilIdle();
// Messages, sends and tasks queued for the window thread and not yet taken.
int QueuedForWindowThread();
// Handles events until done() answers true or the time-out passes; the answer of done().
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

class WindowPixels {
 public:
  WindowPixels();
  ~WindowPixels();
  WindowPixels(WindowPixels&&) noexcept;
  WindowPixels& operator=(WindowPixels&&) noexcept;
  int Width() const;
  int Height() const;
  COLORREF At(int x, int y) const;
  bool SavePng(const std::string& path) const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};
// The window as it shows now, its children included.
WindowPixels GrabWindow(HWND hwnd);
// What the screen shows of the window: the pixels its top-level window last put out, without
// painting anything anew (a part that was never repainted shows as it was).
WindowPixels ShownPixels(HWND hwnd);

// The drag image floating over the windows (CImageList::BeginDrag .. EndDrag).
struct ShownDragImage {
  bool visible;
  int x;  // the image's top-left corner on the screen
  int y;
  int width;
  int height;
};
std::optional<ShownDragImage> DragImage();

// Whether the window's top-level window is on the screen and holds the keyboard focus there, so
// that input from the window system reaches it.
bool ShownAndActive(HWND hwnd);

// The tip a window shows when the mouse rests on it; empty when none.
std::string ToolTipText(HWND hwnd);

// What GetSystemMetrics reports as the screen size; (0, 0) returns to the real one.
void SetScreenSize(int width, int height);

}  // namespace platform::ui::test
