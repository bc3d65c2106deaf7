#pragma once
// Pointer and key input through the X server a test runs on (testing/harness/run-on-x-screen.sh),
// made by xdotool: the window system hands each event to the widget under the pointer or with
// the keyboard focus, as it does for a user. Each call returns once the server has the events;
// the test then waits for what they do.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace testing_support {

// Runs xdotool with `arguments`, its output to the file `output` where one is given; whether it
// succeeded.
bool Xdotool(const std::vector<std::string>& arguments, const std::filesystem::path& output = {});

// Presses the left button at `down`, moves to `up` with it held and lets go (screen points).
bool XPressAndRelease(CPoint down, CPoint up);
bool XClick(CPoint at);
// The left button pressed at a point, the pointer moved with it held, the button let go: each
// step on its own, so that a test can read the screen in between.
bool XPress(CPoint at);
bool XMoveTo(CPoint at);
bool XRelease(CPoint at);
bool XType(const std::string& text);
// Keys by their X names ("Down", "Home", "Page_Down"), pressed and let go one after another.
bool XKey(const std::string& keys);

// A point of a window's client area on the screen.
CPoint ScreenPoint(const CWnd& wnd, CPoint client);
// The middle of the characters [first, first + count) of what a picker shows, on the screen.
CPoint PickerField(CDateTimeCtrl& picker, std::size_t first, std::size_t count);

}  // namespace testing_support
