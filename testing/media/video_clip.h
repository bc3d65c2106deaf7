#pragma once
// Short H.264 and MPEG-4 Part 2 elementary streams of numbered pictures, made at test time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_media {

enum class VideoCodec { kH264, kMpeg4 };

struct ClipOptions {
  VideoCodec codec = VideoCodec::kH264;
  int width = 352;
  int height = 288;
  int frame_count = 10;
  // Every gop-th frame is a key frame; stream headers are repeated before each key frame so a
  // decoder can start at any of them.
  int gop = 5;
  // Picture i carries first_number + i.
  int first_number = 0;
  // H.264 only: full-range luma (decoded as yuvj420p).
  bool full_range = false;
  // H.264 only: this many B-frames between reference frames (a fixed pattern). Frames then come
  // out in decoding order, which differs from picture order.
  int b_frames = 0;
  // Whole pictures of the frame-number code, or a moving scene that looks like video with the
  // code in a band along its top (moving_scene.h; at least 32 pixels high).
  enum class Picture { kFrameNumber, kMovingScene } picture = Picture::kFrameNumber;
};

struct EncodedFrame {
  std::vector<std::uint8_t> bytes;
  bool key = false;
  int index = 0;   // position in the stream (decoding order)
  int number = 0;  // the number the picture carries
};

// Encodes the clip (without B-frames, frames come out in picture order). Throws
// std::runtime_error when the encoder is missing or refuses the options.
std::vector<EncodedFrame> EncodeClip(const ClipOptions& options);

// Writes the frames back to back as one elementary stream, and beside it path + ".idx" with one
// line "index key offset size" per frame.
void WriteElementaryStream(const std::filesystem::path& path,
                           const std::vector<EncodedFrame>& frames);

// The usual file extension of an elementary stream of the codec ("h264" or "m4v").
std::string StreamExtension(VideoCodec codec);

}  // namespace test_media
