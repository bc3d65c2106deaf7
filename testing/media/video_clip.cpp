#include "testing/media/video_clip.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "testing/media/frame_pattern.h"
#include "testing/media/moving_scene.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace test_media {
namespace {

// Deleters for the unique_ptrs. The libav free functions take a pointer to the pointer, so each
// deleter takes its argument by value and passes its address.
struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// An err of 0 means there is no library code, and then no error text is appended to the message.
[[noreturn]] void Fail(const std::string& what, int err = 0) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (err != 0) av_strerror(err, text, sizeof text);
  throw std::runtime_error("test media: " + what + (err != 0 ? std::string(": ") + text : ""));
}

std::unique_ptr<AVCodecContext, ContextFree> OpenEncoder(const ClipOptions& o) {
  // H.264 is taken from libx264 by name, and MPEG-4 from the default encoder for its codec id.
  const AVCodec* codec = o.codec == VideoCodec::kH264 ? avcodec_find_encoder_by_name("libx264")
                                                      : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) Fail("encoder not available");
  std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) Fail("no memory for the encoder");
  ctx->width = o.width;
  ctx->height = o.height;
  // A time base of 1/25 makes each pts a plain picture count.
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = o.gop;
  ctx->keyint_min = o.gop;
  ctx->max_b_frames = o.b_frames;
  ctx->thread_count = 1;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  if (o.codec == VideoCodec::kH264) {
    if (o.full_range) {
      ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
      ctx->color_range = AVCOL_RANGE_JPEG;
    }
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    if (o.b_frames == 0) {
      av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
      // scenecut=0 stops x264 from adding key frames at scene changes, so key frames fall only
      // where EncodeClip forces them; log=-1 silences x264.
      av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:log=-1", 0);
    } else {
      // A fixed pattern (no adaptive choice, no pyramid), so a test knows where B-frames are.
      const std::string params = "scenecut=0:log=-1:b-adapt=0:b-pyramid=none:bframes=" +
                                 std::to_string(o.b_frames);
      av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    }
  } else {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // MPEG-4 runs at a fixed quantiser of 4, expressed as lambda because QSCALE reads quality that
    // way. EncodeClip copies this value into each picture's quality field.
    ctx->global_quality = FF_QP2LAMBDA * 4;
  }
  const int err = avcodec_open2(ctx.get(), codec, nullptr);
  if (err < 0) Fail("encoder refused the options", err);
  return ctx;
}

// Collects every packet ready now. EAGAIN (the encoder wants more input) and EOF (a flushed
// encoder is empty) both end the round.
void Drain(AVCodecContext* ctx, AVPacket* packet, int first_number,
           std::vector<EncodedFrame>& out) {
  for (;;) {
    const int err = avcodec_receive_packet(ctx, packet);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) Fail("encoding failed", err);
    EncodedFrame frame;
    frame.bytes.assign(packet->data, packet->data + packet->size);
    frame.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    frame.index = static_cast<int>(out.size());
    // number comes from pts, which EncodeClip sets to the picture's position, while index is the
    // stream position. With first_number 20, a packet with pts 3 sent second gets index 1 and
    // number 23.
    frame.number = first_number + static_cast<int>(packet->pts);
    out.push_back(std::move(frame));
    av_packet_unref(packet);
  }
}

}  // namespace

std::vector<EncodedFrame> EncodeClip(const ClipOptions& o) {
  // The last number, first_number + frame_count - 1 (for example 700 + 30 - 1 = 729), must not
  // exceed kMaxFrameNumber.
  if (o.width < 16 || o.height < 16 || o.frame_count < 0 || o.gop < 1 || o.first_number < 0 ||
      o.b_frames < 0 || (o.b_frames > 0 && o.codec != VideoCodec::kH264) ||
      o.first_number + o.frame_count - 1 > kMaxFrameNumber) {
    Fail("bad clip options");
  }
  auto ctx = OpenEncoder(o);
  std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!picture || !packet) Fail("no memory for the encoder");
  // The buffer takes the encoder's pixel format, so a full-range clip draws into yuvj420p.
  picture->format = ctx->pix_fmt;
  picture->width = o.width;
  picture->height = o.height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) Fail("no memory for a picture");

  std::unique_ptr<MovingScene> scene;
  if (o.picture == ClipOptions::Picture::kMovingScene) {
    // 25 pictures per second, matching the encoder's time base.
    scene = std::make_unique<MovingScene>(o.width, o.height, 25);
  }
  std::vector<EncodedFrame> out;
  for (int i = 0; i < o.frame_count; ++i) {
    // The encoder may still reference the previous picture's buffer; making the frame writable
    // gives it a fresh buffer in that case, so drawing leaves the old picture untouched.
    if (av_frame_make_writable(picture.get()) < 0) Fail("picture not writable");
    if (scene) {
      scene->Next(o.first_number + i, picture->data[0], picture->linesize[0], picture->data[1],
                  picture->linesize[1], picture->data[2], picture->linesize[2]);
    } else {
      DrawFrameNumber(o.first_number + i, o.width, o.height, picture->data[0],
                      picture->linesize[0], picture->data[1], picture->linesize[1],
                      picture->data[2], picture->linesize[2]);
    }
    picture->pts = i;
    picture->pict_type = i % o.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    picture->quality = ctx->global_quality;
    const int err = avcodec_send_frame(ctx.get(), picture.get());
    if (err < 0) Fail("encoder refused a picture", err);
    Drain(ctx.get(), packet.get(), o.first_number, out);
  }
  const int err = avcodec_send_frame(ctx.get(), nullptr);
  if (err < 0) Fail("encoder refused the end of the clip", err);
  Drain(ctx.get(), packet.get(), o.first_number, out);
  // After the flush each picture must have produced exactly one packet; 10 pictures with any count
  // other than 10 packets throws.
  if (static_cast<int>(out.size()) != o.frame_count) Fail("encoder dropped or delayed frames");
  return out;
}

void WriteElementaryStream(const std::filesystem::path& path,
                           const std::vector<EncodedFrame>& frames) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  std::filesystem::path index_path = path;
  index_path += ".idx";
  std::ofstream index(index_path, std::ios::trunc);
  std::size_t offset = 0;
  for (const EncodedFrame& f : frames) {
    stream.write(reinterpret_cast<const char*>(f.bytes.data()),
                 static_cast<std::streamsize>(f.bytes.size()));
    // Each line is "index key offset size"; for example, frames of 900 and 300 bytes get offsets 0
    // and 900.
    index << f.index << ' ' << (f.key ? 1 : 0) << ' ' << offset << ' ' << f.bytes.size() << '\n';
    offset += f.bytes.size();
  }
  stream.flush();
  index.flush();
  // The states are checked after flushing, so a failed open and a failed write both throw.
  if (!stream || !index) throw std::runtime_error("test media: cannot write " + path.string());
}

std::string StreamExtension(VideoCodec codec) {
  return codec == VideoCodec::kH264 ? "h264" : "m4v";
}

}  // namespace test_media
