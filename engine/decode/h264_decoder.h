/*
 * Declares the H.264 decoder; its CodecSession sits behind a unique_ptr so this header needs only
 * a forward declaration, with the destructor defined where that type is complete.
 */
#pragma once

#include <memory>

#include "engine/decode/video_decoder.h"

namespace engine {

class CodecSession;

// H.264 through libavcodec, reopened when the picture size changes.
class CH264Decoder final : public CVideoDecoder {
 public:
  CH264Decoder();
  ~CH264Decoder() override;

  int DecodeFrame(const std::uint8_t* data, int length, std::uint8_t** picture) override;
  bool LastPlanes(platform::gfx::PlanarPicture* planes) const override;
  bool PackOnDemand() override;
  std::uint8_t* Packed() override;
  int Resize(int width, int height) override;
  bool InitDecode(int width, int height) override;

 private:
  std::unique_ptr<CodecSession> session_;
};

}  // namespace engine
