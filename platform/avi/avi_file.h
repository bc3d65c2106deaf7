#pragma once
// AVI files written through libavformat's AVI muxer: one video stream of compressed pictures
// and one PCM audio stream. The file is written under a temporary name beside the final one
// (the final name + ".part") and takes its final name only when it was closed whole, so a
// writer that was interrupted never leaves a file that looks complete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace platform::avi {

constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

// The video stream: H.264 pictures under the handler and compression code `handler`, at
// rate / scale pictures per second.
struct VideoStreamFormat {
  std::uint32_t handler = FourCc('X', '2', '6', '4');
  int width = 0;
  int height = 0;
  int scale = 1000;
  int rate = 25000;
  int bit_count = 12;
};

// The audio stream: 16-bit PCM.
struct AudioStreamFormat {
  int channels = 1;
  int samples_per_second = 8000;
  int bits_per_sample = 16;
};

class AviFile {
 public:
  // The temporary file is created (an old one of that name replaced); null when it cannot be.
  static std::unique_ptr<AviFile> Create(const std::string& path);
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Both streams are made before the first write.
  bool CreateVideoStream(const VideoStreamFormat& format);
  bool CreateAudioStream(const AudioStreamFormat& format);
  bool has_video() const { return video_ != nullptr; }

  // One picture at its position in the video stream (0, 1, ...), marked as a key frame or not.
  bool WriteVideo(std::int64_t position, const std::uint8_t* data, std::size_t size, bool key);
  // PCM samples appended to the audio stream, in whole samples.
  bool WriteAudio(const std::uint8_t* pcm, std::size_t size);

  // Writes the index, closes the file and gives it its final name. False when anything written
  // failed (a full disk, say): the temporary file is then removed and the final name untouched.
  bool Close();
  // Closes the file without giving it its name: the temporary file is removed.
  void Discard();
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }
  std::string temporary_path() const { return path_ + ".part"; }

 private:
  AviFile(std::string path, AVFormatContext* context);
  bool Begin();
  bool Write(AVStream* stream, std::int64_t pts, const std::uint8_t* data, std::size_t size,
             bool key);

  std::string path_;
  AVFormatContext* context_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  // The time bases the caller's positions count in.
  int video_scale_ = 1000;
  int video_rate_ = 25000;
  int audio_rate_ = 8000;
  int audio_block_ = 2;
  std::int64_t audio_samples_ = 0;
  bool begun_ = false;
  bool failed_ = false;
};

}  // namespace platform::avi
