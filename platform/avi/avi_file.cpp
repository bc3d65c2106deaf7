#include "platform/avi/avi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace platform::avi {
namespace {

constexpr int kIoBuffer = 64 * 1024;

bool IoFailed(const AVFormatContext* context) {
  return context->pb == nullptr || context->pb->error < 0;
}

// The muxer's output goes to the descriptor the file was made with (opaque: the descriptor).
int WritePacket(void* opaque, std::uint8_t* data, int size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(opaque));
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR(EIO);
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(opaque));
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// An entry of that name exists (a file, a folder, a link, dangling or not).
bool Taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The temporary file moves to `path` unless something has that name.
bool MoveIfFree(const std::string& temporary, const std::string& path, bool* taken) {
  *taken = false;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without that kind of rename: a new link fails the same way on a taken name.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return true;
    }
  }
  *taken = errno == EEXIST;
  return false;
}

}  // namespace

std::string AviFile::NumberedName(const std::string& path, int n) {
  if (n <= 1) return path;
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::size_t at = has_extension ? dot : path.size();
  return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

AviFile::AviFile(std::string path, int number, int fd, AVFormatContext* context)
    : requested_(std::move(path)), number_(number), fd_(fd), context_(context) {
  path_ = NumberedName(requested_, number_);
}

std::unique_ptr<AviFile> AviFile::Create(const std::string& path) {
  if (path.empty()) return nullptr;
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::string name = NumberedName(path, n);
    if (Taken(name)) continue;
    const std::string temporary = name + ".part";
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another writer's, or something planted: never used
      return nullptr;
    }
    AVFormatContext* context = nullptr;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    AVIOContext* io =
        buffer == nullptr
            ? nullptr
            : avio_alloc_context(buffer, kIoBuffer, 1,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), nullptr,
                                 WritePacket, Seek);
    if (io == nullptr ||
        avformat_alloc_output_context2(&context, nullptr, "avi", temporary.c_str()) < 0 ||
        context == nullptr) {
      if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
      } else {
        av_free(buffer);
      }
      ::close(fd);
      ::unlink(temporary.c_str());
      return nullptr;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    return std::unique_ptr<AviFile>(new AviFile(path, n, fd, context));
  }
  return nullptr;
}

AviFile::~AviFile() { Close(); }

bool AviFile::CreateVideoStream(const VideoStreamFormat& format) {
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
  audio_block_ = format.channels * format.bits_per_sample / 8;
  par->block_align = audio_block_;
  par->bit_rate = static_cast<std::int64_t>(format.samples_per_second) * audio_block_ * 8;
  stream->time_base = AVRational{1, format.samples_per_second};
  audio_rate_ = format.samples_per_second;
  audio_ = stream;
  return true;
}

bool AviFile::Begin() {
  if (begun_) return !failed_;
  begun_ = true;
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
  if (audio_ == nullptr || size % static_cast<std::size_t>(audio_block_) != 0) return false;
  if (!Write(audio_, audio_samples_, pcm, size, true)) return false;
  audio_samples_ += static_cast<std::int64_t>(size) / audio_block_;
  return true;
}

bool AviFile::Finish(bool trailer) {
  if (trailer && !failed_ && Begin()) {
    if (av_write_trailer(context_) < 0 || IoFailed(context_)) failed_ = true;
  }
  AVIOContext* io = context_->pb;
  if (io != nullptr) {
    avio_flush(io);
    if (io->error < 0) failed_ = true;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  context_->pb = nullptr;
  avformat_free_context(context_);
  context_ = nullptr;
  video_ = audio_ = nullptr;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

bool AviFile::TakeFinalName() {
  const std::string temporary = temporary_path();
  for (int n = number_; n <= kMaxNames; ++n) {
    const std::string name = NumberedName(requested_, n);
    bool taken = false;
    if (MoveIfFree(temporary, name, &taken)) {
      number_ = n;
      path_ = name;
      return true;
    }
    if (!taken) return false;
  }
  return false;
}

bool AviFile::Close() {
  if (context_ == nullptr) return !failed_;
  const std::string temporary = temporary_path();
  if (Finish(true) && !TakeFinalName()) failed_ = true;
  if (failed_) ::unlink(temporary.c_str());
  return !failed_;
}

void AviFile::Discard() {
  if (context_ == nullptr) return;
  const std::string temporary = temporary_path();
  failed_ = true;
  Finish(false);
  ::unlink(temporary.c_str());
}

}  // namespace platform::avi
