#pragma once
// Conversion of a decoded frame, whatever its size and pixel format, into exactly the planar
// 4:2:0 picture (Y of width x height, then U and V of a quarter each, rows without padding) an
// encoder was configured for.

#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace engine {

class I420Converter {
 public:
  I420Converter() = default;
  ~I420Converter();
  I420Converter(const I420Converter&) = delete;
  I420Converter& operator=(const I420Converter&) = delete;

  // Writes width x height x 3 / 2 bytes at out (width and height even) and nothing past them.
  // False (the frame is to be dropped) when the frame is empty or cannot be converted.
  bool Convert(const AVFrame& frame, std::uint8_t* out, int width, int height);

 private:
  SwsContext* scaler_ = nullptr;
};

}  // namespace engine
