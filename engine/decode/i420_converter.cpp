/*
 * Fills a tightly packed I420 buffer from a decoded frame. A YUV420P frame already at the target
 * size is copied row by row; anything else goes through swscale. The scaler context is kept
 * between calls, and sws_getCachedContext rebuilds it only when the size or format changes.
 */
#include "engine/decode/i420_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace engine {

I420Converter::~I420Converter() { sws_freeContext(scaler_); }

bool I420Converter::Convert(const AVFrame& frame, std::uint8_t* out, int width, int height) {
  if (frame.width <= 0 || frame.height <= 0 || frame.data[0] == nullptr || width <= 0 ||
      height <= 0 || width % 2 != 0 || height % 2 != 0 || out == nullptr) {
    return false;
  }
  // For 352 x 288, U starts at 101376 and V at 126720, ending at 152064 bytes.
  std::uint8_t* planes[4] = {out, out + width * height, out + width * height * 5 / 4, nullptr};
  const int strides[4] = {width, width / 2, width / 2, 0};
  const auto format = static_cast<AVPixelFormat>(frame.format);
  // Row copies drop the frame's line padding.
  if (format == AV_PIX_FMT_YUV420P && frame.width == width && frame.height == height) {
    // The encoder's own size and layout: the planes are only packed.
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? height : height / 2;
      for (int y = 0; y < rows; ++y) {
        std::memcpy(planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane],
                    frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane],
                    static_cast<std::size_t>(strides[plane]));
      }
    }
    return true;
  }
  if (sws_isSupportedInput(format) == 0) return false;
  // A picture of another size than the stream announced is scaled into the announced one.
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, format, width, height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  // sws_scale returns the rows written, so anything short of the full height counts as failure.
  return sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) ==
         height;
}

}  // namespace engine
