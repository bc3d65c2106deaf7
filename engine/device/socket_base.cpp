/*
 * Keeps a device's address, cut to its first 47 characters, and its command port.
 */
#include "engine/device/socket_base.h"

namespace engine {

CSocketBase::CSocketBase(std::string_view address, int port)
    : address_(address.substr(0, kMaxAddressChars)), port_(port) {}

}  // namespace engine
