#pragma once
// The streams a view made, so that closing can cancel what any of them waits on (an opening, a
// reconnection) wherever it is: in the view's tables, or with a worker not yet done with it.

#include <memory>
#include <mutex>
#include <vector>

namespace engine {
class CStreamChannel;
}

namespace center {

class StreamCancels {
 public:
  // Any thread. A stream added once CancelAll has run is cancelled at once.
  void Add(const std::shared_ptr<engine::CStreamChannel>& channel);
  // Any thread: every stream still alive gives up its waits on the network, for good.
  void CancelAll();

 private:
  std::mutex lock_;  // guards cancelled_ and channels_
  bool cancelled_ = false;
  std::vector<std::weak_ptr<engine::CStreamChannel>> channels_;
};

}  // namespace center
