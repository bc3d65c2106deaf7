#include "platform/gfx/scaler.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace platform::gfx {
namespace {

constexpr int kPlaneAlignment = 64;

// One row of planar G, B, R into blue, green, red, opaque.
void InterleaveRow(const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* r,
                   std::uint8_t* dst, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; x + 16 <= width; x += 16) {
    const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
    const __m128i bg_lo = _mm_unpacklo_epi8(bv, gv);
    const __m128i bg_hi = _mm_unpackhi_epi8(bv, gv);
    const __m128i ra_lo = _mm_unpacklo_epi8(rv, opaque);
    const __m128i ra_hi = _mm_unpackhi_epi8(rv, opaque);
    auto* out = reinterpret_cast<__m128i*>(dst + 4 * x);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bg_hi, ra_hi));
  }
#endif
  for (; x < width; ++x) {
    const std::uint32_t pixel = 0xFF000000u | static_cast<std::uint32_t>(r[x]) << 16 |
                                static_cast<std::uint32_t>(g[x]) << 8 | b[x];
    std::memcpy(dst + 4 * x, &pixel, 4);
  }
}

}  // namespace

void Scaler::AvFree::operator()(std::uint8_t* p) const { av_free(p); }

Scaler::Scaler() = default;

Scaler::~Scaler() { sws_freeContext(context_); }

bool Scaler::Prepare(Size src_size, Size dst_size, int flags) {
  if (context_ != nullptr && src_size == src_size_ && dst_size == dst_size_ && flags == flags_) {
    return true;
  }
  sws_freeContext(context_);
  context_ = nullptr;
  planes_.reset();
  plane_pitch_ = 0;

  const bool planar = dst_size.width % 2 != 0;
  if (planar) {
    plane_pitch_ = (dst_size.width + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
    planes_.reset(static_cast<std::uint8_t*>(
        av_malloc(static_cast<std::size_t>(plane_pitch_) * dst_size.height * 3)));
    if (!planes_) return false;
  }
  context_ = sws_getContext(src_size.width, src_size.height, AV_PIX_FMT_YUYV422, dst_size.width,
                            dst_size.height, planar ? AV_PIX_FMT_GBRP : AV_PIX_FMT_BGRA,
                            planar ? flags | SWS_FULL_CHR_H_INT : flags, nullptr, nullptr,
                            nullptr);
  if (context_ == nullptr) {
    planes_.reset();
    return false;
  }
  src_size_ = src_size;
  dst_size_ = dst_size;
  flags_ = flags;
  return true;
}

bool Scaler::Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                        int dst_pitch, Size dst_size, TextureFilter filter) {
  const int flags = filter == TextureFilter::kLinear ? SWS_BILINEAR : SWS_POINT;
  if (!Prepare(src_size, dst_size, flags)) return false;
  const std::uint8_t* const src_planes[4] = {src, nullptr, nullptr, nullptr};
  const int src_strides[4] = {src_pitch, 0, 0, 0};
  if (!planes_) {
    std::uint8_t* const dst_planes[4] = {dst, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {dst_pitch, 0, 0, 0};
    return sws_scale(context_, src_planes, src_strides, 0, src_size.height, dst_planes,
                     dst_strides) == dst_size.height;
  }
  const std::size_t plane_bytes = static_cast<std::size_t>(plane_pitch_) * dst_size.height;
  std::uint8_t* const g = planes_.get();
  std::uint8_t* const b = g + plane_bytes;
  std::uint8_t* const r = b + plane_bytes;
  std::uint8_t* const dst_planes[4] = {g, b, r, nullptr};
  const int dst_strides[4] = {plane_pitch_, plane_pitch_, plane_pitch_, 0};
  if (sws_scale(context_, src_planes, src_strides, 0, src_size.height, dst_planes,
                dst_strides) != dst_size.height) {
    return false;
  }
  for (int y = 0; y < dst_size.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * plane_pitch_;
    InterleaveRow(g + row, b + row, r + row, dst + static_cast<std::ptrdiff_t>(y) * dst_pitch,
                  dst_size.width);
  }
  return true;
}

}  // namespace platform::gfx
