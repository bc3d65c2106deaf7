#pragma once
// The decoder family: one frame's video payload in, one packed YUY2 picture out (per two pixels
// Y0 U Y1 V; rows of width x 2 bytes without padding), owned by the decoder and valid until its
// next DecodeFrame, Resize or deletion.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/gfx/types.h"

namespace engine {

inline constexpr int kDecodeConsumed = 1;
inline constexpr int kDecodeError = -1;

inline constexpr int kResizeUnchanged = 0;
inline constexpr int kResizeReopened = 1;
inline constexpr int kResizeFailed = -1;

// Picture sizes a decoder accepts for its output.
inline constexpr int kMinPictureSide = 16;
inline constexpr int kMaxPictureSide = 8192;

class CVideoDecoder {
 public:
  CVideoDecoder() = default;
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // kDecodeConsumed when the payload was taken (*picture is set only when a picture came out),
  // kDecodeError when it could not be decoded or the decoder is not initialised.
  virtual int DecodeFrame(const std::uint8_t* data, int length, std::uint8_t** picture);
  // The codec's own 4:2:0 planes of the last picture, where that picture is exactly those
  // planes interleaved (a pane may be drawn from either); valid as long as the picture. False
  // where there are none.
  virtual bool LastPlanes(platform::gfx::PlanarPicture* planes) const;
  // From now on DecodeFrame may hand back the picture unpacked where LastPlanes holds it: its
  // bytes are written by Packed, for callers that draw from the planes and need the packed
  // picture only now and then. False, changing nothing, where the decoder cannot.
  virtual bool PackOnDemand();
  // The last picture, packed first where it was left unpacked; null where there is none. May
  // run on another thread than DecodeFrame's, but never at the same time as it.
  virtual std::uint8_t* Packed();
  // kResizeUnchanged, kResizeReopened (the codec was opened again for the new size) or
  // kResizeFailed.
  virtual int Resize(int width, int height);
  virtual bool InitDecode(int width, int height);
  virtual ~CVideoDecoder();
  // The lock that serialises opening and closing codecs across every decoder of the process.
  virtual void SetLock(std::mutex* lock);

 protected:
  std::mutex* lock() const { return lock_; }

 private:
  std::mutex* lock_ = nullptr;
};

// The one process-wide codec lock that CreateVideoDecoder hands to every decoder.
std::mutex& CodecLock();

// Codec byte 0 of a stream description is MPEG-4 Part 2, any other value H.264. The decoder
// holds the process-wide codec lock; InitDecode must succeed before it decodes.
std::unique_ptr<CVideoDecoder> CreateVideoDecoder(std::uint8_t codec);

}  // namespace engine
