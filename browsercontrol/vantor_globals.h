#pragma once
// The control's process-wide values: the address of the page that hosts it, the local IPv4
// address a recorder is told when it asks who is connected, and the listened screen.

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

// The screen whose sound plays, -1 for none. Written on the window thread (it follows its screen
// through swaps and is cleared when that screen stops); read by every stream thread.
extern std::atomic<int> g_ListenScreen;

}  // namespace vantor
