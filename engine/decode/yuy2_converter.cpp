#include "engine/decode/yuy2_converter.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace engine {
namespace {

constexpr int kRunPixels = 16;
// Pictures at least this high take the direct 4:2:0 interleave.
constexpr int kMinRows = 16;

// The full-range ("J") formats are their plain twins with a full-range source.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& full_range) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      full_range = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      full_range = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      full_range = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      full_range = true;
      return AV_PIX_FMT_YUV440P;
    default:
      return format;
  }
}

// One YUY2 row from a luma row and two chroma rows each of U and V: the chroma is the first row
// (`blend` false) or the mean of the two, rounded up or (`round_up` false) down.
void InterleaveRow(const std::uint8_t* y, const std::uint8_t* u0, const std::uint8_t* u1,
                   const std::uint8_t* v0, const std::uint8_t* v1, std::uint8_t* out, int width,
                   bool blend, bool round_up) {
  const int pairs = width / 2;
  int i = 0;
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  auto mean = [&](__m128i a, __m128i b) {
    const __m128i up = _mm_avg_epu8(a, b);
    return round_up ? up : _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), one));
  };
  for (; i + 8 <= pairs; i += 8) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
    __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u0 + i));
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v0 + i));
    if (blend) {
      u = mean(u, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u1 + i)));
      v = mean(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v1 + i)));
    }
    const __m128i uv = _mm_unpacklo_epi8(u, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi8(luma, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi8(luma, uv));
  }
#endif
  const int bias = round_up ? 1 : 0;
  for (; i < pairs; ++i) {
    std::uint8_t* o = out + 4 * i;
    o[0] = y[2 * i];
    o[1] = blend ? static_cast<std::uint8_t>((u0[i] + u1[i] + bias) >> 1) : u0[i];
    o[2] = y[2 * i + 1];
    o[3] = blend ? static_cast<std::uint8_t>((v0[i] + v1[i] + bias) >> 1) : v0[i];
  }
}

// 4:2:0 to YUY2 of the same size, byte for byte what libswscale's bilinear conversion gives but
// without its scaling passes: a picture row 2k+1 takes chroma row k, a row 2k (k > 0) the mean
// of chroma rows k-1 and k rounded down, row 0 chroma row 0, and the last two rows the mean of
// the last two chroma rows rounded up. Width and height even, height at least kMinRows
// (libswscale blends the rows of lower pictures otherwise).
void Interleave420(const AVFrame& frame, std::uint8_t* out) {
  const int width = frame.width;
  const int height = frame.height;
  auto row = [](const std::uint8_t* plane, int stride, int index) {
    return plane + static_cast<std::ptrdiff_t>(stride) * index;
  };
  for (int y = 0; y < height; ++y) {
    const bool tail = y >= height - 2;
    const int a = tail ? height / 2 - 2 : (y == 0 ? 0 : (y - 1) / 2);
    const bool blend = tail || (y > 0 && y % 2 == 0);
    const int b = blend ? a + 1 : a;
    const std::uint8_t* u = frame.data[1];
    const std::uint8_t* v = frame.data[2];
    const int us = frame.linesize[1];
    const int vs = frame.linesize[2];
    InterleaveRow(row(frame.data[0], frame.linesize[0], y), row(u, us, a), row(u, us, b),
                  row(v, vs, a), row(v, vs, b), out + static_cast<std::ptrdiff_t>(y) * width * 2,
                  width, blend, tail);
  }
}

}  // namespace

void Yuy2Converter::AvFree::operator()(std::uint8_t* p) const { av_free(p); }

Yuy2Converter::Yuy2Converter() = default;

Yuy2Converter::~Yuy2Converter() { sws_freeContext(scaler_); }

bool Yuy2Converter::Prepare(const Shape& shape) {
  if (scaler_ != nullptr && shape == shape_) return true;
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  shape_ = Shape{};

  SwsContext* s = sws_alloc_context();
  if (s == nullptr) return false;
  av_opt_set_int(s, "srcw", shape.src_width, 0);
  av_opt_set_int(s, "srch", shape.src_height, 0);
  av_opt_set_int(s, "src_format", shape.src_format, 0);
  av_opt_set_int(s, "src_range", shape.src_full_range ? 1 : 0, 0);
  av_opt_set_int(s, "dstw", shape.width, 0);
  av_opt_set_int(s, "dsth", shape.height, 0);
  av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUYV422, 0);
  av_opt_set_int(s, "dst_range", 0, 0);
  av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) {
    sws_freeContext(s);
    return false;
  }

  scratch_.reset();
  scratch_stride_ = 0;
  if (shape.width % kRunPixels != 0) {
    const int runs = (shape.width + kRunPixels - 1) / kRunPixels;
    scratch_stride_ = runs * kRunPixels * 2;
    // One spare row: a run may also be read or stored past the last row's end.
    scratch_.reset(static_cast<std::uint8_t*>(
        av_malloc(static_cast<std::size_t>(scratch_stride_) * (shape.height + 1))));
    if (!scratch_) {
      sws_freeContext(s);
      return false;
    }
  }
  scaler_ = s;
  shape_ = shape;
  return true;
}

bool Yuy2Converter::Convert(const AVFrame& frame, std::uint8_t* out, int width, int height) {
  if (frame.width <= 0 || frame.height <= 0 || frame.data[0] == nullptr || width <= 0 ||
      height <= 0 || out == nullptr) {
    return false;
  }
  bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame.format), full_range);
  if (format == AV_PIX_FMT_NONE || sws_isSupportedInput(format) == 0) return false;
  if (format == AV_PIX_FMT_YUV420P && !full_range && frame.width == width &&
      frame.height == height && width % 2 == 0 && height % 2 == 0 && height >= kMinRows) {
    Interleave420(frame, out);
    return true;
  }
  if (!Prepare({frame.width, frame.height, format, full_range, width, height})) return false;

  const int out_stride = width * 2;
  std::uint8_t* dst[4] = {scratch_ ? scratch_.get() : out, nullptr, nullptr, nullptr};
  const int dst_stride[4] = {scratch_ ? scratch_stride_ : out_stride, 0, 0, 0};
  const int rows = sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, dst,
                             dst_stride);
  if (rows != height) return false;
  if (scratch_) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * out_stride,
                  scratch_.get() + static_cast<std::ptrdiff_t>(y) * scratch_stride_,
                  static_cast<std::size_t>(out_stride));
    }
  }
  return true;
}

}  // namespace engine
