// Center's real main window (offscreen platform) playing 16 and then 64 channels of 704x576
// H.264 at 25 fps from simulated recorders (their stream ports in processes of their own, so
// their sending costs are not counted): CPU per drawn frame of the whole process and of its
// window thread, against the concurrent reference (as many plain threads decoding the same clip
// with libavcodec at 25 fps and drawing it with libyuv into the pane's size) measured in the
// same run; per drawn frame the process's context switches and minor faults next to the
// reference's, the same figures per thread name (BENCH_EACH_THREAD=1: per thread), and the
// window thread's share of one core.
//
// Usage: bench_center_live [seconds measured per run, default 3] [16 | 64: that run only]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "bench/support/concurrent_reference.h"
#include "bench/support/live_reference.h"
#include "bench/support/ratio_report.h"
#include "bench/support/thread_usage.h"
#include "center/app_settings.h"
#include "center/container_live_view.h"
#include "center/devicefile/device_file.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "engine/channel/stream_channel.h"
#include "engine/protocol/protocol.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/net/outbound_policy.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/module_path.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/device/sim_device.h"
#include "testing/sim/forked_stream_port.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace proto = engine::protocol;
namespace test = platform::ui::test;
using bench::CpuSeconds;

constexpr int kChannelsPerRecorder = 16;
constexpr int kMaxRecorders = 4;
constexpr int kWarmUpMs = 2000;

// The recorders' stream ports run in child processes of their own (their sending is not
// counted); their command ports, which only answer the logins, run here at the port below.
struct Recorders {
  std::vector<std::unique_ptr<sim::ForkedStreamPort>> streams;
  std::vector<std::unique_ptr<sim::SimDevice>> commands;
  std::vector<std::uint16_t> ports;
};

// Before any thread exists.
void StartStreamPorts(Recorders& recorders, const std::vector<test_media::EncodedFrame>& clip) {
  sim::StreamScript script = sim::LoopedClipScript(clip);
  script.profile.main_width = script.profile.sub_width = bench::kLiveWidth;
  script.profile.main_height = script.profile.sub_height = bench::kLiveHeight;
  for (int i = 0; i < kMaxRecorders; ++i) {
    recorders.streams.push_back(std::make_unique<sim::ForkedStreamPort>(script));
    if (recorders.streams.back()->port() == 0) {
      std::fprintf(stderr, "recorder stream port did not start\n");
      std::exit(2);
    }
  }
}

void StartCommandPorts(Recorders& recorders) {
  for (const auto& stream : recorders.streams) {
    sim::SimDeviceOptions options;
    options.port = stream->command_port();
    options.password = "bench";
    options.channels = kChannelsPerRecorder;
    options.online_mask = (1u << kChannelsPerRecorder) - 1;
    auto device = std::make_unique<sim::SimDevice>(options);
    if (!device->listening()) {
      std::fprintf(stderr, "port %u below a recorder's stream port is taken\n",
                   static_cast<unsigned>(options.port));
      std::exit(2);
    }
    recorders.ports.push_back(device->port());
    recorders.commands.push_back(std::move(device));
  }
}

// A program folder whose device file lists `count` recorders of the child process.
void WriteProgramFolder(const std::filesystem::path& folder, const Recorders& recorders,
                        int count) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "CenterFile.cfg") << "[Model]\nbAutoPlay=0\nModeShow="
                                           << (count * kChannelsPerRecorder > 16 ? 8 : 4) << "\n";
  center::DeviceFileImage image;
  image.group_count = 1;
  proto::SetText(image.groups[0].name, "bench");
  image.groups[0].count = count;
  for (int i = 0; i < count; ++i) {
    proto::DeviceRecord& r = image.groups[0].devices[static_cast<std::size_t>(i)];
    r.device_type = proto::kDeviceTypeNvr;
    proto::SetText(r.name, "nvr" + std::to_string(i));
    proto::SetText(r.address, "127.0.0.1");
    r.port = recorders.ports[static_cast<std::size_t>(i)];
    proto::SetText(r.user, "admin");
    proto::SetText(r.password, "bench");
  }
  center::SaveDeviceFile(folder / "DeviceFile.cfg", image);
}

struct Figures {
  double wall = 0;
  double drawn = 0;
  double process_cpu = 0;
  double window_cpu = 0;
  int panes_playing = 0;
  int opened = 0;
  int pane_width = 0;
  int pane_height = 0;
  bench::Usage usage_before;
  bench::Usage usage_after;
  std::vector<bench::ThreadGroup> threads;
};

// The window thread as the program runs it: waiting for events, not polling for them.
void RunEventLoopFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs `before` with the panes' size while nothing plays yet, then opens every recorder from
// the tree, lets the streams settle, and measures.
Figures Measure(center::CCenterDlg& main, double seconds,
                const std::function<void(int, int)>& before) {
  Figures figures;
  auto* live = dynamic_cast<center::ContainerLiveView*>(main.live_view());
  if (live == nullptr) return figures;
  center::CBriefModelDlg& view = live->container();
  {
    const auto pane = view.Renderer()->PaneRect(0);
    before(pane.right - pane.left, pane.bottom - pane.top);
  }
  CTreeCtrl& tree = main.tree();
  for (HTREEITEM d = tree.GetChildItem(tree.GetRootItem()); d; d = tree.GetNextSiblingItem(d)) {
    main.ToggleTreeItem(d, false);
  }
  test::ProcessEventsUntil([&] { return main.OpeningThreads() == 0; }, 30000);
  figures.opened = static_cast<int>(view.SnapshotChannels().size());
  RunEventLoopFor(kWarmUpMs);

  auto* picture = dynamic_cast<platform::gfx::ImagePresentTarget*>(view.VideoArea().Target());
  if (picture == nullptr) return figures;
  const auto presents0 = picture->PresentCount();
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double window0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto threads0 = bench::ReadThreads();
  figures.usage_before = bench::ReadUsage();
  const auto wall0 = std::chrono::steady_clock::now();
  RunEventLoopFor(static_cast<int>(seconds * 1000));
  figures.usage_after = bench::ReadUsage();
  figures.threads = bench::GroupByName(threads0, bench::ReadThreads());
  figures.drawn = static_cast<double>(picture->PresentCount() - presents0);
  figures.process_cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  figures.window_cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - window0;
  figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  for (const auto& c : view.SnapshotChannels()) figures.panes_playing += c->IsRunning() ? 1 : 0;
  const auto pane = view.Renderer()->PaneRect(0);
  figures.pane_width = pane.right - pane.left;
  figures.pane_height = pane.bottom - pane.top;
  return figures;
}

void Run(const Recorders& recorders, int count, double seconds,
         const std::vector<test_media::EncodedFrame>& clip) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-center-" + std::to_string(::getpid()));
  WriteProgramFolder(folder, recorders, count);
  setenv(platform::win::kProgramFolderVariable, folder.c_str(), 1);
  center::AppSettings settings;
  settings.program_folder = folder.string() + "/";
  settings.settings_path = settings.program_folder + center::kSettingsFileName;
  center::LoadConfig(settings, settings.program_folder);
  center::RegisterCenterResources();
  const int channels = count * kChannelsPerRecorder;
  const auto payloads = bench::Payloads(clip);
  bench::ConcurrentOptions reference_options =
      bench::LiveReferenceOptions(channels, 0, 0, seconds);
  // The reference runs before Center plays and again after it has closed, each as long as
  // Center is measured: their mean is what Center is held against, so a machine that slows
  // or speeds up over the run weighs on both sides alike.
  bench::PerFrame reference_before;
  Figures figures;
  {
    center::CCenterDlg main(settings, center::MakeCenterViews(settings));
    test::DriveModal(center::IDD_CENTER_DIALOG, [&](CDialog&) {
      figures = Measure(main, seconds, [&](int width, int height) {
        reference_options.pane_width = width;
        reference_options.pane_height = height;
        reference_before = bench::RunConcurrentDecodeDraw(payloads, reference_options);
      });
      main.EndDialog(IDOK);
    });
    main.DoModal();
  }
  std::filesystem::remove_all(folder);

  const bench::PerFrame reference_after =
      bench::RunConcurrentDecodeDraw(payloads, reference_options);
  bench::PerFrame reference_figures = reference_after;
  reference_figures.cpu_ms = (reference_before.cpu_ms + reference_after.cpu_ms) / 2;
  reference_figures.voluntary_switches =
      (reference_before.voluntary_switches + reference_after.voluntary_switches) / 2;
  reference_figures.involuntary_switches =
      (reference_before.involuntary_switches + reference_after.involuntary_switches) / 2;
  reference_figures.minor_faults =
      (reference_before.minor_faults + reference_after.minor_faults) / 2;
  reference_figures.frames = reference_before.frames + reference_after.frames;
  const double reference = reference_figures.cpu_ms * 1e-3;
  bench::WarnOfDrift("reference between before and after Center", reference_before.cpu_ms,
                     reference_after.cpu_ms);
  const double process_per_frame = figures.drawn > 0 ? figures.process_cpu / figures.drawn : 0;
  const double window_per_frame = figures.drawn > 0 ? figures.window_cpu / figures.drawn : 0;
  std::printf("Center, %d channels of %dx%d H.264 at 25 fps (panes %dx%d), %.1f s:\n", channels,
              bench::kLiveWidth, bench::kLiveHeight, figures.pane_width, figures.pane_height,
              figures.wall);
  std::printf("  channels opened: %d, running at the end: %d of %d\n", figures.opened,
              figures.panes_playing, channels);
  std::printf("  frames drawn: %.0f (%.1f per second; %.0f expected at 25 fps)\n", figures.drawn,
              figures.drawn / figures.wall, channels * bench::kLiveFps * figures.wall);
  std::printf("  %s (target <= 1.2)\n",
              bench::FormatRatio("whole process CPU per drawn frame vs concurrent bare decode + libyuv draw",
                                 process_per_frame * 1e9, reference * 1e9)
                  .c_str());
  std::printf("  %s\n", bench::FormatRatio("window thread CPU per drawn frame vs concurrent bare "
                                           "decode + libyuv draw",
                                           window_per_frame * 1e9, reference * 1e9)
                            .c_str());
  std::printf("  Center per drawn frame: %s\n",
              bench::FormatPerFrame(bench::Divide(figures.usage_before, figures.usage_after,
                                                  static_cast<long>(figures.drawn)))
                  .c_str());
  bench::PrintGroups(figures.threads, figures.drawn, "    ");
  std::printf("  reference per drawn frame: %s; before Center %.3f ms, after %.3f ms\n",
              bench::FormatPerFrame(reference_figures).c_str(), reference_before.cpu_ms,
              reference_after.cpu_ms);
  std::printf("  window thread: %.1f%% of one core%s\n", 100.0 * figures.window_cpu / figures.wall,
              channels == 16 ? " (target < 10%)" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  av_log_set_level(AV_LOG_QUIET);
  const auto clip = bench::LiveClip();
  Recorders recorders;
  StartStreamPorts(recorders, clip);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  StartCommandPorts(recorders);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SUITE_AUDIO", "null", 0);
  // The window layer makes its application object; the test scope drives the modal window.
  test::UiTestScope ui;
  test::SetScreenSize(1920, 1080);
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  for (int count : {1, 4}) {
    if (only == 0 || only == count * kChannelsPerRecorder) Run(recorders, count, seconds, clip);
  }
  // Each recorder process ends when its pipe closes, and later ones hold copies of earlier
  // ones' pipes: the last made goes first.
  while (!recorders.streams.empty()) recorders.streams.pop_back();
  return 0;
}
