// DecodeFrame (decode and YUY2 picture) against bare libavcodec decoding plus libyuv's
// I420ToYUY2 of the same stream (the limit: nothing but the decode and the interleave), and
// against bare decoding plus sws_scale to YUYV422, single-threaded, at the system's larger
// picture sizes. The table gives the rates (items_per_second: frames); a ratio is DecodeFrame's
// CPU time over the reference's (each runs on the benchmark's one thread).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/ratio_report.h"
#include "engine/decode/video_decoder.h"
#include "testing/media/video_clip.h"

#include <libyuv/convert_from.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

using test_media::VideoCodec;

// 50 frames with a key frame every 25 give two key frames per clip. Wrapping back to the first
// payload therefore starts again on a key frame.
constexpr int kFrames = 50;
constexpr int kGop = 25;

struct Stream {
  std::string name;
  VideoCodec codec;
  int width;
  int height;
  // Payloads with the padding libavcodec may read past the end.
  std::vector<std::vector<std::uint8_t>> padded;
  std::vector<int> sizes;
};

Stream MakeStream(VideoCodec codec, int width, int height) {
  // Names look like "h264_704x576" or "mpeg4_1920x1080".
  Stream s{std::string(codec == VideoCodec::kH264 ? "h264" : "mpeg4") + "_" +
               std::to_string(width) + "x" + std::to_string(height),
           codec, width, height, {}, {}};
  for (const auto& f : test_media::EncodeClip({codec, width, height, kFrames, kGop, 0})) {
    std::vector<std::uint8_t> p(f.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(p.data(), f.bytes.data(), f.bytes.size());
    s.padded.push_back(std::move(p));
    s.sizes.push_back(static_cast<int>(f.bytes.size()));
  }
  return s;
}

void DecodeFrameBench(benchmark::State& state, Stream* s) {
  // The decoder is chosen with 1 for H.264 and 0 for MPEG-4, the same codes the export benchmark
  // uses.
  auto decoder = engine::CreateVideoDecoder(s->codec == VideoCodec::kH264 ? 1 : 0);
  if (!decoder->InitDecode(s->width, s->height)) {
    state.SkipWithError("InitDecode failed");
    return;
  }
  std::size_t i = 0;
  benchmark::IterationCount pictures = 0;
  for (auto _ : state) {
    std::uint8_t* picture = nullptr;
    decoder->DecodeFrame(s->padded[i].data(), s->sizes[i], &picture);
    pictures += picture != nullptr;
    benchmark::DoNotOptimize(picture);
    i = (i + 1) % s->padded.size();
  }
  // Every payload must give a picture on its own call; a single missing picture marks the whole
  // run as failed.
  if (pictures != state.iterations()) state.SkipWithError("a frame gave no picture");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Bare libavcodec decoding of the stream, single-threaded, each picture handed to `convert`.
template <class Convert>
void BareDecode(benchmark::State& state, Stream* s, Convert convert) {
  const AVCodec* codec =
      avcodec_find_decoder(s->codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // One thread and low-delay mode make each packet's picture come out right after it is sent, like
  // DecodeFrame, so the drain loop below normally yields exactly one frame.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t i = 0;
  benchmark::IterationCount pictures = 0;
  for (auto _ : state) {
    pkt->data = s->padded[i].data();
    pkt->size = s->sizes[i];
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      convert(*frame);
      ++pictures;
      av_frame_unref(frame);
    }
    i = (i + 1) % s->padded.size();
  }
  if (pictures != state.iterations()) state.SkipWithError("a frame gave no picture");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

void BareLibavcodecBench(benchmark::State& state, Stream* s) {
  // YUYV422 takes 2 bytes per pixel: 704 × 576 × 2 = 811,008 bytes, with a 1,408-byte row stride.
  auto* out = static_cast<std::uint8_t*>(av_malloc(std::size_t(s->width) * s->height * 2));
  SwsContext* sws = nullptr;
  BareDecode(state, s, [&](const AVFrame& frame) {
    // The cached context is built on the first picture and reused while size and format stay the
    // same.
    sws = sws_getCachedContext(sws, frame.width, frame.height,
                               static_cast<AVPixelFormat>(frame.format), s->width, s->height,
                               AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::uint8_t* dst[4] = {out};
    const int stride[4] = {s->width * 2};
    sws_scale(sws, frame.data, frame.linesize, 0, frame.height, dst, stride);
    benchmark::DoNotOptimize(out);
  });
  sws_freeContext(sws);
  av_free(out);
}

void BareLibyuvBench(benchmark::State& state, Stream* s) {
  std::vector<std::uint8_t> out(std::size_t(s->width) * s->height * 2);
  BareDecode(state, s, [&](const AVFrame& frame) {
    // The decoded planes are read as I420 at the stream's size and interleaved into one YUY2
    // buffer with rows of width × 2 bytes.
    libyuv::I420ToYUY2(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                       frame.data[2], frame.linesize[2], out.data(), s->width * 2, s->width,
                       s->height);
    benchmark::DoNotOptimize(out.data());
  });
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  // All four streams are built before any benchmark is registered, because the registrations keep
  // pointers into this vector, and a later push_back could move them.
  std::vector<Stream> streams;
  for (const VideoCodec codec : {VideoCodec::kH264, VideoCodec::kMpeg4}) {
    streams.push_back(MakeStream(codec, 704, 576));
    streams.push_back(MakeStream(codec, 1920, 1080));
  }
  std::vector<bench::RatioPair> pairs;
  // Produces the codec's display name used in the ratio labels.
  auto codec_name = [](const Stream& s) {
    return std::string(s.codec == VideoCodec::kH264 ? "H.264" : "MPEG-4");
  };
  for (Stream& s : streams) {
    const std::string ours = "DecodeFrame/" + s.name;
    const std::string bare = "Bare/" + s.name;
    const std::string bare_yuv = "BareLibyuv/" + s.name;
    benchmark::RegisterBenchmark(ours.c_str(), DecodeFrameBench, &s);
    benchmark::RegisterBenchmark(bare_yuv.c_str(), BareLibyuvBench, &s);
    benchmark::RegisterBenchmark(bare.c_str(), BareLibavcodecBench, &s);
    // Each stream gets two ratios that share DecodeFrame as the numerator: one against the libyuv
    // reference with its 1.05 target, and one against sws_scale.
    pairs.push_back({"DecodeFrame vs bare decode + libyuv, " + codec_name(s) + " " +
                         std::to_string(s.width) + "x" + std::to_string(s.height) +
                         " (CPU time, target <= 1.05)",
                     ours, bare_yuv, true});
    pairs.push_back({s.name + " DecodeFrame vs bare decode + sws_scale (CPU time)", ours, bare, true});
  }
  return bench::RunWithRatios(argc, argv, pairs);
}
