#pragma once
// SIGTERM and SIGINT (a desktop logout, `kill`, Ctrl+C) end a window program the way closing its
// window does, so what it writes (recordings above all) is closed whole. The handler only
// writes to a pipe; the window thread, woken by the pipe, ends every nested loop of the window
// layer that runs (a dialog's, a message box's, a menu's) and runs the program's own close.

#include <functional>

namespace platform::ui {

// Window thread, once the GUI runs: from now on SIGTERM and SIGINT run `close` on the window
// thread, each time one arrives, instead of ending the process. An empty `close` gives both
// signals their default action again (a program whose close is under way ends at a second one).
void OnEndSignal(std::function<void()> close);

// Window thread: whether the program has been told to end. From then on no dialog, box or menu
// is shown (each returns at once as if dismissed), and a program never starts itself again.
bool ToldToEnd();

}  // namespace platform::ui
