#pragma once
// A moving test scene for pictures that should look like video: libavfilter's testsrc2 (a
// moving colour pattern with a running clock), with the frame-number code in a band along the
// top, so a reader can still tell the frames apart.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace test_media {

// The height of the frame-number band at the top of a scene picture of that height.
int SceneBandHeight(int height);

class MovingScene {
 public:
  // Throws std::runtime_error when the filter is not available or refuses the size.
  MovingScene(int width, int height, int rate);
  ~MovingScene();
  MovingScene(const MovingScene&) = delete;
  MovingScene& operator=(const MovingScene&) = delete;

  // The scene's next picture into the planes of a 4:2:0 picture of the scene's size, with
  // `number` in the band.
  void Next(int number, std::uint8_t* y, std::ptrdiff_t y_stride, std::uint8_t* u,
            std::ptrdiff_t u_stride, std::uint8_t* v, std::ptrdiff_t v_stride);

 private:
  struct Graph;
  std::unique_ptr<Graph> graph_;
  int width_;
  int height_;
};

}  // namespace test_media
