#pragma once
// An offscreen window that reads the frame number off every picture the moment it is presented.
// A test then holds each drawn picture against what the device sent, in order and without gaps,
// however slowly the process runs: sampling the screen instead misses pictures that were
// overdrawn before the test looked, and misses more the slower the machine.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gfx/image_target.h"

namespace test_media {

class NumberedPictureTarget : public platform::gfx::ImagePresentTarget {
 public:
  using ImagePresentTarget::ImagePresentTarget;

  // The numbers of the pictures presented inside `pane` so far, in the order they were
  // presented; presents without a readable number (erasing, a black picture) are left out.
  std::vector<int> Numbers(const platform::gfx::Rect& pane) const;

  // Waits until `done` holds for the numbers presented inside `pane`, and returns the numbers
  // it held for; when `timeout` passes first, the numbers presented until then.
  std::vector<int> WatchNumbers(const platform::gfx::Rect& pane,
                                const std::function<bool(const std::vector<int>&)>& done,
                                std::chrono::milliseconds timeout);

  // Forgets everything presented so far.
  void Clear();

 protected:
  // Runs on the drawing thread while it still holds its pane, so the pixels read are the
  // picture it presented.
  void Changed(const platform::gfx::Rect& area) override;

 private:
  struct Drawn {
    platform::gfx::Rect area;
    std::optional<int> number;
  };
  std::vector<int> NumbersLocked(const platform::gfx::Rect& pane) const;

  mutable std::mutex drawn_mutex_;  // guards drawn_
  std::condition_variable drawn_changed_;
  std::vector<Drawn> drawn_;
};

}  // namespace test_media
