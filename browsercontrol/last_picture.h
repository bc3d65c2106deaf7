#pragma once
// The last picture a screen drew, for snapshots and printing on the window thread. The player
// decodes into the decoder's own picture while it holds the lock and publishes it there; a
// snapshot copies it under the same lock (packing it first where it was drawn from the codec's
// planes), so it never sees a picture half decoded, and nobody pauses or waits for the player.

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor {

class LastPicture {
 public:
  struct Copy {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> yuy2;
  };
  // Packs a picture published unpacked (and writes on it what only its planes' copy got);
  // called under the lock, so never while the decoder writes.
  using Packer = std::function<const std::uint8_t*()>;

  LastPicture() = default;
  explicit LastPicture(Packer pack) : pack_(std::move(pack)) {}

  // The player holds it while the decoder writes the picture and while it is published.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  // Under Lock(): the packed YUY2 picture of that size, owned by the decoder until Clear.
  void PublishLocked(const std::uint8_t* yuy2, int width, int height) {
    picture_ = yuy2;
    unpacked_ = false;
    width_ = width;
    height_ = height;
  }
  // Under Lock(): the decoder's last picture of that size, left in its planes; a snapshot has
  // it packed.
  void PublishUnpackedLocked(int width, int height) {
    picture_ = nullptr;
    unpacked_ = pack_ != nullptr;
    width_ = width;
    height_ = height;
  }
  // Before the decoder that owns the picture goes.
  void Clear() {
    std::lock_guard lock(mutex_);
    picture_ = nullptr;
    unpacked_ = false;
  }
  std::optional<Copy> Take() const {
    std::lock_guard lock(mutex_);
    const std::uint8_t* picture = unpacked_ ? pack_() : picture_;
    if (picture == nullptr || width_ <= 0 || height_ <= 0) return std::nullopt;
    Copy copy{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_ * 2)};
    std::memcpy(copy.yuy2.data(), picture, copy.yuy2.size());
    return copy;
  }

 private:
  const Packer pack_;
  // Guards picture_, unpacked_, width_, height_ and the bytes picture_ points at.
  mutable std::mutex mutex_;
  const std::uint8_t* picture_ = nullptr;
  bool unpacked_ = false;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vantor
