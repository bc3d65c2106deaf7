/*
 * Writes an AVI file through libavformat's AVI muxer. Create opens the muxer on the ".part" name,
 * and the two stream methods fill in codec parameters. The first write, or Close, writes the
 * header through Begin, and Write rescales the caller's positions into whatever time base the
 * muxer settled on. Close writes the trailer and then renames the temporary file or removes it.
 * failed_ never clears once set, so after any libav or I/O error every write returns false and
 * Close removes the temporary file.
 */
#include "platform/avi/avi_file.h"

#include <cstdio>
#include <system_error>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace platform::avi {
namespace {

// AVIO keeps its own error in pb->error, so it is checked in addition to the return value of each
// muxer call.
bool IoFailed(const AVFormatContext* context) {
  return context->pb == nullptr || context->pb->error < 0;
}

}  // namespace

AviFile::AviFile(std::string path, AVFormatContext* context)
    : path_(std::move(path)), context_(context) {}

std::unique_ptr<AviFile> AviFile::Create(const std::string& path) {
  // An empty path is refused before anything is allocated.
  if (path.empty()) return nullptr;
  const std::string temporary = path + ".part";
  AVFormatContext* context = nullptr;
  // The format is named outright because the ".part" suffix would not let libavformat pick the
  // muxer from the file name.
  if (avformat_alloc_output_context2(&context, nullptr, "avi", temporary.c_str()) < 0 ||
      context == nullptr) {
    return nullptr;
  }
  if (avio_open(&context->pb, temporary.c_str(), AVIO_FLAG_WRITE) < 0) {
    // No I/O is open yet, so freeing the context is all the cleanup needed.
    avformat_free_context(context);
    return nullptr;
  }
  return std::unique_ptr<AviFile>(new AviFile(path, context));
}

AviFile::~AviFile() { Close(); }

bool AviFile::CreateVideoStream(const VideoStreamFormat& format) {
  // Streams can only be added before the header is written, and only one of each kind.
  if (context_ == nullptr || begun_ || video_ != nullptr || format.width <= 0 ||
      format.height <= 0 || format.scale <= 0 || format.rate <= 0) {
    return false;
  }
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (stream == nullptr) return false;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->codec_tag = format.handler;
  par->width = format.width;
  par->height = format.height;
  par->bits_per_coded_sample = format.bit_count;
  // With the defaults 1000/25000, each position is 1/25 s and avg_frame_rate comes out at 25
  // pictures per second.
  stream->time_base = AVRational{format.scale, format.rate};
  stream->avg_frame_rate = AVRational{format.rate, format.scale};
  video_scale_ = format.scale;
  video_rate_ = format.rate;
  video_ = stream;
  return true;
}

bool AviFile::CreateAudioStream(const AudioStreamFormat& format) {
  if (context_ == nullptr || begun_ || audio_ != nullptr || format.channels <= 0 ||
      format.samples_per_second <= 0 || format.bits_per_sample != 16) {
    return false;
  }
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (stream == nullptr) return false;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_PCM_S16LE;
  par->codec_tag = 1;
  av_channel_layout_default(&par->ch_layout, format.channels);
  par->sample_rate = format.samples_per_second;
  par->bits_per_coded_sample = format.bits_per_sample;
  // Bytes per sample frame: 2 for mono and 4 for stereo. For 8000 Hz mono the bit rate is 8000 * 2
  // * 8 = 128000.
  audio_block_ = format.channels * format.bits_per_sample / 8;
  par->block_align = audio_block_;
  par->bit_rate = static_cast<std::int64_t>(format.samples_per_second) * audio_block_ * 8;
  stream->time_base = AVRational{1, format.samples_per_second};
  audio_rate_ = format.samples_per_second;
  audio_ = stream;
  return true;
}

bool AviFile::Begin() {
  // Only the first call does any work; later calls report its outcome.
  if (begun_) return !failed_;
  begun_ = true;
  // A file without a video stream counts as failed, so Close removes it.
  if (video_ == nullptr || avformat_write_header(context_, nullptr) < 0 || IoFailed(context_)) {
    failed_ = true;
  }
  return !failed_;
}

bool AviFile::Write(AVStream* stream, std::int64_t pts, const std::uint8_t* data,
                    std::size_t size, bool key) {
  if (context_ == nullptr || stream == nullptr || failed_ || data == nullptr || size == 0 ||
      size > static_cast<std::size_t>(INT32_MAX / 2)) {
    return false;
  }
  if (!Begin()) return false;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return false;
  // The muxer may have chosen its own time base for the stream when it wrote the header.
  const AVRational own = stream == video_ ? AVRational{video_scale_, video_rate_}
                                          : AVRational{1, audio_rate_};
  // The packet has no buffer of its own, so freeing it leaves the caller's bytes untouched.
  packet->data = const_cast<std::uint8_t*>(data);
  packet->size = static_cast<int>(size);
  packet->stream_index = stream->index;
  packet->pts = packet->dts = av_rescale_q(pts, own, stream->time_base);
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  const int written = av_write_frame(context_, packet);
  av_packet_free(&packet);
  if (written < 0 || IoFailed(context_)) failed_ = true;
  return !failed_;
}

bool AviFile::WriteVideo(std::int64_t position, const std::uint8_t* data, std::size_t size,
                         bool key) {
  if (position < 0) return false;
  return Write(video_, position, data, size, key);
}

bool AviFile::WriteAudio(const std::uint8_t* pcm, std::size_t size) {
  // Only whole sample frames are taken: for 16-bit mono, 3 bytes is refused.
  if (audio_ == nullptr || size % static_cast<std::size_t>(audio_block_) != 0) return false;
  if (!Write(audio_, audio_samples_, pcm, size, true)) return false;
  // The sample count is the next write's pts: 640 bytes / 2 = 320 samples.
  audio_samples_ += static_cast<std::int64_t>(size) / audio_block_;
  return true;
}

bool AviFile::Close() {
  // A second Close, or a Close after Discard, only reports the stored outcome.
  if (context_ == nullptr) return !failed_;
  // Begin writes the header if nothing was written yet. If it fails, the trailer is skipped.
  if (!failed_ && Begin()) {
    if (av_write_trailer(context_) < 0 || IoFailed(context_)) failed_ = true;
  }
  // The I/O is closed even after a failure, and an error on close also counts as a failure.
  if (avio_closep(&context_->pb) < 0) failed_ = true;
  avformat_free_context(context_);
  context_ = nullptr;
  // The streams belonged to the freed context.
  video_ = audio_ = nullptr;
  std::error_code error;
  const std::string temporary = temporary_path();
  if (!failed_) {
    std::filesystem::rename(temporary, path_, error);
    if (error) failed_ = true;
  }
  // The remove error is ignored: there may be nothing to remove.
  if (failed_) std::filesystem::remove(temporary, error);
  return !failed_;
}

void AviFile::Discard() {
  // Marking failure first makes Close skip the trailer and remove the temporary file.
  failed_ = true;
  Close();
}

}  // namespace platform::avi
