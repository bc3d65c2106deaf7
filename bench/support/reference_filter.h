#pragma once
// The scaling filter of the live references: of libyuv's filters, the one that costs least per
// picture while its picture still meets the suite's bar (PSNR at least 35 dB against
// libswscale's bilinear picture, on decoded test clips: frame-number codes and the moving
// scene), for one picture size into one pane size; where none meets it, the cheapest of those
// nearest to it. A reference that scaled better than the bar asks would charge the client for
// quality nobody wants of it.

#include <libyuv/scale.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

inline constexpr double kPictureBarDb = 35.0;

struct ReferenceFilter {
  libyuv::FilterMode filter = libyuv::kFilterBox;
  const char* name = "box";
  double psnr_db = 0;          // worst over the test pictures
  double cpu_us = 0;           // scale + convert of one picture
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

// Measures every filter on the test clips: a fraction of a second.
ReferenceFilter CheapestFilterMeetingBar(int picture_width, int picture_height, int pane_width,
                                         int pane_height);

}  // namespace bench
