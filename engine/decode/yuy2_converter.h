#pragma once
// Conversion of a decoded frame, whatever its size and pixel format, into exactly the packed
// YUY2 picture the decoder was configured for.

#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace engine {

class Yuy2Converter {
 public:
  Yuy2Converter();
  ~Yuy2Converter();
  Yuy2Converter(const Yuy2Converter&) = delete;
  Yuy2Converter& operator=(const Yuy2Converter&) = delete;

  // Writes width x height x 2 bytes at out and nothing past them. False (the frame is to be
  // dropped) when the frame is empty or its format cannot be converted.
  bool Convert(const AVFrame& frame, std::uint8_t* out, int width, int height);
  // Whether the frame's picture of that size is its own planes interleaved, nothing scaled:
  // 4:2:0 in studio range, of the picture's width (even) and height.
  static bool Interleaves(const AVFrame& frame, int width, int height);

 private:
  struct Shape {
    int src_width = 0;
    int src_height = 0;
    int src_format = -1;
    bool src_full_range = false;
    int width = 0;
    int height = 0;
    bool operator==(const Shape&) const = default;
  };
  struct AvFree {
    void operator()(std::uint8_t* p) const;
  };

  bool Prepare(const Shape& shape);

  SwsContext* scaler_ = nullptr;
  Shape shape_;
  // The scaler stores whole runs of pixels: widths that are not a multiple of 16 are scaled
  // into this wider buffer first, then copied row by row.
  std::unique_ptr<std::uint8_t, AvFree> scratch_;
  int scratch_stride_ = 0;
};

}  // namespace engine
