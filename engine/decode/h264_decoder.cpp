/*
 * Adapts CodecSession to the CVideoDecoder interface for H.264. Each call forwards to the session,
 * and opening and closing pass lock() so the codec's open and free run under it. Resize reopens
 * the codec only when the size really changes.
 */
#include "engine/decode/h264_decoder.h"

#include "engine/decode/codec_session.h"

namespace engine {

CH264Decoder::CH264Decoder()
    : session_(std::make_unique<CodecSession>(CodecSession::Codec::kH264)) {}

CH264Decoder::~CH264Decoder() { session_->Close(lock()); }

bool CH264Decoder::InitDecode(int width, int height) {
  return session_->Open(width, height, lock());
}

int CH264Decoder::DecodeFrame(const std::uint8_t* data, int length, std::uint8_t** picture) {
  if (!session_->is_open() || length < 0) return kDecodeError;
  // An empty packet would put the codec into draining for good: nothing to do instead.
  if (length == 0) return kDecodeConsumed;
  const int pictures = session_->Decode(data, length);
  if (pictures < 0) return kDecodeError;
  // *picture is written only when a picture came out, so callers pass it in as null.
  if (pictures > 0 && picture != nullptr) *picture = session_->picture();
  return kDecodeConsumed;
}

bool CH264Decoder::LastPlanes(platform::gfx::PlanarPicture* planes) const {
  return session_->Planes(planes);
}

bool CH264Decoder::PackOnDemand() {
  session_->PackOnDemand();
  return true;
}

std::uint8_t* CH264Decoder::Packed() { return session_->Packed(); }

int CH264Decoder::Resize(int width, int height) {
  if (!IsValidPictureSize(width, height)) return kResizeFailed;
  // At the same size the open codec keeps its reference pictures, so a following P-frame still
  // decodes.
  if (session_->is_open() && width == session_->width() && height == session_->height()) {
    return kResizeUnchanged;
  }
  return session_->Open(width, height, lock()) ? kResizeReopened : kResizeFailed;
}

}  // namespace engine
