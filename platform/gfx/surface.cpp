#include "platform/gfx/surface.h"

#include <cstring>
#include <new>

#include "platform/gfx/scaler.h"

namespace platform::gfx {

namespace {

// Rows start on 64-byte boundaries, as a video memory surface's would; it also keeps the
// converter on its fast paths.
constexpr int kRowAlignment = 64;
constexpr int kMaxSide = 8192;

int BytesPerPixel(Format format) { return format == Format::kYuy2 ? 2 : 4; }

}  // namespace

Surface::Surface(Format format, int width, int height)
    : format_(format),
      width_(width),
      height_(height),
      pitch_((width * BytesPerPixel(format) + kRowAlignment - 1) / kRowAlignment * kRowAlignment) {}

Surface::~Surface() = default;

std::unique_ptr<Surface> Surface::Make(Format format, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  if (format == Format::kYuy2 && width % 2 != 0) return nullptr;
  std::unique_ptr<Surface> surface(new Surface(format, width, height));
  const std::size_t bytes = static_cast<std::size_t>(surface->pitch_) * height;
  surface->bits_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!surface->bits_) return nullptr;
  surface->data_ = surface->bits_.get();
  // A new YUY2 surface is black (Y 0, U and V 128); a back buffer is black. The first row is
  // filled a pixel pair (YUY2) or a pixel (32-bit) at a time, four bytes either way, and the
  // others are copies of it.
  const std::uint8_t black[4] = {0, 128, 0, 128};
  const std::uint8_t opaque[4] = {0, 0, 0, 0xFF};
  const std::uint8_t* pattern = format == Format::kYuy2 ? black : opaque;
  std::uint8_t* bits = surface->bits_.get();
  const std::size_t pitch = static_cast<std::size_t>(surface->pitch_);
  for (std::size_t i = 0; i < pitch; i += 4) std::memcpy(bits + i, pattern, 4);
  for (std::size_t row = 1; row < static_cast<std::size_t>(height); ++row) {
    std::memcpy(bits + row * pitch, bits, pitch);
  }
  return surface;
}

std::unique_ptr<Surface> Surface::MakeView(Format format, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  if (format == Format::kYuy2 && width % 2 != 0) return nullptr;
  return std::unique_ptr<Surface>(new Surface(format, width, height));
}

void Surface::Aim(std::uint8_t* bits, int pitch, bool read_elsewhere) {
  data_ = bits;
  pitch_ = pitch;
  read_elsewhere_ = read_elsewhere;
}

HResult Surface::LockRect(LockedRect* out) {
  if (out == nullptr || data_ == nullptr) return kInvalidCall;
  bool expected = false;
  if (!locked_.compare_exchange_strong(expected, true)) return kInvalidCall;
  out->bits = data_;
  out->pitch = pitch_;
  return kOk;
}

HResult Surface::UnlockRect() {
  bool expected = true;
  return locked_.compare_exchange_strong(expected, false) ? kOk : kInvalidCall;
}

QImage Surface::Image() {
  if (format_ != Format::kX8R8G8B8 || data_ == nullptr) return {};
  return QImage(data_, width_, height_, pitch_, QImage::Format_RGB32);
}

const QImage Surface::Image() const {
  if (format_ != Format::kX8R8G8B8 || data_ == nullptr) return {};
  return QImage(static_cast<const uchar*>(data_), width_, height_, pitch_,
                QImage::Format_RGB32);
}

}  // namespace platform::gfx
