/*
 * Holds the script behind the test hooks. Tests queue answers for message boxes, modal dialogs,
 * file, folder and print dialogs and popup menus through the Answer, Drive and Choose functions,
 * and the window layer's detail::Script* entry points take them first in, first out while
 * recording what was asked. While no UiTestScope is alive, every Script* function returns false
 * and leaves the caller to do its own handling. The scope's constructor resets and activates the
 * state, and its destructor tears down windows, the virtual clock, the screen override, capture,
 * dragging and the cursor before resetting it again. The remaining functions synthesize input at
 * client coordinates, spy on deliveries, drive the event loop and read back window pixels.
 */
#include "platform/ui/test_hooks.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <QThread>
#include <deque>
#include <map>

#include "platform/ui/app.h"
#include "platform/ui/gdi.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/script.h"
#include "platform/ui/menu.h"
#include "platform/ui/timers.h"
#include "platform/ui/wnd.h"

namespace platform::ui {
namespace detail {
// An empty QSize clears the override; both SetScreenSize and the scope's destructor rely on that.
void SetScreenSizeOverride(QSize size);
}  // namespace detail

namespace {

// The script of the running test; window thread only.
struct ScriptState {
  // True only between UiTestScope construction and destruction; every Script* function checks it
  // first and returns false while it is off.
  bool active = false;
  // Taken from the front; once it is empty, a box gets DismissedBoxAnswer(type) instead.
  std::deque<int> box_answers;
  std::vector<test::AskedMessageBox> boxes;
  // One queue per dialog template id; AnswerModal and DriveModal append to the same queue, so
  // their calls for one id are used in the order they were made.
  std::map<UINT, std::deque<detail::ModalScript>> modal_scripts;
  std::vector<test::AskedModal> modals;
  // Template ids in the order NoteModalLeftOpen reported them, duplicates kept.
  std::vector<UINT> left_open;
  // A queued nullopt gives the caller the same empty answer as an exhausted queue.
  std::deque<std::optional<std::string>> file_answers;
  std::vector<test::AskedFileDialog> files;
  std::deque<std::optional<std::string>> folder_answers;
  // Folder and print dialogs are only counted; their arguments are not kept.
  int folders_shown = 0;
  std::deque<std::pair<bool, std::string>> print_answers;
  int prints_shown = 0;
  // A queued 0 behaves like an empty queue: the menu reports 0.
  std::deque<UINT> menu_choices;
  std::vector<test::ShownMenu> menus;
};

// A function-local static is built on first use; scopes replace its contents with a fresh
// ScriptState instead of destroying it.
ScriptState& State() {
  static ScriptState state;
  return state;
}

// Flattens the menu depth-first, each item followed at once by its popup's items one level deeper:
// A (popup of B, C) then D gives A0, B1, C1, D0.
void Snapshot(const CMenu& menu, int depth, std::vector<test::ShownMenuItem>& out) {
  for (const CMenu::Item& item : menu.Items()) {
    // enabled is true only when neither MF_GRAYED nor MF_DISABLED is set.
    out.push_back(test::ShownMenuItem{item.id, item.text, (item.flags & MF_CHECKED) != 0,
                                      (item.flags & (MF_GRAYED | MF_DISABLED)) == 0,
                                      (item.flags & MF_SEPARATOR) != 0, depth});
    if (item.popup != nullptr) Snapshot(*item.popup, depth + 1, out);
  }
}

}  // namespace

namespace detail {

bool ScriptedMode() { return State().active; }

// Chooses the answer, then records the box with the answer actually given, whether scripted or the
// dismissal default.
bool ScriptMessageBox(const std::string& text, const std::string& caption, UINT type,
                      std::vector<std::string> buttons, int* answer) {
  ScriptState& s = State();
  if (!s.active) return false;
  if (!s.box_answers.empty()) {
    *answer = s.box_answers.front();
    s.box_answers.pop_front();
  } else {
    *answer = detail::DismissedBoxAnswer(type);
  }
  // buttons was taken by value, so it can be moved into the record.
  s.boxes.push_back(test::AskedMessageBox{text, caption, type, *answer, std::move(buttons)});
  return true;
}

// The menu is snapshotted before the choice, so the record shows the items as they were when it
// popped up, even if the caller changes the menu afterwards.
bool ScriptPopupMenu(const CMenu& menu, int x, int y, UINT* chosen) {
  ScriptState& s = State();
  if (!s.active) return false;
  test::ShownMenu shown{x, y, {}};
  Snapshot(menu, 0, shown.items);
  s.menus.push_back(std::move(shown));
  *chosen = 0;
  // With no queued choice the result stays 0, which is a dismissed menu.
  if (!s.menu_choices.empty()) {
    *chosen = s.menu_choices.front();
    s.menu_choices.pop_front();
  }
  return true;
}

// The dialog's arguments are recorded even when no answer is queued.
bool ScriptFileDialog(bool open, const std::string& defaultExt, const std::string& fileName,
                      const std::string& filter, DWORD flags, std::optional<std::string>* answer) {
  ScriptState& s = State();
  if (!s.active) return false;
  s.files.push_back(test::AskedFileDialog{open, defaultExt, fileName, filter, flags});
  // Reset first, so a caller that reuses the optional does not keep an earlier path when the queue
  // is empty.
  answer->reset();
  if (!s.file_answers.empty()) {
    *answer = s.file_answers.front();
    s.file_answers.pop_front();
  }
  return true;
}

// The string argument is ignored; only the count changes.
bool ScriptFolderDialog(const std::string&, std::optional<std::string>* answer) {
  ScriptState& s = State();
  if (!s.active) return false;
  ++s.folders_shown;
  answer->reset();
  if (!s.folder_answers.empty()) {
    *answer = s.folder_answers.front();
    s.folder_answers.pop_front();
  }
  return true;
}

// *ok defaults to false and *pdfPath is left untouched; a queued answer sets both.
bool ScriptPrintDialog(bool* ok, std::string* pdfPath) {
  ScriptState& s = State();
  if (!s.active) return false;
  ++s.prints_shown;
  *ok = false;
  if (!s.print_answers.empty()) {
    *ok = s.print_answers.front().first;
    *pdfPath = s.print_answers.front().second;
    s.print_answers.pop_front();
  }
  return true;
}

// An unscripted dialog is recorded with scripted=false and ends with IDCANCEL. A scripted one
// moves its front script out, so each queued driver runs at most once.
bool ScriptModal(UINT templateId, const std::string& caption, ModalScript* script) {
  ScriptState& s = State();
  if (!s.active) return false;
  auto it = s.modal_scripts.find(templateId);
  // An id whose scripts were all used takes the same path as an id that was never scripted.
  if (it == s.modal_scripts.end() || it->second.empty()) {
    s.modals.push_back(test::AskedModal{templateId, caption, false});
    script->result = IDCANCEL;
    return true;
  }
  *script = std::move(it->second.front());
  it->second.pop_front();
  s.modals.push_back(test::AskedModal{templateId, caption, true});
  return true;
}

void NoteModalLeftOpen(UINT templateId) { State().left_open.push_back(templateId); }

}  // namespace detail

namespace test {

// Separators are skipped even when their id matches. The first match in snapshot order wins,
// nested popup items included.
const ShownMenuItem* ShownMenu::Find(UINT id) const {
  for (const ShownMenuItem& item : items) {
    if (!item.separator && item.id == id) return &item;
  }
  return nullptr;
}

// Offscreen is chosen only when the variable is unset or empty, and before EnsureGui, because Qt
// picks its platform when the application object is created.
UiTestScope::UiTestScope() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  EnsureGui();
  // A fresh state keeps answers and records from an earlier scope out of this test.
  State() = ScriptState{};
  State().active = true;
}

UiTestScope::~UiTestScope() {
  // Only top-level windows are destroyed here; child windows go with them.
  for (HWND hwnd : detail::LiveWindows()) {
    CWnd* wnd = detail::LookupWindow(hwnd);
    if (wnd != nullptr && (wnd->GetStyle() & WS_CHILD) == 0) wnd->DestroyWindow();
  }
  // Lets messages and deferred deletions caused by the destruction run while the clock and
  // overrides are still in place.
  ProcessEventsUntilIdle();
  detail::UseVirtualClock(false);
  detail::SetScreenSizeOverride(QSize());
  ::ReleaseCapture();
  CImageList::EndDrag();
  ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
  // Cleared only now, so a dialog that comes up while windows are destroyed above is still
  // answered by script.
  State() = ScriptState{};
  detail::ForgetToldToEnd();
}

void AnswerMessageBox(int answer) { State().box_answers.push_back(answer); }
const std::vector<AskedMessageBox>& MessageBoxes() { return State().boxes; }

void AnswerModal(UINT templateId, int result) {
  detail::ModalScript script;
  script.result = result;
  State().modal_scripts[templateId].push_back(std::move(script));
}

void DriveModal(UINT templateId, std::function<void(CDialog&)> driver) {
  detail::ModalScript script;
  script.driver = std::move(driver);
  State().modal_scripts[templateId].push_back(std::move(script));
}

const std::vector<AskedModal>& Modals() { return State().modals; }
const std::vector<UINT>& ModalsLeftOpen() { return State().left_open; }
void AnswerFileDialog(std::optional<std::string> path) { State().file_answers.push_back(std::move(path)); }
const std::vector<AskedFileDialog>& FileDialogs() { return State().files; }
void AnswerFolderDialog(std::optional<std::string> folder) { State().folder_answers.push_back(std::move(folder)); }
int FolderDialogsShown() { return State().folders_shown; }
void AnswerPrintDialog(bool ok, std::string pdfPath) { State().print_answers.emplace_back(ok, std::move(pdfPath)); }
int PrintDialogsShown() { return State().prints_shown; }
void ChoosePopupItem(UINT id) { State().menu_choices.push_back(id); }
const std::vector<ShownMenu>& PopupMenus() { return State().menus; }

namespace {

// Maps client coordinates through the window's widget; an unknown handle gives a point far to the
// top-left, away from the test's windows.
QPoint Global(HWND hwnd, int x, int y) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return QPoint(-100000, -100000);
  return detail::WndAccess::Widget(*wnd)->mapToGlobal(QPoint(x, y));
}

Qt::MouseButtons Buttons(UINT keys) {
  Qt::MouseButtons buttons;
  if (keys & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (keys & MK_RBUTTON) buttons |= Qt::RightButton;
  if (keys & MK_MBUTTON) buttons |= Qt::MiddleButton;
  return buttons;
}

// The right- and middle-button messages follow the left-button ones at fixed offsets
// (WM_LBUTTONDOWN + 3 is WM_RBUTTONDOWN, + 6 is WM_MBUTTONDOWN); any other value, MK_LBUTTON
// included, gives 0.
UINT Offset(UINT button) { return button == MK_RBUTTON ? 3 : button == MK_MBUTTON ? 6 : 0; }

// Returns the Qt key and the text the key types; keys such as the arrows or Home type no text.
std::pair<int, QString> QtKey(UINT vk) {
  switch (vk) {
    case VK_RETURN: return {Qt::Key_Return, "\r"};
    case VK_ESCAPE: return {Qt::Key_Escape, QString(QChar(0x1B))};
    case VK_TAB: return {Qt::Key_Tab, "\t"};
    case VK_BACK: return {Qt::Key_Backspace, QString(QChar(0x08))};
    case VK_SPACE: return {Qt::Key_Space, " "};
    case VK_LEFT: return {Qt::Key_Left, {}};
    case VK_RIGHT: return {Qt::Key_Right, {}};
    case VK_UP: return {Qt::Key_Up, {}};
    case VK_DOWN: return {Qt::Key_Down, {}};
    case VK_HOME: return {Qt::Key_Home, {}};
    case VK_END: return {Qt::Key_End, {}};
    case VK_DELETE: return {Qt::Key_Delete, {}};
    case VK_PRIOR: return {Qt::Key_PageUp, {}};
    case VK_NEXT: return {Qt::Key_PageDown, {}};
    case VK_MULTIPLY: return {Qt::Key_Asterisk, "*"};
    case VK_ADD: return {Qt::Key_Plus, "+"};
    case VK_SUBTRACT: return {Qt::Key_Minus, "-"};
    default: break;
  }
  // F1 to F24 map by offset: VK_F1 + 4 gives Qt::Key_F5.
  if (vk >= VK_F1 && vk < VK_F1 + 24) return {Qt::Key_F1 + static_cast<int>(vk - VK_F1), {}};
  // Digits and capital letters share their codes with Qt's keys, and letters type lower case: 'A'
  // (65) types 'a' (97).
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    return {static_cast<int>(vk), QString(QChar(static_cast<char16_t>(vk >= 'A' ? vk + 32 : vk)))};
  }
  // Any other key passes its number through as the Qt key, with no text.
  return {static_cast<int>(vk), {}};
}

}  // namespace

void MouseDown(HWND hwnd, int x, int y, UINT button) {
  // The pressed button is reported as held, and the message id is shifted for that button.
  detail::RouteMouse(WM_LBUTTONDOWN + Offset(button), Global(hwnd, x, y), Buttons(button), Qt::NoModifier);
}

void MouseUp(HWND hwnd, int x, int y, UINT button) {
  // No buttons are held after a release.
  detail::RouteMouse(WM_LBUTTONUP + Offset(button), Global(hwnd, x, y), Qt::NoButton, Qt::NoModifier);
}

void MouseMove(HWND hwnd, int x, int y, UINT buttonsHeld) {
  detail::RouteMouse(WM_MOUSEMOVE, Global(hwnd, x, y), Buttons(buttonsHeld), Qt::NoModifier);
}

void Click(HWND hwnd, int x, int y) {
  const QPoint g = Global(hwnd, x, y);
  detail::RouteMouse(WM_LBUTTONDOWN, g, Qt::LeftButton, Qt::NoModifier);
  detail::RouteMouse(WM_LBUTTONUP, g, Qt::NoButton, Qt::NoModifier);
}

// Down, up, double-click, up is how the window system reports a double click: the second press
// arrives as WM_LBUTTONDBLCLK.
void DoubleClick(HWND hwnd, int x, int y) {
  const QPoint g = Global(hwnd, x, y);
  detail::RouteMouse(WM_LBUTTONDOWN, g, Qt::LeftButton, Qt::NoModifier);
  detail::RouteMouse(WM_LBUTTONUP, g, Qt::NoButton, Qt::NoModifier);
  detail::RouteMouse(WM_LBUTTONDBLCLK, g, Qt::LeftButton, Qt::NoModifier);
  detail::RouteMouse(WM_LBUTTONUP, g, Qt::NoButton, Qt::NoModifier);
}

void RightClick(HWND hwnd, int x, int y) {
  const QPoint g = Global(hwnd, x, y);
  detail::RouteMouse(WM_RBUTTONDOWN, g, Qt::RightButton, Qt::NoModifier);
  detail::RouteMouse(WM_RBUTTONUP, g, Qt::NoButton, Qt::NoModifier);
}

// Moves the pointer to the point first, so the wheel turns with the pointer already there.
void Wheel(HWND hwnd, int x, int y, int delta) {
  const QPoint g = Global(hwnd, x, y);
  detail::RouteMouse(WM_MOUSEMOVE, g, Qt::NoButton, Qt::NoModifier);
  detail::RouteWheel(g, delta, Qt::NoButton, Qt::NoModifier);
}

void PressKey(HWND hwnd, UINT vk) {
  CWnd* target = CWnd::FromHandle(hwnd);
  if (target == nullptr) return;
  const auto [key, text] = QtKey(vk);
  // The numeric keypad range gets Qt::KeypadModifier, which makes VK_ADD, VK_SUBTRACT and
  // VK_MULTIPLY arrive as keypad keys.
  const Qt::KeyboardModifiers mods = vk >= VK_NUMPAD0 && vk <= VK_DIVIDE ? Qt::KeypadModifier : Qt::NoModifier;
  QKeyEvent down(QEvent::KeyPress, key, mods, text);
  detail::RouteKey(target, down);
  // Looked up again because handling the press can destroy the window; in that case no release is
  // sent.
  if ((target = CWnd::FromHandle(hwnd)) == nullptr) return;
  QKeyEvent up(QEvent::KeyRelease, key, mods, text);
  detail::RouteKey(target, up);
}

// Sends one key press per character and no releases; the window is looked up before each one, and
// typing stops once it is gone.
void TypeText(HWND hwnd, const std::string& text) {
  for (const QChar ch : QString::fromStdString(text)) {
    CWnd* target = CWnd::FromHandle(hwnd);
    if (target == nullptr) return;
    // ASCII letters and digits use their upper-case code as the key, as QtKey does; any other
    // character travels as text only, with key 0.
    const int key = ch.isLetterOrNumber() && ch.unicode() < 0x80 ? ch.toUpper().unicode() : 0;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    detail::RouteKey(target, down);
  }
}

// Does nothing for a negative or too large index, or for a window that is not a QComboBox;
// otherwise it sets the index and emits activated, the signal a user's pick raises.
void ChooseComboItem(HWND combo, int index) {
  CWnd* wnd = CWnd::FromHandle(combo);
  auto* box = wnd != nullptr ? qobject_cast<QComboBox*>(detail::WndAccess::Widget(*wnd)) : nullptr;
  if (box == nullptr || index < 0 || index >= box->count()) return;
  box->setCurrentIndex(index);
  emit box->activated(index);
}

MessageSpy::MessageSpy() {
  // The NMHDR code is read inside the callback, while lParam still points to a live header; the
  // stored lParam is not read again.
  detail::SetDeliveryObserver([this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const UINT code = msg == WM_NOTIFY && lParam != 0 ? reinterpret_cast<const NMHDR*>(lParam)->code : 0;
    entries_.push_back(Entry{hwnd, msg, wParam, lParam, code});
  });
}

MessageSpy::~MessageSpy() { detail::SetDeliveryObserver(nullptr); }

std::vector<MessageSpy::Entry> MessageSpy::Of(HWND hwnd, UINT msg) const {
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    if (e.hwnd == hwnd && e.msg == msg) out.push_back(e);
  }
  return out;
}

std::vector<UINT> MessageSpy::NotifyCodes(HWND hwnd) const {
  std::vector<UINT> out;
  for (const Entry& e : entries_) {
    if (e.hwnd == hwnd && e.msg == WM_NOTIFY) out.push_back(e.notify_code);
  }
  return out;
}

VirtualClock::VirtualClock() { detail::UseVirtualClock(true); }
VirtualClock::~VirtualClock() { detail::UseVirtualClock(false); }
void VirtualClock::Advance(std::uint64_t ms) { detail::AdvanceVirtualClock(ms); }

int QueuedForWindowThread() { return detail::PendingPosted(); }

// Ends after three passes in a row with nothing posted, or after 200 passes, so a window that
// keeps posting cannot hang the test. DeferredDelete events are sent explicitly because
// processEvents does not deliver them.
void ProcessEventsUntilIdle() {
  int quiet = 0;
  for (int i = 0; i < 200 && quiet < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Any pending item resets the count, so quiet reaches 3 only through three empty passes in a
    // row.
    quiet = detail::PendingPosted() == 0 ? quiet + 1 : 0;
  }
}

// done() is checked before the first wait, so a condition already true returns at once; each wait
// blocks for at most 10 ms, so the time-out can be overrun by about that much.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

struct WindowPixels::Impl {
  QImage image;
};

WindowPixels::WindowPixels() : impl(std::make_unique<Impl>()) {}
WindowPixels::~WindowPixels() = default;
WindowPixels::WindowPixels(WindowPixels&&) noexcept = default;
WindowPixels& WindowPixels::operator=(WindowPixels&&) noexcept = default;
int WindowPixels::Width() const { return impl->image.width(); }
int WindowPixels::Height() const { return impl->image.height(); }

COLORREF WindowPixels::At(int x, int y) const {
  // Outside the image, an empty image included, the answer is 0xFFFFFFFF, which no RGB COLORREF
  // can equal because its top byte is set.
  if (!impl->image.valid(x, y)) return 0xFFFFFFFF;
  return detail::FromQColor(QColor(impl->image.pixel(x, y)));
}

bool WindowPixels::SavePng(const std::string& path) const {
  return impl->image.save(QString::fromStdString(path), "PNG");
}

// An unknown handle gives an empty 0 by 0 image. grab renders the widget afresh with its children,
// and RGB32 makes pixel() values comparable whatever the source format.
WindowPixels GrabWindow(HWND hwnd) {
  WindowPixels pixels;
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return pixels;
  QWidget* widget = detail::WndAccess::Widget(*wnd);
  pixels.impl->image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return pixels;
}

// Reads what the screen holds for the top-level window instead of rendering; the widget's offset
// inside that window selects its part. No screen or no native window gives an empty image.
WindowPixels ShownPixels(HWND hwnd) {
  WindowPixels pixels;
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return pixels;
  QWidget* widget = detail::WndAccess::Widget(*wnd);
  QWidget* top = widget->window();
  QScreen* screen = top->screen();
  if (screen == nullptr || top->windowHandle() == nullptr) return pixels;
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  pixels.impl->image = screen->grabWindow(top->winId(), at.x(), at.y(), widget->width(),
                                          widget->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  return pixels;
}

bool ShownAndActive(HWND hwnd) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return false;
  QWidget* top = detail::WndAccess::Widget(*wnd)->window();
  // All three must hold: a native window, exposed, and active.
  return top->windowHandle() != nullptr && top->windowHandle()->isExposed() && top->isActiveWindow();
}

std::string ToolTipText(HWND hwnd) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  return wnd != nullptr ? detail::WndAccess::Widget(*wnd)->toolTip().toStdString() : std::string();
}

// A zero or negative dimension clears the override.
void SetScreenSize(int width, int height) {
  detail::SetScreenSizeOverride(width > 0 && height > 0 ? QSize(width, height) : QSize());
}

}  // namespace test
}  // namespace platform::ui
