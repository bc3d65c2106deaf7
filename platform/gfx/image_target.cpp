#include "platform/gfx/image_target.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <shared_mutex>

#include <QPainter>
#include <QRegion>

namespace platform::gfx {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

Rect FromQRect(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

}  // namespace

ImagePresentTarget::ImagePresentTarget(Size client, Size screen)
    : image_(std::max(client.width, 0), std::max(client.height, 0), QImage::Format_RGB32),
      screen_(screen) {
  image_.fill(Qt::black);
  TakePixels();
}

void ImagePresentTarget::TakePixels() {
  bits_ = image_.bits();
  pitch_ = static_cast<int>(image_.bytesPerLine());
}

Size ImagePresentTarget::ClientSize() const {
  std::shared_lock lock(pixels_lock_);
  return {image_.width(), image_.height()};
}

Size ImagePresentTarget::ScreenSize() const {
  std::lock_guard lock(screen_mutex_);
  return screen_;
}

void ImagePresentTarget::Present(const Surface& back_buffer, const Rect& dest) {
  if (back_buffer.format() != Format::kX8R8G8B8 || dest.IsEmpty()) return;
  ++presents_;
  QRect changed;
  if (dest.Width() == back_buffer.Width() && dest.Height() == back_buffer.Height()) {
    // Same size, as every pane's present is: a plain copy of the visible rows, straight from
    // the back buffer's memory, beside the other panes' copies.
    std::shared_lock lock(pixels_lock_);
    changed = ToQRect(dest).intersected(image_.rect());
    if (changed.isEmpty()) return;
    const int slot = BeginWrite(dest);
    const int bytes = changed.width() * 4;
    for (int y = changed.top(); y <= changed.bottom(); ++y) {
      std::memcpy(bits_ + static_cast<std::ptrdiff_t>(y) * pitch_ + changed.left() * 4,
                  back_buffer.Bits() +
                      static_cast<std::ptrdiff_t>(y - dest.top) * back_buffer.Pitch() +
                      (changed.left() - dest.left) * 4,
                  bytes);
    }
    EndWrite(slot);
  } else {
    std::unique_lock lock(pixels_lock_);
    changed = ToQRect(dest).intersected(image_.rect());
    if (changed.isEmpty()) return;
    {
      QPainter painter(&image_);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(ToQRect(dest), back_buffer.Image());
    }
    TakePixels();
  }
  Changed(FromQRect(changed));
}

bool ImagePresentTarget::PresentInPlace(const Rect& dest, InPlaceDraw& draw) {
  if (dest.IsEmpty()) return false;
  bool drawn = false;
  {
    std::shared_lock lock(pixels_lock_);
    if (!image_.rect().contains(ToQRect(dest))) return false;
    const int slot = BeginWrite(dest);
    drawn = draw.Draw(bits_ + static_cast<std::ptrdiff_t>(dest.top) * pitch_ +
                          static_cast<std::ptrdiff_t>(dest.left) * 4,
                      pitch_, RepaintedElsewhere());
    EndWrite(slot);
  }
  if (drawn) {
    ++presents_;
    Changed(dest);
  }
  return true;
}

void ImagePresentTarget::Erase(const Rect& area, Color colour) {
  QRect changed;
  {
    std::unique_lock lock(pixels_lock_);
    changed = ToQRect(area).intersected(image_.rect());
    if (changed.isEmpty()) return;
    {
      QPainter painter(&image_);
      painter.fillRect(changed, QColor::fromRgb(colour));
    }
    TakePixels();
  }
  Changed(FromQRect(changed));
}

void ImagePresentTarget::Resize(Size client) {
  {
    std::unique_lock lock(pixels_lock_);
    if (client.width == image_.width() && client.height == image_.height()) return;
    QImage resized(std::max(client.width, 0), std::max(client.height, 0), QImage::Format_RGB32);
    resized.fill(Qt::black);
    QPainter painter(&resized);
    painter.drawImage(0, 0, image_);
    painter.end();
    image_ = std::move(resized);
    TakePixels();
  }
  Changed({0, 0, client.width, client.height});
}

void ImagePresentTarget::SetScreenSize(Size screen) {
  std::lock_guard lock(screen_mutex_);
  screen_ = screen;
}

QImage ImagePresentTarget::Snapshot() const {
  std::unique_lock lock(pixels_lock_);
  return image_.copy();
}

QImage ImagePresentTarget::Snapshot(const Rect& area) const {
  std::unique_lock lock(pixels_lock_);
  return image_.copy(ToQRect(area).intersected(image_.rect()));
}

std::uint64_t ImagePresentTarget::PresentCount() const { return presents_.load(); }

void ImagePresentTarget::Changed(const Rect&) {}

namespace {

bool Overlap(const Rect& a, const Rect& b) {
  return !a.IsEmpty() && !b.IsEmpty() && a.left < b.right && b.left < a.right &&
         a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

int ImagePresentTarget::BeginWrite(const Rect& dest) {
  std::unique_lock lock(writes_mutex_);
  for (;;) {
    if (!Overlap(reading_, dest)) {
      for (int slot = 0; slot < kWriteSlots; ++slot) {
        if (writing_[static_cast<std::size_t>(slot)].IsEmpty()) {
          writing_[static_cast<std::size_t>(slot)] = dest;
          return slot;
        }
      }
    }
    writes_changed_.wait(lock);
  }
}

void ImagePresentTarget::EndWrite(int slot) {
  {
    std::lock_guard lock(writes_mutex_);
    writing_[static_cast<std::size_t>(slot)] = {};
  }
  writes_changed_.notify_all();
}

// A paint's own clip is its whole changed region, often many separate panes. Drawn under such a
// clip, an image goes through the painter's general span path, which spreads each blit over
// worker threads and wakes them for every paint; clipped to one rectangle at a time it is
// copied row by row on this thread. Draws into a rectangle wait while it is copied, and the
// copy waits for the draws already under way there: a picture's draw is short. The whole paint
// waits for such draws until one deadline, however many rectangles it copies; a draw not done
// by then (its thread preempted) is left as the window shows it; its writer reports the change
// when done, and it is repainted then.
void ImagePresentTarget::PaintTo(QPainter& painter, const QRegion& area) const {
  const auto deadline = std::chrono::steady_clock::now() + kLongestDrawWait;
  std::shared_lock lock(pixels_lock_);
  for (const QRect& part : area) {
    const QRect inside = part.intersected(image_.rect());
    if (inside.isEmpty()) continue;
    QRegion free(inside);
    {
      std::unique_lock writes(writes_mutex_);
      reading_ = FromQRect(inside);
      const auto drawn = [&] {
        return std::none_of(writing_.begin(), writing_.end(),
                            [&](const Rect& w) { return Overlap(w, reading_); });
      };
      if (!writes_changed_.wait_until(writes, deadline, drawn)) {
        for (const Rect& w : writing_) {
          if (Overlap(w, reading_)) free -= ToQRect(w);
        }
      }
    }
    for (const QRect& copy : free) {
      painter.setClipRect(copy);
      painter.drawImage(copy.topLeft(), image_, copy);
    }
    {
      std::lock_guard writes(writes_mutex_);
      reading_ = {};
    }
    writes_changed_.notify_all();
  }
  painter.setClipping(false);
}

}  // namespace platform::gfx
