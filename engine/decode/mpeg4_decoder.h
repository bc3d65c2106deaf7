#pragma once

#include <memory>

#include "engine/decode/video_decoder.h"

namespace engine {

class CodecSession;

// MPEG-4 Part 2 through libavcodec. A decoding error is skipped (the payload still counts as
// consumed); only a picture that came out is handed back.
class CMpeg4Decoder final : public CVideoDecoder {
 public:
  CMpeg4Decoder();
  ~CMpeg4Decoder() override;

  int DecodeFrame(const std::uint8_t* data, int length, std::uint8_t** picture) override;
  bool LastPlanes(platform::gfx::PlanarPicture* planes) const override;
  bool PackOnDemand() override;
  std::uint8_t* Packed() override;
  // Keeps the codec and only resizes the output picture.
  int Resize(int width, int height) override;
  bool InitDecode(int width, int height) override;

 private:
  std::unique_ptr<CodecSession> session_;
};

}  // namespace engine
