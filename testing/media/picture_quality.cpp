/*
 * Builds the reference pictures and measurements that the drawing tests compare against.
 * DecodeClipToYuy2 encodes a clip with EncodeClip, decodes it again, and repacks each decoded
 * picture into YUY2 through libswscale. MovingPicture computes a YUY2 picture directly from
 * gratings that are shifted by the frame number. BilinearBgra scales either kind of picture into
 * BGRA, and PsnrBgr compares two such buffers. The functions share no state, and each libav
 * context is created and freed within a single call.
 */
#include "testing/media/picture_quality.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace test_media {

std::vector<Yuy2Picture> DecodeClipToYuy2(const ClipOptions& options) {
  // The clip is encoded again on every call, so the decoded pictures follow the options exactly,
  // including first_number and the picture kind.
  const auto clip = EncodeClip(options);
  const AVCodec* codec = avcodec_find_decoder(
      options.codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // A failed allocation and a refused open both end here, and the context is freed before the
  // throw.
  if (context == nullptr || avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    throw std::runtime_error("no decoder for the clip");
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<Yuy2Picture> pictures;
  // Pulls every picture the decoder has ready, and stops as soon as receive reports that it has
  // nothing more for now.
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      Yuy2Picture p{frame->width, frame->height, {}};
      p.bytes.resize(static_cast<std::size_t>(p.width) * p.height * 2);
      // The scaler has the same size in and out, so it only repacks the decoder's own format into
      // YUY2; it is built per picture from that picture's format and size.
      SwsContext* sws = sws_getContext(frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), p.width,
                                       p.height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
      // YUY2 is a single packed plane, so only the first pointer and stride are set; the stride is
      // width x 2, for example 704 bytes for a 352-wide picture.
      std::uint8_t* dst[4] = {p.bytes.data()};
      const int stride[4] = {p.width * 2};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      sws_freeContext(sws);
      pictures.push_back(std::move(p));
      av_frame_unref(frame);
    }
  };
  for (const auto& f : clip) {
    av_new_packet(packet, static_cast<int>(f.bytes.size()));
    std::memcpy(packet->data, f.bytes.data(), f.bytes.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    take();
  }
  // A null packet puts the decoder into draining, so pictures it still holds come out in the final
  // take(); without it the last pictures would be lost.
  avcodec_send_packet(context, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures;
}

// The pattern is sampled at coordinates shifted by 3 per frame across and 1.5 down, so frame 10
// shows it moved 30 pixels left and 15 up.
Yuy2Picture MovingPicture(int width, int height, int frame) {
  Yuy2Picture p{width, height, {}};
  p.bytes.resize(static_cast<std::size_t>(width) * height * 2);
  const double shift = frame * 3.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double fx = x + shift;
      const double fy = y + shift * 0.5;
      // Before the bar this stays within 126 ± 90, that is 36..216, so the clamp to 16..235 below
      // leaves it unchanged.
      double luma = 126 + 60 * std::sin(fx * 0.06) * std::cos(fy * 0.045) +
                    30 * std::sin((fx + fy) * 0.013);
      // A light bar a twentieth of the width wide sweeps across.
      const int bar = static_cast<int>(shift * 2) % width;
      // The bar starts at twice the shift, wrapped by the width: frame 10 gives shift 30 and bar x
      // 60, and at width 320 the bar is 16 pixels wide.
      if (x >= bar && x < bar + width / 20) luma = 220;
      std::uint8_t* px = &p.bytes[(static_cast<std::size_t>(y) * width + x) * 2];
      px[0] = static_cast<std::uint8_t>(std::lround(std::fmin(235, std::fmax(16, luma))));
      // Even pixels carry U and odd pixels V, giving the YUY2 order Y0 U Y1 V, so each pixel pair
      // shares a U and a V taken at different x; both stay within 58..198.
      const double chroma = x % 2 == 0 ? 128 + 70 * std::sin(fy * 0.02 + fx * 0.004)
                                       : 128 + 70 * std::cos(fx * 0.01 - fy * 0.003);
      px[1] = static_cast<std::uint8_t>(std::lround(chroma));
    }
  }
  return p;
}

std::vector<std::uint8_t> BilinearBgra(const Yuy2Picture& picture, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  SwsContext* sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUYV422, width,
                                   height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  // A null scaler, for sizes that libswscale refuses, throws before anything is scaled.
  if (sws == nullptr) throw std::runtime_error("libswscale refused the sizes");
  const std::uint8_t* src[4] = {picture.bytes.data()};
  const int src_stride[4] = {picture.width * 2};
  std::uint8_t* dst[4] = {out.data()};
  const int dst_stride[4] = {width * 4};
  sws_scale(sws, src, src_stride, 0, picture.height, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

double PsnrBgr(const std::uint8_t* a, int a_pitch, const std::uint8_t* b, int b_pitch, int width,
               int height) {
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* ra = a + static_cast<std::ptrdiff_t>(y) * a_pitch;
    const std::uint8_t* rb = b + static_cast<std::ptrdiff_t>(y) * b_pitch;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = ra[4 * x + c] - rb[4 * x + c];
        squares += d * d;
      }
    }
  }
  // Squares are summed over three bytes per pixel, so alpha is ignored. Example: a mean of 6.5
  // gives 10·log10(65025 / 6.5) ≈ 40 dB. A zero mean would divide by zero, so it returns the fixed
  // 99 instead.
  const double mean = squares / (3.0 * width * height);
  return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace test_media
