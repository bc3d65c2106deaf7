// Sixteen live channels in steady state allocate nothing per frame of their own, drawing into a
// bare picture or into a window: malloc-family calls are counted by the functions below, split
// by who called it.
// The codec and picture libraries (libavcodec, libavutil, libswscale, libyuv) keep their own
// small per-frame allocations (packet and frame references), which the plain decode reference
// makes as well; everything else (the channel, the ring, the renderer, Qt, the C++ library)
// must make none once the pictures flow.

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QWidget>

#include "engine/channel/stream_channel.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/gfx/window_target.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/forked_stream_port.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

struct CodeRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

constexpr int kMaxRanges = 32;
CodeRange g_library_code[kMaxRanges];
std::atomic<int> g_library_ranges{0};
std::atomic<bool> g_counting{false};
std::atomic<bool> g_channel_threads_only{false};
std::atomic<long> g_ours{0};
std::atomic<long> g_libraries{0};
std::atomic<std::uintptr_t> g_first_caller{0};

// The channels' own threads, by the names they give themselves.
bool IsChannelThread() {
  thread_local int known = 0;  // 1: a channel's thread, 2: another
  if (known == 0) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    known = std::strncmp(name, "live ", 5) == 0 ? 1 : 2;
  }
  return known == 1;
}

void Note(void* caller) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  if (g_channel_threads_only.load(std::memory_order_relaxed) && !IsChannelThread()) return;
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  const int ranges = g_library_ranges.load(std::memory_order_acquire);
  for (int i = 0; i < ranges; ++i) {
    if (at >= g_library_code[i].low && at < g_library_code[i].high) {
      g_libraries.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  g_ours.fetch_add(1, std::memory_order_relaxed);
  std::uintptr_t none = 0;
  g_first_caller.compare_exchange_strong(none, at);
}

// The executable code of the codec and picture libraries loaded into this process.
int NoteLibraryCode(dl_phdr_info* info, std::size_t, void*) {
  const char* name = info->dlpi_name;
  if (name == nullptr) return 0;
  static const char* const kLibraries[] = {"libavcodec", "libavutil", "libswscale", "libyuv"};
  bool wanted = false;
  for (const char* library : kLibraries) wanted = wanted || std::strstr(name, library) != nullptr;
  if (!wanted) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const int n = g_library_ranges.load();
    if (n == kMaxRanges) return 0;
    g_library_code[n].low = info->dlpi_addr + segment.p_vaddr;
    g_library_code[n].high = g_library_code[n].low + segment.p_memsz;
    g_library_ranges.store(n + 1, std::memory_order_release);
  }
  return 0;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  Note(__builtin_return_address(0));
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Note(__builtin_return_address(0));
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  Note(__builtin_return_address(0));
  return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Note(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Note(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  Note(__builtin_return_address(0));
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void free(void* p) { __libc_free(p); }

}  // extern "C"

namespace engine {
namespace {

using std::chrono::milliseconds;

constexpr int kChannels = 16;
constexpr int kWidth = 704;
constexpr int kHeight = 576;

sim::StreamScript LoopingCamera() {
  test_media::ClipOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.frame_count = 50;
  o.gop = 25;
  sim::StreamScript script = sim::LoopedClipScript(test_media::EncodeClip(o));
  script.profile.main_width = kWidth;
  script.profile.main_height = kHeight;
  return script;
}

// Waits (bounded) until the window has had `count` presents, handling the window's events.
bool WaitPresents(const platform::gfx::ImagePresentTarget& window, std::uint64_t count,
                  milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (window.PresentCount() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

struct Counts {
  bool reached = false;
  std::uint64_t frames = 0;
  long ours = 0;
  long libraries = 0;
  std::uintptr_t first_caller = 0;
};

// Sixteen channels from the camera drawing into `window`, counted once they are warm.
Counts RunSixteenChannels(platform::gfx::ImagePresentTarget& window, std::uint16_t port) {
  Counts counts;
  CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(kChannels);
  if (render.CreateAllSurfaces() < 0) return counts;
  std::vector<std::unique_ptr<CStreamChannel>> channels;
  for (int i = 0; i < kChannels; ++i) {
    channels.push_back(std::make_unique<CStreamChannel>(&render, i + 1, i, 0, nullptr));
    if (channels.back()->Open("127.0.0.1", port, "Camera", "", 1) != protocol::kResultOk) {
      return counts;
    }
  }
  // Warm-up: two seconds of pictures, a key frame and its followers through every channel.
  if (WaitPresents(window, kChannels * 50, milliseconds(30000))) {
    const std::uint64_t before = window.PresentCount();
    g_ours = 0;
    g_libraries = 0;
    g_first_caller = 0;
    g_counting = true;
    counts.reached = WaitPresents(window, before + kChannels * 50, milliseconds(30000));
    g_counting = false;
    counts.frames = window.PresentCount() - before;
    counts.ours = g_ours.load();
    counts.libraries = g_libraries.load();
    counts.first_caller = g_first_caller.load();
  }
  std::vector<CStreamChannel*> raw;
  for (auto& c : channels) raw.push_back(c.get());
  StopStreamChannels(raw);
  return counts;
}

// Into a bare picture, every thread of the process is counted. Into a window, the window's
// thread repaints (and allocates as its toolkit does) once a screen refresh, not once a picture:
// there the channels' own threads are counted.
TEST(SteadyState, SixteenChannelsAllocateNothingOfTheirOwnPerFrame) {
  // The camera's process is made before this one starts threads of its own.
  sim::ForkedStreamPort camera(LoopingCamera());
  ASSERT_NE(camera.port(), 0);
  dl_iterate_phdr(NoteLibraryCode, nullptr);
  ASSERT_GT(g_library_ranges.load(), 0) << "the codec libraries were not found in the process";

  for (const bool into_window : {false, true}) {
    SCOPED_TRACE(into_window ? "into a window" : "into a picture");
    Counts counts;
    if (into_window) {
      QWidget widget;
      widget.resize(1920, 1080);
      widget.show();
      QCoreApplication::processEvents();
      platform::gfx::WindowPresentTarget window(&widget);
      g_channel_threads_only = true;
      counts = RunSixteenChannels(window, camera.command_port());
      g_channel_threads_only = false;
    } else {
      platform::gfx::ImagePresentTarget window({1920, 1080});
      counts = RunSixteenChannels(window, camera.command_port());
    }
    ASSERT_TRUE(counts.reached);
    Dl_info where{};
    const bool named = counts.first_caller != 0 &&
                       dladdr(reinterpret_cast<void*>(counts.first_caller), &where) != 0;
    // A per-frame allocation counts at least once a frame; a rare one (a late frame's path on a
    // loaded machine) is not what this looks for.
    EXPECT_LT(counts.ours, static_cast<long>(counts.frames / 20))
        << "over " << counts.frames << " frames; first from "
        << (named && where.dli_fname != nullptr ? where.dli_fname : "?") << " "
        << (named && where.dli_sname != nullptr ? where.dli_sname : "");
    // The count is live: the codec's own per-frame references were seen.
    EXPECT_GT(counts.libraries, 0);
  }
}

}  // namespace
}  // namespace engine
