/*
 * Holds the control's shared state: the page location as a fixed-size, zero-filled GBK buffer, the
 * local IPv4 address, and a screen index that starts at -1.
 */
#include "browsercontrol/vantor_globals.h"

#include <cstring>

#include "platform/com/com_types.h"
#include "platform/net/address.h"
#include "platform/win/gbk.h"

namespace vantor {

char g_PageLocation[kPageLocationSize] = {};
std::atomic<std::uint32_t> g_LocalAddress{0};
std::atomic<int> g_ListenScreen{-1};

void SetPageLocation(std::u16string_view location) {
  // The text is cut to leave room for a terminator. The buffer is zeroed first, so a shorter
  // location leaves no bytes of the previous one.
  const std::string ansi = platform::win::Utf8ToGbkCut(platform::com::Utf16ToUtf8(location),
                                                       kPageLocationSize - 1);
  std::memset(g_PageLocation, 0, sizeof g_PageLocation);
  std::memcpy(g_PageLocation, ansi.data(), ansi.size());
}

std::string PageLocation() { return platform::win::GbkToUtf8(g_PageLocation); }

std::uint32_t FindLocalAddress() {
  // The interfaces, not a lookup of the host name: that gives 127.0.1.1 on many systems.
  for (const auto& local : platform::net::LocalIPv4Addresses()) {
    // The first non-loopback address wins; the function returns 0 when there is none.
    if (!local.loopback) return local.address.s_addr;
  }
  return 0;
}

}  // namespace vantor
