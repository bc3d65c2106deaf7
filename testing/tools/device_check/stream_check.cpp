/*
 * Plays one camera's stream through CVideoRender and CStreamChannel into an offscreen Qt window.
 * It polls pane snapshots for drawn frame numbers and stops after the requested presents, after 30
 * s, or when the channel stops running. It then prints the counts, the numbers seen and any
 * recorded .dvf files, returning 0 only if enough pictures were drawn.
 */
#include "testing/tools/device_check/stream_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "engine/channel/stream_channel.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "testing/media/frame_pattern.h"

int CheckStream(const StreamCheck& check, const std::string& address, int port, int device_type,
                int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  // An overwrite flag of 0 keeps any platform the caller already chose.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  platform::gfx::ImagePresentTarget window({706, 578});
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(1);
  if (render.CreateAllSurfaces() < 0) {
    std::printf("stream: renderer failed\n");
    return 1;
  }
  engine::CStreamChannel channel(&render, check.camera, 0, check.stream_index, nullptr);
  const int opened = channel.Open(address, port, "", check.record_folder, device_type);
  std::printf("stream open: %d\n", opened);
  if (opened != engine::protocol::kResultOk) return 1;
  if (!check.record_folder.empty()) {
    std::printf("recording: %s\n", channel.StartRecord() ? "on" : "failed");
  }

  const auto start = Clock::now();
  // Presents are counted from this baseline, so earlier presents do not count toward the goal.
  const auto first_presents = window.PresentCount();
  std::vector<int> numbers;
  while (Clock::now() - start < std::chrono::seconds(30) && channel.IsRunning() &&
         window.PresentCount() - first_presents < static_cast<std::uint64_t>(check.frames)) {
    // Converting to RGB32 gives 4 bytes per pixel, matching the last argument; the snapshot is
    // cropped to pane 0.
    const QImage image = window.Snapshot().convertToFormat(QImage::Format_RGB32);
    const auto r = render.PaneRect(0);
    const QImage pane = image.copy(r.left, r.top, r.right - r.left, r.bottom - r.top);
    const auto n = test_media::ReadFrameNumberRgb(pane.constBits(), pane.width(), pane.height(),
                                                  pane.bytesPerLine(), 4);
    // A number is stored only when it changes, so a picture seen over many 5 ms polls appears
    // once; unreadable pictures are skipped.
    if (n && (numbers.empty() || numbers.back() != *n)) numbers.push_back(*n);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto drawn = window.PresentCount() - first_presents;
  if (!check.record_folder.empty()) channel.StopRecord();
  channel.Stop();

  std::printf("frames drawn: %llu in %.2f s (%.1f per second)\n",
              static_cast<unsigned long long>(drawn), seconds, drawn / (seconds > 0 ? seconds : 1));
  std::printf("frame numbers seen:");
  for (int n : numbers) std::printf(" %d", n);
  std::printf("\n");
  if (!check.record_folder.empty()) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(check.record_folder)) {
      if (e.path().extension() == ".dvf") {
        std::printf("recorded: %s (%llu bytes)\n", e.path().c_str(),
                    static_cast<unsigned long long>(e.file_size()));
      }
    }
  }
  // Success depends only on the present count, not on the frame numbers read.
  return drawn >= static_cast<std::uint64_t>(check.frames) ? 0 : 1;
}
