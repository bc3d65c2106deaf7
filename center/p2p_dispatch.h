#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "engine/p2plib/p2p_receiver.h"

namespace center {

// Routes the bytes that the P2P library delivers on its own threads to the stream channel or the
// device session that owns the handle. The container keeps the table in step with its own
// tables; an entry taken for a delivery stays alive until that delivery has returned, so a
// channel or session closed meanwhile is not freed under the library's thread.
class P2PDispatchTable {
 public:
  static constexpr int kSlots = 64;
  // A device puts a head of this size before its replies on the session's connection.
  static constexpr int kDeviceHeadBytes = 36;

  enum class Route { kDropped, kChannel, kDevice };

  void SetChannel(int slot, std::shared_ptr<engine::P2PReceiver> channel);
  void SetDevice(int slot, std::shared_ptr<engine::P2PReceiver> device);
  void ClearAll();

  // The first channel with the handle gets all the bytes; otherwise the first session with it
  // gets them less the device's head (handle argument null). Nothing for a null handle, no
  // bytes, or a session's packet with nothing behind the head.
  Route Dispatch(void* handle, const void* data, int length) const;

 private:
  std::shared_ptr<engine::P2PReceiver> Find(
      const std::array<std::shared_ptr<engine::P2PReceiver>, kSlots>& table, void* handle) const;

  mutable std::mutex lock_;  // guards channels_ and devices_
  std::array<std::shared_ptr<engine::P2PReceiver>, kSlots> channels_;
  std::array<std::shared_ptr<engine::P2PReceiver>, kSlots> devices_;
};

}  // namespace center
