/*
 * Each present reaches Changed, which reads the frame number off the presented area, appends it to
 * the log under the mutex and then wakes any waiters. Numbers and WatchNumbers filter that log by
 * pane under the same mutex, and Clear empties it.
 */
#include "testing/media/drawn_numbers.h"

#include "testing/media/frame_pattern.h"

namespace test_media {

namespace {

// Only an area lying wholly within the pane counts; one that straddles the pane's edge is left
// out.
bool Inside(const platform::gfx::Rect& area, const platform::gfx::Rect& pane) {
  return area.left >= pane.left && area.top >= pane.top && area.right <= pane.right &&
         area.bottom <= pane.bottom;
}

}  // namespace

void NumberedPictureTarget::Changed(const platform::gfx::Rect& area) {
  const QImage part = Snapshot(area).convertToFormat(QImage::Format_RGB32);
  std::optional<int> number;
  if (!part.isNull()) {
    number = ReadFrameNumberRgb(part.constBits(), part.width(), part.height(),
                                part.bytesPerLine(), 4);
  }
  {
    std::lock_guard lock(drawn_mutex_);
    // A present with no readable number is logged too, with an empty number; only the readers drop
    // it.
    drawn_.push_back({area, number});
  }
  drawn_changed_.notify_all();
}

std::vector<int> NumberedPictureTarget::NumbersLocked(const platform::gfx::Rect& pane) const {
  std::vector<int> numbers;
  for (const Drawn& d : drawn_) {
    if (d.number && Inside(d.area, pane)) numbers.push_back(*d.number);
  }
  return numbers;
}

std::vector<int> NumberedPictureTarget::Numbers(const platform::gfx::Rect& pane) const {
  std::lock_guard lock(drawn_mutex_);
  return NumbersLocked(pane);
}

std::vector<int> NumberedPictureTarget::WatchNumbers(
    const platform::gfx::Rect& pane, const std::function<bool(const std::vector<int>&)>& done,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(drawn_mutex_);
  std::vector<int> numbers;
  // The predicate runs before any wait and once more at the timeout, so numbers always holds the
  // latest filtered list.
  drawn_changed_.wait_for(lock, timeout, [&] {
    numbers = NumbersLocked(pane);
    return done(numbers);
  });
  return numbers;
}

void NumberedPictureTarget::Clear() {
  std::lock_guard lock(drawn_mutex_);
  drawn_.clear();
}

}  // namespace test_media
