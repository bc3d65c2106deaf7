#pragma once
// AVI files written through libavformat's AVI muxer: one video stream of compressed pictures
// and one PCM audio stream. The file is written under a temporary name beside the final one
// (the final name + ".part") and takes its final name only when it was closed whole, so a
// writer that was interrupted never leaves a file that looks complete. Nothing is ever replaced
// or written through a link: the temporary file is made new (exclusively, never through a link)
// and handed to the muxer open, and a name already taken (by a file, a folder or a link) makes
// the file take the next free one, "name-2.avi", "name-3.avi", ...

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
  // The temporary file of the first free name from `path` on is created; null when it cannot
  // be (no free name among the first kMaxNames).
  static std::unique_ptr<AviFile> Create(const std::string& path);
  static constexpr int kMaxNames = 999;
  // The n-th name from `path` (1: the path itself, n: "-n" before the extension).
  static std::string NumberedName(const std::string& path, int n);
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

  // Writes the index, closes the file and gives it its final name (the next free one when its
  // name was taken meanwhile). False when anything written failed (a full disk, say): the
  // temporary file is then removed and the final name untouched.
  bool Close();
  // Closes the file and removes it: what was written is not kept under any name.
  void Discard();
  bool failed() const { return failed_; }
  // The final name: the path given, or the free one the file took.
  const std::string& path() const { return path_; }
  std::string temporary_path() const { return path_ + ".part"; }

 private:
  AviFile(std::string path, int number, int fd, AVFormatContext* context);
  bool Begin();
  // Ends the muxer and closes the descriptor; false when that failed.
  bool Finish(bool trailer);
  // Gives the temporary file the first free name from the current number on.
  bool TakeFinalName();
  bool Write(AVStream* stream, std::int64_t pts, const std::uint8_t* data, std::size_t size,
             bool key);

  std::string requested_;  // the path given to Create
  std::string path_;
  int number_ = 1;  // of path_ among the names from requested_
  int fd_ = -1;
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
