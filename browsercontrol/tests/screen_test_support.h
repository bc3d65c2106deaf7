#pragma once
// What the tests of the main view's screens share: clips of numbered pictures, .dvf recordings of
// them made by the project's writer, and the number a screen shows, read off the window.

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/screen_area.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_globals.h"
#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_writer.h"
#include "engine/render/video_render.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/tick_count.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"

namespace screen_test {

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;

// `count` H.264 pictures numbered from `first_number`, 40 ms apart.
inline std::vector<sim::SimFrame> Clip(int count, int first_number) {
  test_media::ClipOptions options;
  options.codec = test_media::VideoCodec::kH264;
  options.width = kWidth;
  options.height = kHeight;
  options.frame_count = count;
  options.first_number = first_number;
  return sim::ClipFrames(test_media::EncodeClip(options), 5000);
}

// A recorder's live stream of `frames` at their time stamps, over and over, main and sub stream
// of the clip's size; `device_type` 0 is a recorder's own, 20 a camera's.
inline sim::StreamScript LiveLoop(std::vector<sim::SimFrame> frames, std::uint8_t device_type) {
  sim::StreamScript live;
  live.profile.stream_version = 104;
  live.profile.codec = 1;
  live.profile.main_width = live.profile.sub_width = kWidth;
  live.profile.main_height = live.profile.sub_height = kHeight;
  live.profile.device_type = device_type;
  live.frames = std::move(frames);
  live.loop = true;
  live.pacing = sim::Pacing::kTimeStamps;
  return live;
}

// Writes the clip into a new file of the writer (its folders and name are the writer's); the
// file's path.
inline std::string WriteClip(CDvfFileWriter& writer, int count, int first_number) {
  EXPECT_TRUE(writer.Create());
  writer.SetPictureSize(kWidth, kHeight);
  writer.SetCodec(1);
  writer.UpdateHeader();
  for (const auto& f : Clip(count, first_number)) {
    engine::protocol::FrameHeader h;
    h.frame_type = f.key ? 0x10 : 0;
    h.timestamp_ms = f.time_stamp;
    h.payload_length = static_cast<std::uint32_t>(f.payload.size());
    const auto head = engine::protocol::Encode(h);
    std::vector<std::uint8_t> frame(head.begin(), head.end());
    frame.insert(frame.end(), f.payload.begin(), f.payload.end());
    EXPECT_EQ(writer.WriteFrame(frame.data(), frame.size(), 104), CDvfFileWriter::WriteResult::kWritten);
  }
  const std::string path = writer.path();
  writer.Close();
  return path;
}

// The frame number shown in a pane of the view's video area now.
inline std::optional<int> NumberIn(vantor::CMainViewDlg& view, int screen) {
  const platform::gfx::Rect r = view.Renderer()->PaneRect(screen);
  const auto pixels = platform::ui::test::GrabWindow(view.VideoArea().m_hWnd);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  if (w <= 16 || h <= 8) return std::nullopt;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const COLORREF c = pixels.At(r.left + x, r.top + y);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  }
  return test_media::ReadFrameNumberRgb(rgb.data(), w, h, w * 4, 4);
}

// The control embedded in a host page with its view enabled and automatic play off; the
// listened screen is reset afterwards, as it outlives the view. The screens' streams time a
// silence by the test's clock, which moves only when a test says so.
class EmbeddedViewTest : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    BeforeEmbedding();
    embedded_ = std::make_unique<Embedded>(Embed("http://127.0.0.1:8080/index.html"));
    ASSERT_TRUE(embedded_->control);
    View().SetStreamClock(&stream_clock_);
    View().EnableMainWindow(true);
    SetAutoPlay(false);
  }
  void TearDown() override {
    embedded_.reset();
    vantor::g_ListenScreen = -1;
    VantorFixture::TearDown();
  }
  vantor::CMainViewDlg& View() { return embedded_->control->MainView(); }
  CTreeCtrl& Tree() { return View().Tree(); }
  void SetAutoPlay(bool on) { View().Config()->WriteStringAnsi("setting", "atuoplay", on ? "1" : "0"); }
  // What a test sets up before the control is embedded (its settings, folders).
  virtual void BeforeEmbedding() {}

  platform::ui::test::UiTestScope ui_;
  platform::win::VirtualTickClock stream_clock_;
  std::unique_ptr<Embedded> embedded_;
};

}  // namespace screen_test
