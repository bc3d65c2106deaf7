/*
 * Turns a decoded AVFrame into a packed YUY2 picture of a requested size. Convert checks its
 * arguments, then takes one of two paths. When Interleaves finds a same-size, studio-range 4:2:0
 * frame of even width, libyuv interleaves the planes directly. Otherwise the frame is scaled with
 * a swscale context, which Prepare builds and keeps while the source size, format, range and
 * output size stay the same. Output widths that are not a multiple of kRunPixels go through a
 * padded scratch buffer, so only width x height x 2 bytes reach the caller's buffer.
 */
#include "engine/decode/yuy2_converter.h"

#include <cstddef>
#include <cstring>

#include <libyuv/convert_from.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace engine {
namespace {

// The run length, in pixels, to which scratch rows are padded.
constexpr int kRunPixels = 16;

// The full-range ("J") formats are their plain twins with a full-range source.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& full_range) {
  // Sets full_range only for the J formats; for every other format, the caller's value, taken from
  // the frame's colour range, stands.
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

}  // namespace

void Yuy2Converter::AvFree::operator()(std::uint8_t* p) const { av_free(p); }

Yuy2Converter::Yuy2Converter() = default;

Yuy2Converter::~Yuy2Converter() { sws_freeContext(scaler_); }

bool Yuy2Converter::Prepare(const Shape& shape) {
  // A scaler is reused only for an identical Shape, which is what a second conversion of the same
  // frame hits.
  if (scaler_ != nullptr && shape == shape_) return true;
  // State is cleared before rebuilding, so a failure below leaves no scaler and a default shape,
  // and the next call tries again.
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
  // Example: width 351 and height 288 give runs = (351 + 15) / 16 = 22, a stride of 22 x 16 x 2 =
  // 704 bytes, and 704 x 289 bytes allocated. A width such as 352 scales straight into the
  // caller's buffer.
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
  // Committed only once the context and any scratch buffer both exist.
  scaler_ = s;
  shape_ = shape;
  return true;
}

bool Yuy2Converter::Interleaves(const AVFrame& frame, int width, int height) {
  bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame.format), full_range);
  // Full-range sources are excluded because the interleave copies samples unchanged, with no range
  // conversion.
  return format == AV_PIX_FMT_YUV420P && !full_range && frame.width == width &&
         frame.height == height && width % 2 == 0 && frame.data[0] != nullptr;
}

bool Yuy2Converter::Convert(const AVFrame& frame, std::uint8_t* out, int width, int height) {
  // Every check comes before any write, so a refused call leaves out untouched.
  if (frame.width <= 0 || frame.height <= 0 || frame.data[0] == nullptr || width <= 0 ||
      height <= 0 || out == nullptr) {
    return false;
  }
  if (Interleaves(frame, width, height)) {
    // The decoder's own size and studio range: no scaling, only the interleave, each chroma
    // row serving the two picture rows it was taken from. (An odd width would get a whole
    // pixel pair at the end of each row, one pixel past it.)
    return libyuv::I420ToYUY2(frame.data[0], frame.linesize[0], frame.data[1],
                              frame.linesize[1], frame.data[2], frame.linesize[2], out,
                              width * 2, width, height) == 0;
  }
  bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame.format), full_range);
  if (format == AV_PIX_FMT_NONE || sws_isSupportedInput(format) == 0) return false;
  if (!Prepare({frame.width, frame.height, format, full_range, width, height})) return false;

  const int out_stride = width * 2;
  // YUYV422 is a single packed plane, so only the first pointer and stride are set: either the
  // scratch buffer with its padded stride, or out with exactly width x 2.
  std::uint8_t* dst[4] = {scratch_ ? scratch_.get() : out, nullptr, nullptr, nullptr};
  const int dst_stride[4] = {scratch_ ? scratch_stride_ : out_stride, 0, 0, 0};
  const int rows = sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, dst,
                             dst_stride);
  if (rows != height) return false;
  if (scratch_) {
    // Each copy takes width x 2 bytes and leaves the padding of the last run behind.
    for (int y = 0; y < height; ++y) {
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * out_stride,
                  scratch_.get() + static_cast<std::ptrdiff_t>(y) * scratch_stride_,
                  static_cast<std::size_t>(out_stride));
    }
  }
  return true;
}

}  // namespace engine
