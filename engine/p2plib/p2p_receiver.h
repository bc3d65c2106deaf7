#pragma once

namespace engine {

// A session or stream channel that receives bytes of a P2P handle on the library's threads.
class P2PReceiver {
 public:
  virtual ~P2PReceiver() = default;
  // The P2P handle whose data this object takes; null while it has none.
  virtual void* GetP2PHandle() const = 0;
  virtual void OnP2PData(void* handle, const void* data, int length) = 0;
};

}  // namespace engine
