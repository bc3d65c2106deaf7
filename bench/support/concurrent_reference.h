#pragma once
// The limit a live view is measured against: the same number of plain threads as channels,
// each decoding the same clip with libavcodec at the stream's frame rate and drawing it with
// libyuv into a 32-bit picture of the pane's size (straight from the decoder's planes, by
// libyuv's cheaper route for the two sizes, with the filter that meets the picture bar at that
// size: see reference_filter.h). No network, no ring, no window, no packed copy of the picture: what is left when
// only the work that shows the picture is done. Also the process's own usage figures, so the
// client's run and the reference's can be printed side by side.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Process-wide figures from getrusage (every thread of the process).
struct Usage {
  double cpu_seconds = 0;  // user + system
  long voluntary_switches = 0;
  long involuntary_switches = 0;
  long minor_faults = 0;
};

Usage ReadUsage();

// The process's resident memory now (VmRSS), in KiB; -1 where it cannot be read.
long ResidentKb();

// `after` minus `before`, divided by the frames drawn between them.
struct PerFrame {
  double cpu_ms = 0;
  double voluntary_switches = 0;
  double involuntary_switches = 0;
  double minor_faults = 0;
  long frames = 0;
  long resident_kb = 0;  // the process's resident memory at the end of the span, where read
};

PerFrame Divide(const Usage& before, const Usage& after, long frames);

// "CPU 0.412 ms, 1.02 voluntary + 0.03 involuntary switches, 0.00 minor faults (N frames)".
std::string FormatPerFrame(const PerFrame& figures);

struct ConcurrentOptions {
  int channels = 16;
  int picture_width = 704;  // the clip's size
  int picture_height = 576;
  int pane_width = 477;
  int pane_height = 267;
  double fps = 25.0;
  double warm_up_seconds = 1.0;
  double seconds = 3.0;
};

// Runs the threads over H.264 `payloads` (one access unit each, the clip looping) and returns
// the process's figures per drawn frame over the measured span. Prints the filter with its
// PSNR, the load average, and a warning when the span's two halves differ by more than 10%.
PerFrame RunConcurrentDecodeDraw(const std::vector<std::vector<std::uint8_t>>& payloads,
                                 const ConcurrentOptions& options);

// How far apart two measurements of the same reference are, as a share of their mean.
double Drift(double first_ms, double second_ms);

// Prints a warning naming `what` when `first_ms` and `second_ms` drift more than 10% apart:
// a ratio held against such a reference says little.
void WarnOfDrift(const char* what, double first_ms, double second_ms);

// "load average 0.84 1.02 1.10".
std::string LoadAverage();

}  // namespace bench
