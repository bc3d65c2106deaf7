#pragma once
// The host told to end (a logout, `kill`, Ctrl+C) ends its window loop as when its window is
// closed: the host then closes the control, and the control's recordings with it, instead of the
// process ending at once.

namespace vantor_host {

// Window thread, once the GUI runs. While it lives, SIGTERM and SIGINT end the window loop with
// the value `code` holds then; afterwards both have their default action again.
class EndSignalRoute {
 public:
  explicit EndSignalRoute(const int& code);
  ~EndSignalRoute();
  EndSignalRoute(const EndSignalRoute&) = delete;
  EndSignalRoute& operator=(const EndSignalRoute&) = delete;
};

}  // namespace vantor_host
