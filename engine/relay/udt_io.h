#pragma once

#include <netinet/in.h>
#include <udt/udt.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace engine::relay {

// Starts the UDT library once for the process; it is cleaned up when the process ends.
void EnsureUdtStarted();
// A UDT stream socket with the segment size and both time-outs set; UDT::INVALID_SOCK on failure.
UDTSOCKET OpenUdtSocket(int segment_size, int timeout_ms);
// Connects through the outbound policy: an address the policy refuses is never tried.
bool ConnectUdt(UDTSOCKET socket, const sockaddr_in& to);
// Closes and forgets the socket; errors are of no interest by then.
void CloseUdt(UDTSOCKET* socket);

// Whole-buffer transfers: true when every byte went or came. A failure prints the UDT error.
bool UdtSendAll(UDTSOCKET socket, const void* data, std::size_t size);
bool UdtRecvAll(UDTSOCKET socket, void* data, std::size_t size);
// As above within `timeout` for the whole read, waiting in short slices that each look at
// `cancelled`: once it is set the read gives up within a slice (the socket's own receive time-out
// is left at a slice).
bool UdtRecvAll(UDTSOCKET socket, void* data, std::size_t size, std::chrono::milliseconds timeout,
                const std::atomic<bool>& cancelled);

}  // namespace engine::relay
