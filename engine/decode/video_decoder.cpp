/*
 * Supplies CVideoDecoder's defaults, which consume a payload without a picture, keep the size,
 * offer no planes or on-demand packing, and accept any initialisation. It also holds the
 * process-wide codec lock and the factory that hands that lock to each new decoder.
 */
#include "engine/decode/video_decoder.h"

#include "engine/decode/h264_decoder.h"
#include "engine/decode/mpeg4_decoder.h"

namespace engine {

int CVideoDecoder::DecodeFrame(const std::uint8_t*, int, std::uint8_t**) {
  return kDecodeConsumed;
}

int CVideoDecoder::Resize(int, int) { return kResizeUnchanged; }

bool CVideoDecoder::LastPlanes(platform::gfx::PlanarPicture*) const { return false; }

bool CVideoDecoder::PackOnDemand() { return false; }

std::uint8_t* CVideoDecoder::Packed() { return nullptr; }

bool CVideoDecoder::InitDecode(int, int) { return true; }

CVideoDecoder::~CVideoDecoder() = default;

void CVideoDecoder::SetLock(std::mutex* lock) { lock_ = lock; }

// A function-local static, built on the first call with thread-safe initialisation; every caller
// gets the same object.
std::mutex& CodecLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<CVideoDecoder> CreateVideoDecoder(std::uint8_t codec) {
  std::unique_ptr<CVideoDecoder> decoder;
  if (codec == 0) {
    decoder = std::make_unique<CMpeg4Decoder>();
  } else {
    decoder = std::make_unique<CH264Decoder>();
  }
  decoder->SetLock(&CodecLock());
  return decoder;
}

}  // namespace engine
