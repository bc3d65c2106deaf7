/*
 * Builds a loopback port whose connects never finish their handshake, and reads the kernel's IPv4
 * TCP table to tell whether such a connect is still waiting.
 */
#include "testing/harness/unanswered_port.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/net/tcp.h"

namespace testing_support {

// port_ is declared before listener_, so its zero initializer runs first and the port ListenTcp
// writes into it is kept.
UnansweredTcpPort::UnansweredTcpPort()
    : listener_(platform::net::ListenTcp(in_addr{htonl(INADDR_LOOPBACK)}, 0, &port_, 0)) {
  if (!listener_.valid()) return;
  platform::net::ConnectResult filler =
      platform::net::ConnectTcp("127.0.0.1", port_, std::chrono::seconds(2));
  if (filler.error == platform::net::ConnectError::kNone) filler_ = std::move(filler.socket);
}

bool ConnectPendingTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "02") return true;
  }
  return false;
}

}  // namespace testing_support
