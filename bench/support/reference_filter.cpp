/*
 * Chooses and performs the references' scaling. PlanesToPane draws 4:2:0 planes into a 32-bit
 * pane, converting first or scaling first depending on which side has more pixels, and reuses its
 * own buffers between calls. FilterMeetingBar decodes two short test clips and draws each picture
 * with every libyuv filter through Draw. It scores each filter by its worst PSNR against a
 * libswscale bilinear picture and returns the first filter in order of work that meets Bar.
 * CheapestMeetingBar applies the same bar but chooses by measured cost, which LeastCpuUs supplies.
 */
#include "bench/support/reference_filter.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/scale_argb.h>

#include "testing/media/picture_quality.h"

namespace bench {
namespace {

// Counts only the calling thread's CPU time, so other threads and waits are left out.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A picture as the decoder hands it over (4:2:0 planes) and the YUY2 picture the client keeps
// of it, which the bar's picture is made from.
struct Planes {
  int w, h;
  std::vector<std::uint8_t> y, u, v, yuy2;
};

Planes FromYuy2(const test_media::Yuy2Picture& p) {
  // The round trip through I420 back to YUY2 makes `yuy2`, which the libswscale reference is drawn
  // from, hold exactly the chroma the planes hold. Any detail lost to 4:2:0 is therefore lost on
  // both sides.
  Planes out{p.width, p.height, {}, {}, {}, std::vector<std::uint8_t>(p.bytes.size())};
  // Halving truncates, so an odd width or height drops the last chroma column or row.
  const int cw = p.width / 2, ch = p.height / 2;
  out.y.resize(std::size_t(p.width) * p.height);
  out.u.resize(std::size_t(cw) * ch);
  out.v.resize(out.u.size());
  libyuv::YUY2ToI420(p.bytes.data(), p.width * 2, out.y.data(), p.width, out.u.data(), cw,
                     out.v.data(), cw, p.width, p.height);
  libyuv::I420ToYUY2(out.y.data(), p.width, out.u.data(), cw, out.v.data(), cw, out.yuy2.data(),
                     p.width * 2, p.width, p.height);
  return out;
}

// The reference's drawing of one picture into a picture of the pane's size.
class Draw {
 public:
  // Owns its ARGB output, so the pointer Run returns is overwritten by the next Run.
  Draw(int w, int h) : w_(w), draw_(w, h), argb_(std::size_t(w) * h * 4) {}

  const std::uint8_t* Run(const Planes& p, libyuv::FilterMode filter) {
    const int pcw = p.w / 2;
    draw_.Draw(p.y.data(), p.w, p.u.data(), pcw, p.v.data(), pcw, p.w, p.h, filter, argb_.data(),
               w_ * 4);
    return argb_.data();
  }

 private:
  int w_;
  PlanesToPane draw_;
  std::vector<std::uint8_t> argb_;
};

}  // namespace

// cw_ rounds up so an odd pane width still gets a chroma column for its last pixel.
PlanesToPane::PlanesToPane(int pane_width, int pane_height)
    : w_(pane_width), h_(pane_height), cw_((pane_width + 1) / 2) {}

bool PlanesToPane::ConvertsFirst(int width, int height) const {
  // The products are taken in 64 bits so large sizes cannot overflow int. Example: a 477x267 pane
  // has 127,359 pixels against 405,504 for 704x576, so the planes are scaled first.
  return std::int64_t{w_} * h_ > std::int64_t{width} * height;
}

const char* PlanesToPane::RouteFor(int width, int height) const {
  return ConvertsFirst(width, height) ? "I420ToARGB, ARGBScale" : "I420Scale, I420ToARGB";
}

void PlanesToPane::Draw(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride,
                        const std::uint8_t* v, int v_stride, int width, int height,
                        libyuv::FilterMode filter, std::uint8_t* argb, int argb_stride) {
  if (ConvertsFirst(width, height)) {
    // The buffers only grow on resize and are kept across calls, so later frames of the same size
    // allocate nothing.
    argb_.resize(std::size_t(width) * height * 4);
    libyuv::I420ToARGB(y, y_stride, u, u_stride, v, v_stride, argb_.data(), width * 4, width,
                       height);
    libyuv::ARGBScale(argb_.data(), width * 4, width, height, argb, argb_stride, w_, h_, filter);
    return;
  }
  y_.resize(std::size_t(w_) * h_);
  // Chroma rows round up for odd pane heights, matching cw_ for width.
  u_.resize(std::size_t(cw_) * ((h_ + 1) / 2));
  v_.resize(u_.size());
  libyuv::I420Scale(y, y_stride, u, u_stride, v, v_stride, width, height, y_.data(), w_,
                    u_.data(), cw_, v_.data(), cw_, w_, h_, filter);
  libyuv::I420ToARGB(y_.data(), w_, u_.data(), cw_, v_.data(), cw_, argb, argb_stride, w_, h_);
}

namespace {

// libyuv's filters differ from libswscale's on fine detail when shrinking, so at some sizes none
// gets to the bar: then any within half a decibel of the best counts as meeting it.
double Bar(const std::vector<double>& psnr_db) {
  const double best_db = *std::max_element(psnr_db.begin(), psnr_db.end());
  // Example: if the best filter reaches 33.2 dB, the bar drops to 32.7 dB. If the best reaches 37
  // dB, the bar stays at 35 dB.
  return std::min(kPictureBarDb, best_db - 0.5);
}

}  // namespace

std::size_t FirstMeetingBar(const std::vector<double>& psnr_db) {
  const double bar = Bar(psnr_db);
  std::size_t i = 0;
  while (psnr_db[i] < bar) ++i;
  return i;
}

std::size_t CheapestMeetingBar(const std::vector<Measured>& candidates) {
  std::vector<double> psnr_db;
  for (const auto& c : candidates) psnr_db.push_back(c.psnr_db);
  const double bar = Bar(psnr_db);
  // candidates.size() marks that nothing is chosen yet. At least the best candidate always meets
  // the bar, so a real index replaces it.
  std::size_t cheapest = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].psnr_db < bar) continue;
    // The strict comparison keeps the earlier candidate when costs tie.
    if (cheapest == candidates.size() || candidates[i].cpu_us < candidates[cheapest].cpu_us) {
      cheapest = i;
    }
  }
  return cheapest;
}

double LeastCpuUs(const std::function<void()>& draw) {
  constexpr int kCalls = 20;
  double least = 1e9;
  // Five rounds of 20 calls each. Keeping the least round's average discards rounds slowed by
  // other load.
  for (int round = 0; round < 5; ++round) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kCalls; ++i) draw();
    least = std::min(least, (ThreadCpuSeconds() - start) / kCalls);
  }
  return least * 1e6;
}

ReferenceFilter FilterMeetingBar(int pw, int ph, int w, int h) {
  // Frame-number pictures come first, then the same clip settings with the moving scene, so both
  // kinds of content are scored.
  test_media::ClipOptions clip{test_media::VideoCodec::kH264, pw, ph, 6, 3, 0};
  std::vector<Planes> pictures;
  for (const auto& p : test_media::DecodeClipToYuy2(clip)) pictures.push_back(FromYuy2(p));
  clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  for (const auto& p : test_media::DecodeClipToYuy2(clip)) pictures.push_back(FromYuy2(p));
  std::vector<std::vector<std::uint8_t>> wanted;
  // Each wanted picture is the libswscale bilinear drawing of the same YUY2 picture at the pane
  // size.
  for (const auto& p : pictures) wanted.push_back(test_media::BilinearBgra({p.w, p.h, p.yuy2}, w, h));

  // In the order of the work each does per picture: none samples, linear filters along rows,
  // bilinear along rows and columns, box averages every source pixel.
  const ReferenceFilter candidates[] = {{libyuv::kFilterNone, "none"},
                                        {libyuv::kFilterLinear, "linear"},
                                        {libyuv::kFilterBilinear, "bilinear"},
                                        {libyuv::kFilterBox, "box"}};
  Draw draw(w, h);
  std::vector<ReferenceFilter> filters;
  std::vector<double> psnr_db;
  for (ReferenceFilter c : candidates) {
    // The score starts high so the first real PSNR replaces it; each candidate keeps its worst
    // picture.
    c.psnr_db = 99;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const std::uint8_t* got = draw.Run(pictures[i], c.filter);
      c.psnr_db = std::min(c.psnr_db, test_media::PsnrBgr(got, w * 4, wanted[i].data(), w * 4, w, h));
    }
    filters.push_back(c);
    psnr_db.push_back(c.psnr_db);
  }
  // The choice depends only on PSNR, so it is the same every time for the same sizes.
  return filters[FirstMeetingBar(psnr_db)];
}

}  // namespace bench
