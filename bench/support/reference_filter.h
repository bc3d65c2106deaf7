#pragma once
// The scaling filter of the live references: of libyuv's filters, the first in the order of the
// work they do per picture (none, linear, bilinear, box) whose picture meets the suite's bar
// (PSNR at least 35 dB against libswscale's bilinear picture, on decoded test clips:
// frame-number codes and the moving scene), for one picture size into one pane size; where none
// meets it, the first of those nearest to it. The choice rests on the pictures alone, never on
// a timing, so it is the same in every round of a run and in every run. A reference that scaled
// better than the bar asks would charge the client for quality nobody wants of it.

#include <libyuv/scale.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

inline constexpr double kPictureBarDb = 35.0;

// The references' drawing of a picture the decoder gives as 4:2:0 planes, straight from them,
// by libyuv's cheaper route for the two sizes: into a pane of no more pixels than the picture,
// the planes are scaled (I420Scale), then converted to 32-bit colour (I420ToARGB); into a
// larger one the picture is converted first and the 32-bit picture scaled up (ARGBScale), so
// the conversion runs over the fewer pixels and the scale over libyuv's faster 32-bit rows. The
// route follows from the sizes alone, never from a timing.
class PlanesToPane {
 public:
  PlanesToPane(int pane_width, int pane_height);
  // Into `argb`, `argb_stride` bytes a row.
  void Draw(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride,
            const std::uint8_t* v, int v_stride, int width, int height, libyuv::FilterMode filter,
            std::uint8_t* argb, int argb_stride);
  // The route for a picture of that size, as "I420Scale, I420ToARGB" or the other.
  const char* RouteFor(int width, int height) const;

 private:
  bool ConvertsFirst(int width, int height) const;

  int w_, h_, cw_;
  std::vector<std::uint8_t> y_, u_, v_;  // the scaled planes
  std::vector<std::uint8_t> argb_;       // the converted picture
};

struct ReferenceFilter {
  libyuv::FilterMode filter = libyuv::kFilterBox;
  const char* name = "box";
  double psnr_db = 0;  // worst over the test pictures
};

// What a candidate way of drawing gives: its worst PSNR and its cost per picture.
struct Measured {
  double psnr_db = 0;
  double cpu_us = 0;
};

// The candidate to compare with: the cheapest meeting the bar; where none does, the cheapest of
// those nearest to it (the best PSNR and any within half a decibel of it). `candidates` is
// not empty.
std::size_t CheapestMeetingBar(const std::vector<Measured>& candidates);

// The least thread CPU time of a few rounds of `draw` (microseconds a call): on a shared
// machine the least is what the work costs.
double LeastCpuUs(const std::function<void()>& draw);

// The first of `psnr_db` (candidates in order of their work) that meets the bar; where none
// does, the first within half a decibel of the best. `psnr_db` is not empty.
std::size_t FirstMeetingBar(const std::vector<double>& psnr_db);

// Draws the test clips with every filter and picks by the rule above: a fraction of a second.
ReferenceFilter FilterMeetingBar(int picture_width, int picture_height, int pane_width,
                                 int pane_height);

}  // namespace bench
