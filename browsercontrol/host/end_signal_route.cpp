/*
 * Routes SIGTERM and SIGINT to QCoreApplication::exit with the caller's code, read by reference
 * when the signal arrives.
 */
#include "browsercontrol/host/end_signal_route.h"

#include <QCoreApplication>

#include "platform/ui/end_signal.h"

namespace vantor_host {

EndSignalRoute::EndSignalRoute(const int& code) {
  platform::ui::OnEndSignal([&code] { QCoreApplication::exit(code); });
}

EndSignalRoute::~EndSignalRoute() { platform::ui::OnEndSignal(nullptr); }

}  // namespace vantor_host
