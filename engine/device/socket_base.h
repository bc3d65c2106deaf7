#pragma once

#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace engine {

// A device's address and command port, and the command socket (closed while not connected).
class CSocketBase {
 public:
  static constexpr std::size_t kMaxAddressChars = 47;

  CSocketBase(std::string_view address, int port);
  virtual ~CSocketBase() = default;
  CSocketBase(const CSocketBase&) = delete;
  CSocketBase& operator=(const CSocketBase&) = delete;

  virtual const std::string& GetAddress() const { return address_; }
  virtual int GetPort() const { return port_; }

 protected:
  std::string address_;
  int port_ = 0;
  platform::net::Socket socket_;
};

}  // namespace engine
