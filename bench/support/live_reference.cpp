#include "bench/support/live_reference.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace bench {

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<test_media::EncodedFrame> LiveClip() {
  test_media::ClipOptions o;
  o.width = kLiveWidth;
  o.height = kLiveHeight;
  o.frame_count = kLiveClipFrames;
  o.gop = kLiveGop;
  return test_media::EncodeClip(o);
}

// CPU seconds per frame of plain decoding plus one bilinear scale to the pane's size.
double BareDecodeAndScale(const std::vector<test_media::EncodedFrame>& clip, int pane_w,
                          int pane_h) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = sws_getContext(kLiveWidth, kLiveHeight, AV_PIX_FMT_YUV420P, pane_w, pane_h,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pane_w) * pane_h * 4);
  std::uint8_t* planes[1] = {out.data()};
  const int strides[1] = {pane_w * 4};
  const int passes = 4;
  const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  int pictures = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& f : clip) {
      av_new_packet(packet, static_cast<int>(f.bytes.size()));
      std::copy(f.bytes.begin(), f.bytes.end(), packet->data);
      avcodec_send_packet(ctx, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(ctx, frame) == 0) {
        sws_scale(sws, frame->data, frame->linesize, 0, kLiveHeight, planes, strides);
        ++pictures;
        av_frame_unref(frame);
      }
    }
  }
  const double spent = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return pictures > 0 ? spent / pictures : 0;
}

}  // namespace bench
