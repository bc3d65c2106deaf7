/*
 * Wraps one libavcodec decoder: Decode feeds each payload in, ReceivePictures converts every
 * picture it yields into one reused output buffer, and the last YUY2 frame may be kept for Planes
 * and packed later by Packed. Open must come before Decode. It closes any earlier codec, sizes the
 * buffer through SetPictureSize, then opens the codec. The caller's mutex is held only around the
 * codec's open and free. The kept frame and its flags are shared between Decode's thread and
 * Packed, so they change under pack_mutex_; the output buffer survives Close and is replaced only
 * on a size change.
 */
#include "engine/decode/codec_session.h"

#include <algorithm>
#include <cstring>

#include "engine/decode/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace engine {
namespace {

// Taken only when a lock was handed over; codecs of a lone decoder need none.
std::unique_lock<std::mutex> Hold(std::mutex* lock) {
  // A null lock yields an empty unique_lock that owns no mutex, so callers scope it the same way
  // either way.
  return lock != nullptr ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
}

}  // namespace

bool IsValidPictureSize(int width, int height) {
  return width >= kMinPictureSide && width <= kMaxPictureSide && height >= kMinPictureSide &&
         height <= kMaxPictureSide;
}

void CodecSession::AvFree::operator()(std::uint8_t* p) const { av_free(p); }

CodecSession::CodecSession(Codec codec, Output output) : codec_(codec), output_(output) {}

CodecSession::~CodecSession() {
  // The owner closes under its lock first; this only catches a session that was never closed.
  Close(nullptr);
}

bool CodecSession::SetPictureSize(int width, int height) {
  if (!IsValidPictureSize(width, height)) return false;
  if (output_ == Output::kI420 && (width % 2 != 0 || height % 2 != 0)) return false;
  // Same size with a buffer already there keeps both the buffer and the kept-frame flags, so the
  // output pointer does not move between pictures.
  if (picture_ && width == width_ && height == height_) return true;
  shown_is_picture_ = false;
  unpacked_ = false;
  picture_.reset(static_cast<std::uint8_t*>(
      av_malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2)));
  if (!picture_) {
    width_ = height_ = 0;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool CodecSession::Open(int width, int height, std::mutex* lock) {
  // Closing first lets Open serve as a reopen; Close leaves the output buffer, so reopening at the
  // same size keeps the same pointer.
  Close(lock);
  if (!SetPictureSize(width, height)) return false;
  const AVCodec* codec =
      avcodec_find_decoder(codec_ == Codec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  shown_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context == nullptr || frame_ == nullptr || shown_ == nullptr || packet_ == nullptr) {
    avcodec_free_context(&context);
    Close(lock);
    return false;
  }
  // Live pictures are shown as they arrive: no frame threads, no reordering delay. The pixel
  // format is the stream's own; the converter takes whatever comes out.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  int opened = 0;
  {
    auto held = Hold(lock);
    opened = avcodec_open2(context, codec, nullptr);
  }
  if (opened < 0) {
    avcodec_free_context(&context);
    Close(lock);
    return false;
  }
  context_ = context;
  return true;
}

void CodecSession::Close(std::mutex* lock) {
  if (context_ != nullptr) {
    auto held = Hold(lock);
    avcodec_free_context(&context_);
  }
  av_frame_free(&frame_);
  av_frame_free(&shown_);
  shown_is_picture_ = false;
  unpacked_ = false;
  av_packet_free(&packet_);
  av_buffer_unref(&payload_);
}

int CodecSession::Decode(const std::uint8_t* data, int length) {
  if (!is_open() || data == nullptr || length <= 0) return -1;
  const std::size_t size = static_cast<std::size_t>(length);
  const std::size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
  // A new buffer is needed when none exists, it is too small, or the codec still holds a reference
  // to it. It is never smaller than the old one: a 1000-byte payload while a 5000-byte buffer is
  // still referenced gets a fresh 5000-byte buffer.
  if (payload_ == nullptr || payload_->size < need || av_buffer_is_writable(payload_) == 0) {
    const std::size_t keep = payload_ != nullptr ? payload_->size : 0;
    av_buffer_unref(&payload_);
    payload_ = av_buffer_alloc(std::max(need, keep));
    if (payload_ == nullptr) return -1;
  }
  std::memcpy(payload_->data, data, size);
  std::memset(payload_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet takes its own reference, so while the codec keeps the data the buffer is not
  // writable and the next Decode allocates anew.
  packet_->buf = av_buffer_ref(payload_);
  if (packet_->buf == nullptr) return -1;
  packet_->data = payload_->data;
  packet_->size = length;

  int pictures = 0;
  int sent = avcodec_send_packet(context_, packet_);
  if (sent == AVERROR(EAGAIN)) {
    // Pictures still waiting inside the codec must be taken before it accepts more input.
    const int drained = ReceivePictures();
    if (drained < 0) {
      av_packet_unref(packet_);
      return -1;
    }
    pictures += drained;
    sent = avcodec_send_packet(context_, packet_);
  }
  av_packet_unref(packet_);
  if (sent < 0) return -1;
  const int received = ReceivePictures();
  if (received < 0) return -1;
  // Pictures drained before the retry count too, so one payload may yield several pictures.
  return pictures + received;
}

int CodecSession::ReceivePictures() {
  int pictures = 0;
  for (;;) {
    const int got = avcodec_receive_frame(context_, frame_);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return pictures;
    if (got < 0) return -1;
    const bool interleaves =
        output_ == Output::kYuy2 && Yuy2Converter::Interleaves(*frame_, width_, height_);
    // A deferred picture skips conversion; the output buffer keeps the previous bytes until Packed
    // converts from shown_.
    const bool defer = pack_on_demand_ && interleaves;
    const bool converted =
        defer || (output_ == Output::kYuy2
                      ? converter_.Convert(*frame_, picture_.get(), width_, height_)
                      : planar_.Convert(*frame_, picture_.get(), width_, height_));
    // A frame that fails conversion is dropped uncounted, and the earlier kept frame and its flags
    // stay as they were.
    if (!converted) {
      av_frame_unref(frame_);
      continue;
    }
    ++pictures;
    // The picture's own planes are kept with it: a pane drawn from them is the same picture.
    std::lock_guard lock(pack_mutex_);
    av_frame_unref(shown_);
    // shown_ is kept only when the picture is exactly its planes interleaved; otherwise Planes
    // returns false.
    shown_is_picture_ = interleaves;
    unpacked_ = defer;
    if (shown_is_picture_) {
      av_frame_move_ref(shown_, frame_);
    } else {
      av_frame_unref(frame_);
    }
  }
}

std::uint8_t* CodecSession::Packed() {
  std::lock_guard lock(pack_mutex_);
  // Converts only a deferred picture; clearing unpacked_ makes a second call return the same bytes
  // without converting again.
  if (unpacked_ && shown_is_picture_ && shown_ != nullptr) {
    converter_.Convert(*shown_, picture_.get(), width_, height_);
    unpacked_ = false;
  }
  return picture_.get();
}

bool CodecSession::Planes(platform::gfx::PlanarPicture* planes) const {
  // No lock is taken: the pointers lead into shown_'s buffers and hold only until the next picture
  // replaces shown_.
  if (!shown_is_picture_ || shown_ == nullptr || planes == nullptr) return false;
  *planes = {shown_->data[0], shown_->linesize[0], shown_->data[1], shown_->linesize[1],
             shown_->data[2], shown_->linesize[2], {width_, height_}};
  return true;
}

}  // namespace engine
