/*
 * Produces numbered test pictures over a moving background. The constructor builds a libavfilter
 * graph in which testsrc2 feeds a buffersink through a yuv420p conversion. Each call to Next pulls
 * one picture from the sink, draws the frame number into a band at the top of the caller's planes,
 * and copies the upper part of the scene below the band. The Graph object owns the graph and one
 * reused frame, and any failure in setup or in pulling a picture throws std::runtime_error.
 */
#include "testing/media/moving_scene.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testing/media/frame_pattern.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/frame.h>
}

namespace test_media {

struct MovingScene::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* frame = nullptr;
  ~Graph() {
    av_frame_free(&frame);
    avfilter_graph_free(&graph);
  }
};

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("moving scene: " + what);
}

}  // namespace

// Rounded down to even so that the band ends on a chroma row boundary. For example, height 200
// gives 24 and height 100 gives 16.
int SceneBandHeight(int height) { return std::max(16, height / 8) & ~1; }

MovingScene::MovingScene(int width, int height, int rate)
    : graph_(std::make_unique<Graph>()), width_(width), height_(height) {
  // The 32-row minimum leaves at least 16 scene rows under the smallest band.
  if (width < 16 || height < 32 || rate < 1) Fail("bad size or rate");
  graph_->graph = avfilter_graph_alloc();
  graph_->frame = av_frame_alloc();
  // If Fail throws from here on, graph_ is already constructed, so its destructor frees whatever
  // was allocated.
  if (graph_->graph == nullptr || graph_->frame == nullptr) Fail("no memory");
  const AVFilter* sink = avfilter_get_by_name("buffersink");
  if (sink == nullptr ||
      avfilter_graph_create_filter(&graph_->sink, sink, "out", nullptr, nullptr, graph_->graph) < 0) {
    Fail("no picture sink");
  }
  const std::string description = "testsrc2=size=" + std::to_string(width) + "x" +
                                  std::to_string(height) + ":rate=" + std::to_string(rate) +
                                  ",format=yuv420p";
  AVFilterInOut* outputs = avfilter_inout_alloc();
  if (outputs == nullptr) Fail("no memory");
  outputs->name = av_strdup("out");
  outputs->filter_ctx = graph_->sink;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  // The sink's entry is passed as the third argument under the name "out", so the unlabelled end
  // of the filter chain is linked to the sink.
  const int parsed = avfilter_graph_parse_ptr(graph_->graph, description.c_str(), &outputs,
                                              nullptr, nullptr);
  // Frees whatever the parser left of the list, whether or not parsing succeeded.
  avfilter_inout_free(&outputs);
  if (parsed < 0 || avfilter_graph_config(graph_->graph, nullptr) < 0) {
    Fail("the test source refused " + description);
  }
}

// Defined here, where Graph is a complete type, so graph_ can destroy it.
MovingScene::~MovingScene() = default;

void MovingScene::Next(int number, std::uint8_t* y, std::ptrdiff_t y_stride, std::uint8_t* u,
                       std::ptrdiff_t u_stride, std::uint8_t* v, std::ptrdiff_t v_stride) {
  AVFrame* f = graph_->frame;
  // Drops the previous picture's buffers before the sink fills the same frame again.
  av_frame_unref(f);
  if (av_buffersink_get_frame(graph_->sink, f) < 0) Fail("the test source ended");
  if (f->width != width_ || f->height != height_ || f->format != AV_PIX_FMT_YUV420P) {
    Fail("the test source changed its pictures");
  }
  // The band goes on top and the scene's upper part below it, so the scene's clock (at its
  // top left) shows under the channel name a viewer writes into the picture's corner.
  const int band = SceneBandHeight(height_);
  const int cw = (width_ + 1) / 2;
  // The band is drawn as a picture band rows high; since band is even, its chroma fills exactly
  // band / 2 rows.
  DrawFrameNumber(number, width_, band, y, y_stride, u, u_stride, v, v_stride);
  for (int row = band; row < height_; ++row) {
    // Output row r takes scene row r - band, so the scene's bottom band rows are dropped. For
    // example, height 240 with a band of 30 copies scene rows 0 to 209 into output rows 30 to 239.
    std::memcpy(y + row * y_stride, f->data[0] + (row - band) * f->linesize[0], width_);
  }
  for (int row = band / 2; row < (height_ + 1) / 2; ++row) {
    std::memcpy(u + row * u_stride, f->data[1] + (row - band / 2) * f->linesize[1], cw);
    std::memcpy(v + row * v_stride, f->data[2] + (row - band / 2) * f->linesize[2], cw);
  }
}

}  // namespace test_media
