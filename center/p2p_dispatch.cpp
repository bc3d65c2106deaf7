/*
 * Keeps two fixed slot tables of P2P receivers, one for stream channels and one for device
 * sessions, and routes each delivered packet to the first receiver whose handle matches. The
 * setters and ClearAll write under the mutex. Find copies the matching shared_ptr out under that
 * mutex, so Dispatch calls the receiver with the lock released and with its own reference keeping
 * the receiver alive.
 */
#include "center/p2p_dispatch.h"

namespace center {

void P2PDispatchTable::SetChannel(int slot, std::shared_ptr<engine::P2PReceiver> channel) {
  // An out-of-range slot is ignored without any report.
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard lock(lock_);
  channels_[static_cast<std::size_t>(slot)] = std::move(channel);
}

void P2PDispatchTable::SetDevice(int slot, std::shared_ptr<engine::P2PReceiver> device) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard lock(lock_);
  devices_[static_cast<std::size_t>(slot)] = std::move(device);
}

void P2PDispatchTable::ClearAll() {
  std::lock_guard lock(lock_);
  channels_.fill(nullptr);
  devices_.fill(nullptr);
}

std::shared_ptr<engine::P2PReceiver> P2PDispatchTable::Find(
    const std::array<std::shared_ptr<engine::P2PReceiver>, kSlots>& table, void* handle) const {
  std::lock_guard lock(lock_);
  for (const auto& entry : table) {
    if (entry && entry->GetP2PHandle() == handle) return entry;
  }
  return nullptr;
}

P2PDispatchTable::Route P2PDispatchTable::Dispatch(void* handle, const void* data,
                                                   int length) const {
  if (handle == nullptr || data == nullptr || length <= 0) return Route::kDropped;
  if (const auto channel = Find(channels_, handle)) {
    channel->OnP2PData(handle, data, length);
    return Route::kChannel;
  }
  // This is checked only after the channel lookup, because channels take packets of any positive
  // length. A session packet of 36 bytes or fewer has no payload; for example, a length of 100
  // reaches the session as 64 bytes starting at offset 36.
  if (length <= kDeviceHeadBytes) return Route::kDropped;
  if (const auto device = Find(devices_, handle)) {
    device->OnP2PData(nullptr, static_cast<const char*>(data) + kDeviceHeadBytes,
                      length - kDeviceHeadBytes);
    return Route::kDevice;
  }
  return Route::kDropped;
}

}  // namespace center
