/*
 * Wraps xdotool runs in pointer and key helpers, and turns widget positions into the screen points
 * those helpers take. Each helper builds one argument list and sends it as a single xdotool call,
 * so the press, move and release of XPressAndRelease reach the server in that order. PickerField
 * measures the picker's shown text to aim at one field of it.
 */
#include "testing/harness/x_input.h"

#include <chrono>
#include <vector>

#include "platform/shell/process.h"
#include "platform/ui/gdi.h"

namespace testing_support {
namespace {

// Where the first character of a picker's text starts, inside its frame and margin.
constexpr int kTextInset = 4;

}  // namespace

bool Xdotool(const std::vector<std::string>& arguments, const std::filesystem::path& output) {
  // True only when xdotool exits with status 0 within 20 seconds.
  return platform::shell::RunProgram(
             {.program = "xdotool", .arguments = arguments, .output_file = output},
             std::chrono::seconds(20)) == 0;
}

bool XPressAndRelease(CPoint down, CPoint up) {
  return Xdotool({"mousemove", std::to_string(down.x), std::to_string(down.y), "mousedown", "1",
                  "mousemove", std::to_string(up.x), std::to_string(up.y), "mouseup", "1"});
}

bool XClick(CPoint at) { return XPressAndRelease(at, at); }

bool XPress(CPoint at) {
  return Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown", "1"});
}

bool XMoveTo(CPoint at) { return Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}); }

bool XRelease(CPoint at) {
  return Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mouseup", "1"});
}

bool XType(const std::string& text) { return Xdotool({"type", "--delay", "30", text}); }

bool XKey(const std::string& keys) { return Xdotool({"key", "--delay", "30", keys}); }

CPoint ScreenPoint(const CWnd& wnd, CPoint client) {
  wnd.ClientToScreen(&client);
  return client;
}

CPoint PickerField(CDateTimeCtrl& picker, std::size_t first, std::size_t count) {
  const std::string text = picker.GetWindowText();
  CClientDC dc(&picker);
  const int before = dc.GetTextExtent(text.substr(0, first)).cx;
  const int width = dc.GetTextExtent(text.substr(first, count)).cx;
  CRect client;
  picker.GetClientRect(&client);
  // For example, with 30 pixels of text before the field, a field 20 pixels wide and a client area
  // 24 high, the client point is (44, 12) before ScreenPoint moves it onto the screen.
  return ScreenPoint(picker, CPoint(kTextInset + before + width / 2, client.Height() / 2));
}

}  // namespace testing_support
