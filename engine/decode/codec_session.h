#pragma once
// One open libavcodec video decoder with its packet, frame, converter and output picture: what
// both decoders of the family share, and what a transcoder decodes with (planar output).

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/decode/i420_converter.h"
#include "engine/decode/yuy2_converter.h"
#include "platform/gfx/types.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace engine {

class CodecSession {
 public:
  enum class Codec { kH264, kMpeg4 };

  // The output picture: packed YUY2 (width x height x 2 bytes) or planar 4:2:0 (width x height
  // x 3 / 2 bytes, even sizes only).
  enum class Output { kYuy2, kI420 };

  explicit CodecSession(Codec codec, Output output = Output::kYuy2);
  ~CodecSession();
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;

  // Sizes the output picture and (re)opens the codec under lock (which may be null). On false
  // the session is closed.
  bool Open(int width, int height, std::mutex* lock);
  void Close(std::mutex* lock);
  bool is_open() const { return context_ != nullptr; }

  // Output picture only; the codec stays as it is.
  bool SetPictureSize(int width, int height);

  // Sends one payload (length > 0) and converts every picture that comes out into the output
  // picture. Returns the number of pictures written, or -1 when the codec rejected the payload.
  int Decode(const std::uint8_t* data, int length);

  std::uint8_t* picture() const { return picture_.get(); }
  // From now on a picture whose planes are kept (Planes) is left unpacked until Packed asks
  // for it: callers that draw from the planes pay for packing only when they need the bytes.
  void PackOnDemand() { pack_on_demand_ = true; }
  // The output picture, packed first if it was left unpacked. May be called from another
  // thread than Decode's, but never at the same time as Decode.
  std::uint8_t* Packed();
  // The decoder's own planes of the last YUY2 picture, where that picture is exactly those
  // planes interleaved; valid as long as the picture. False otherwise.
  bool Planes(platform::gfx::PlanarPicture* planes) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct AvFree {
    void operator()(std::uint8_t* p) const;
  };

  int ReceivePictures();

  Codec codec_;
  Output output_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  // The frame of the last YUY2 picture, kept while it is that picture's planes.
  AVFrame* shown_ = nullptr;
  bool shown_is_picture_ = false;
  AVPacket* packet_ = nullptr;
  // The payload is copied here so the codec may read its padding past the end. The codec
  // takes a reference to it rather than a copy of its own, and once the codec has let go the
  // next payload goes into the same buffer.
  AVBufferRef* payload_ = nullptr;
  Yuy2Converter converter_;
  bool pack_on_demand_ = false;
  std::mutex pack_mutex_;  // guards unpacked_ and the packing of the picture
  bool unpacked_ = false;  // the picture is shown_'s, not yet packed
  I420Converter planar_;
  std::unique_ptr<std::uint8_t, AvFree> picture_;
  int width_ = 0;
  int height_ = 0;
};

bool IsValidPictureSize(int width, int height);

}  // namespace engine
