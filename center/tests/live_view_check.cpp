/*
 * Provides the shared test helpers: simulated devices that stream numbered clips, and reading back
 * which frame a pane shows from the window's captured pixels. LoopedClip encodes each clip once
 * and caches its script; StartStreamingDevice builds a device around that script. ShownFrameNumber
 * takes the pane's rectangle from the renderer, crops the grabbed pixels and decodes the number,
 * and PaneShowsClip polls it while window events run. PaneMenu and DoubleClickPane aim input at
 * the centre of the pane's rectangle.
 */
#include "center/tests/live_view_check.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/video_render.h"
#include "platform/ui/test_hooks.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"

namespace center::pane_check {

namespace test = platform::ui::test;

namespace {

sim::StreamScript EncodeLoopedClip(int first_number) {
  test_media::ClipOptions clip;
  clip.width = kClipWidth;
  clip.height = kClipHeight;
  clip.frame_count = kClipLength;
  clip.gop = 5;
  clip.first_number = first_number;
  sim::StreamScript script = sim::LoopedClipScript(test_media::EncodeClip(clip));
  // Main and sub stream both report the clip's size, so whichever stream a pane chooses matches
  // the encoded pictures.
  script.profile.main_width = script.profile.sub_width = kClipWidth;
  script.profile.main_height = script.profile.sub_height = kClipHeight;
  return script;
}

}  // namespace

// Devices restarted many times stream the same clips: each is encoded once.
sim::StreamScript LoopedClip(int first_number) {
  // Function-local statics keep the cache for the whole test program; the lock makes concurrent
  // callers encode each number at most once.
  static std::mutex lock;  // guards clips
  static std::map<int, sim::StreamScript> clips;
  std::lock_guard hold(lock);
  auto it = clips.find(first_number);
  // Encodes while holding the lock, then returns the cached script by value, so a caller changing
  // its script leaves the cache as it was.
  if (it == clips.end()) it = clips.emplace(first_number, EncodeLoopedClip(first_number)).first;
  return it->second;
}

std::unique_ptr<sim::SimDevice> StartStreamingDevice(int channels, int first_number,
                                                     const std::string& password,
                                                     std::uint16_t port) {
  sim::SimDeviceOptions options;
  options.port = port;
  options.password = password;
  options.channels = channels;
  // Sets the low `channels` bits: 4 channels give 0b1111 = 15, each channel online.
  options.online_mask = (1u << channels) - 1;
  options.stream = LoopedClip(first_number);
  // The stream port is the command port + 1, which another program may hold: try other ports.
  for (int attempt = 0; attempt < (port == 0 ? 20 : 1); ++attempt) {
    auto device = std::make_unique<sim::SimDevice>(options);
    // A device is kept only when it listens and also got its stream port.
    if (device->listening() && device->stream_port() != nullptr) return device;
  }
  ADD_FAILURE() << "no simulated device with a stream port";
  // Returns a device even after the failure, so callers still get a non-null pointer.
  return std::make_unique<sim::SimDevice>(options);
}

std::optional<int> ShownFrameNumber(CBriefModelDlg& view, int pane) {
  if (view.Renderer() == nullptr) return std::nullopt;
  const auto r = view.Renderer()->PaneRect(pane);
  const test::WindowPixels pixels = test::GrabWindow(view.VideoArea().m_hWnd);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  // Needs more than 8 pixels each way, because 4 are cut off on every side.
  if (w <= 8 || h <= 8) return std::nullopt;
  // Inside the grid lines and the selection frame.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w - 8) * (h - 8) * 4);
  for (int y = 0; y < h - 8; ++y) {
    for (int x = 0; x < w - 8; ++x) {
      const COLORREF c = pixels.At(r.left + 4 + x, r.top + 4 + y);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * (w - 8) + x) * 4];
      // COLORREF keeps red in its low byte; here the bytes are stored in B, G, R order and the
      // fourth stays zero.
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  }
  return test_media::ReadFrameNumberRgb(rgb.data(), w - 8, h - 8, (w - 8) * 4, 4);
}

bool PaneShowsClip(CBriefModelDlg& view, int pane, int first, int timeout_ms) {
  return test::ProcessEventsUntil(
      [&] {
        const auto n = ShownFrameNumber(view, pane);
        // Any frame of the clip passes: a clip starting at 100 matches frames 100 through 124.
        return n && *n >= first && *n < first + kClipLength;
      },
      timeout_ms);
}

void PaneMenu(CBriefModelDlg& view, int pane, UINT command) {
  const auto r = view.Renderer()->PaneRect(pane);
  // The answer is queued before the right click, so it is ready for the popup menu the click
  // opens.
  test::ChoosePopupItem(command);
  // The centre of the pane's cell; a cell from (0, 0) to (200, 150) is clicked at (100, 75).
  test::RightClick(view.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  test::ProcessEventsUntilIdle();
}

void DoubleClickPane(CBriefModelDlg& view, int pane) {
  const auto r = view.Renderer()->PaneRect(pane);
  test::DoubleClick(view.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  test::ProcessEventsUntilIdle();
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder,
                                           const std::string& ext) {
  std::vector<std::filesystem::path> out;
  // The directory iterator throws if `folder` does not exist.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // The extension includes its dot, so `ext` must be ".dvf", not "dvf".
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  }
  return out;
}

}  // namespace center::pane_check
