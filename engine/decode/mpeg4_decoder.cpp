/*
 * Adapts CodecSession to CVideoDecoder for MPEG-4 Part 2. Unlike the H.264 decoder, a payload the
 * codec rejects still reports consumed. Resize keeps the codec open, only resizes the output
 * picture, and reports kResizeUnchanged on success.
 */
#include "engine/decode/mpeg4_decoder.h"

#include "engine/decode/codec_session.h"

namespace engine {

CMpeg4Decoder::CMpeg4Decoder()
    : session_(std::make_unique<CodecSession>(CodecSession::Codec::kMpeg4)) {}

CMpeg4Decoder::~CMpeg4Decoder() { session_->Close(lock()); }

bool CMpeg4Decoder::InitDecode(int width, int height) {
  return session_->Open(width, height, lock());
}

int CMpeg4Decoder::DecodeFrame(const std::uint8_t* data, int length, std::uint8_t** picture) {
  if (!session_->is_open() || length < 0 || (data == nullptr && length > 0)) return kDecodeError;
  if (length == 0) return kDecodeConsumed;
  // A negative Decode result falls through to kDecodeConsumed with *picture untouched.
  if (session_->Decode(data, length) > 0 && picture != nullptr) *picture = session_->picture();
  return kDecodeConsumed;
}

bool CMpeg4Decoder::LastPlanes(platform::gfx::PlanarPicture* planes) const {
  return session_->Planes(planes);
}

bool CMpeg4Decoder::PackOnDemand() {
  session_->PackOnDemand();
  return true;
}

std::uint8_t* CMpeg4Decoder::Packed() { return session_->Packed(); }

int CMpeg4Decoder::Resize(int width, int height) {
  return session_->SetPictureSize(width, height) ? kResizeUnchanged : kResizeFailed;
}

}  // namespace engine
