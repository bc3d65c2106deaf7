#pragma once
// The control's two process-wide values: the address of the page that hosts it and the local
// IPv4 address a recorder is told when it asks who is connected.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

inline constexpr std::size_t kPageLocationSize = 260;

// The page's address in the ANSI code page, at most 259 bytes (cut on a character boundary).
// Window thread only: written once when the control's window is made, read by the connect dialog.
extern char g_PageLocation[kPageLocationSize];
void SetPageLocation(std::u16string_view location);
std::string PageLocation();

// Network byte order; 0 when unknown. Any thread.
extern std::atomic<std::uint32_t> g_LocalAddress;
// The first IPv4 address of an interface other than loopback; 0 when there is none.
std::uint32_t FindLocalAddress();

}  // namespace vantor
