/*
 * Holds weak references to streams under one lock. CancelAll cancels every living one, and any
 * stream added afterwards is cancelled at once.
 */
#include "center/stream_cancels.h"

#include <algorithm>

#include "engine/channel/stream_channel.h"

namespace center {

void StreamCancels::Add(const std::shared_ptr<engine::CStreamChannel>& channel) {
  std::lock_guard hold(lock_);
  if (cancelled_) {
    channel->Cancel();
    return;
  }
  // Expired entries are dropped on each add, so the list does not grow with closed streams.
  std::erase_if(channels_, [](const auto& c) { return c.expired(); });
  channels_.push_back(channel);
}

void StreamCancels::CancelAll() {
  std::lock_guard hold(lock_);
  cancelled_ = true;
  for (const auto& c : channels_) {
    if (const auto channel = c.lock()) channel->Cancel();
  }
  channels_.clear();
}

}  // namespace center
