// Pacing of the playback client against the simulated recorder on loopback, offscreen:
//   1. one client plays N frames 40 ms apart: time taken against N x 40 ms;
//   2. the same with 10 ms of extra work after every picture is presented (a slow screen);
//   3. 16 clients of one session (one clock) started together from one thread, as a window
//      starts its panes: how long the starts took, when each showed its first picture, and how
//      far apart their play times are after T seconds;
//   4. time from SeekTo to the first picture shown, against the bare decoder's time for the same
//      first key frame.
//
// Usage: bench_playback_pacing [frames, default 3000] [seconds for the 16 clients, default 60]
// (the recording is at least 25 frames a second of the second argument long)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "clientsdk/file_stream_client.h"
#include "clientsdk/record_file_list.h"
#include "engine/decode/video_decoder.h"
#include "engine/protocol/frame_header.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/recorder/sim_recorder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDay = "20261212";
constexpr int kStart = 8 * 3600;
constexpr int kClients = 16;

// A screen that spends extra time on every picture presented, on the drawing thread.
class SlowScreen : public platform::gfx::ImagePresentTarget {
 public:
  using ImagePresentTarget::ImagePresentTarget;
  void SetCost(std::chrono::milliseconds cost) { cost_ms_.store(cost.count()); }

 protected:
  void Changed(const platform::gfx::Rect&) override {
    if (const auto ms = cost_ms_.load(); ms > 0) std::this_thread::sleep_for(ms * 1ms);
  }

 private:
  std::atomic<std::chrono::milliseconds::rep> cost_ms_{0};
};

struct Setup {
  std::unique_ptr<sim::SimRecorder> recorder;
  _FI_INFO_NEW_ node{};
};

Setup MakeRecorder(int frames) {
  Setup s;
  sim::SimRecorderOptions o;
  const sim::SimRecording rec = sim::SimClipRecording(kDay, 8, 0, 0, frames, 0);
  for (int c = 0; c < kClients; ++c) o.files[sim::SimDvfPath('C', kDay, c, 8, 0, 0)] = rec;
  s.recorder = std::make_unique<sim::SimRecorder>(o);
  s.node = clientsdk::DecodeListRecord(sim::SimListRecord(8, 0, 0, frames / 25 + 1, false));
  return s;
}

std::unique_ptr<clientsdk::CRvFileStreamClient> MakeClient(Setup& s, engine::CVideoRender* render,
                                                           int channel) {
  auto client =
      std::make_unique<clientsdk::CRvFileStreamClient>(nullptr, render, nullptr, channel, "bench");
  client->SetSource("127.0.0.1", s.recorder->port() + 2, channel, kDay);
  client->SetFileList(kDay, &s.node);
  return client;
}

int MillisOf(clientsdk::CRvFileStreamClient& client) {
  _DATETIME t;
  client.GetPlayTime(&t);
  const auto d = engine::protocol::UnpackDateTime(t.dwTime);
  return ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + t.wMilliSec;
}

void PlayWhole(Setup& s, SlowScreen& screen, engine::CVideoRender* render, int frames,
               std::chrono::milliseconds cost) {
  screen.SetCost(cost);
  auto client = MakeClient(s, render, 0);
  const auto begin = Clock::now();
  if (!client->SeekTo(kStart)) {
    std::printf("pacing: the segment did not open\n");
    return;
  }
  while (client->GetPlayState() != 0) std::this_thread::sleep_for(5ms);
  const double took = std::chrono::duration<double>(Clock::now() - begin).count();
  const double nominal = frames * 0.040;
  std::printf("pacing, %d frames 40 ms apart, %lld ms extra per frame: %.2f s, nominal %.2f s, "
              "ratio %.4f\n",
              frames, static_cast<long long>(cost.count()), took, nominal, took / nominal);
  client->Close();
  screen.SetCost(0ms);
}

void PlayTogether(Setup& s, engine::CVideoRender* render, int seconds) {
  const auto clock = std::make_shared<clientsdk::CPlaybackClock>();
  std::vector<std::unique_ptr<clientsdk::CRvFileStreamClient>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(MakeClient(s, render, c));
    clients.back()->SetClock(clock);
  }
  const auto go = Clock::now();
  for (auto& c : clients) c->SeekTo(kStart);
  const double started = std::chrono::duration<double, std::milli>(Clock::now() - go).count();
  std::vector<double> shown(clients.size(), -1);
  while (std::count(shown.begin(), shown.end(), -1) > 0 && Clock::now() - go < 10s) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      _DATETIME t;
      clients[i]->GetPlayTime(&t);
      if (shown[i] < 0 && t.dwTime != 0) {
        shown[i] = std::chrono::duration<double, std::milli>(Clock::now() - go).count();
      }
    }
    std::this_thread::sleep_for(200us);
  }
  std::printf("%d clients: SeekTo on one thread took %.1f ms for all; first pictures %.1f .. "
              "%.1f ms after the start\n",
              kClients, started, *std::min_element(shown.begin(), shown.end()),
              *std::max_element(shown.begin(), shown.end()));
  const auto spread = [&] {
    int low = 1 << 30, high = 0;
    for (auto& c : clients) {
      low = std::min(low, MillisOf(*c));
      high = std::max(high, MillisOf(*c));
    }
    return high - low;
  };
  std::this_thread::sleep_for(1s);
  const int at_start = spread();
  std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
  std::printf("%d clients started together: play times %d ms apart after 1 s, %d ms apart after "
              "%d s (bound 100 ms)\n",
              kClients, at_start, spread(), seconds);
  for (auto& c : clients) c->Close();
}

void SeekToFirstPicture(Setup& s, platform::gfx::ImagePresentTarget& target,
                        engine::CVideoRender* render) {
  // The bare decoder on the recording's first key frame.
  const sim::SimRecording rec = sim::SimClipRecording(kDay, 8, 0, 0, 1, 0);
  std::vector<double> bare, seek;
  for (int i = 0; i < 20; ++i) {
    const auto begin = Clock::now();
    auto decoder = engine::CreateVideoDecoder(rec.codec);
    decoder->InitDecode(rec.width, rec.height);
    std::vector<std::uint8_t> payload = rec.frames[0].payload;
    payload.resize(payload.size() + 64, 0);
    std::uint8_t* picture = nullptr;
    decoder->DecodeFrame(payload.data(), static_cast<int>(rec.frames[0].payload.size()), &picture);
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());

    auto client = MakeClient(s, render, 0);
    const auto presents = target.PresentCount();
    const auto start = Clock::now();
    client->SeekTo(kStart + 2);
    while (target.PresentCount() == presents &&
           Clock::now() - start < 10s) {
      std::this_thread::sleep_for(200us);
    }
    seek.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    client->Close();
  }
  std::sort(bare.begin(), bare.end());
  std::sort(seek.begin(), seek.end());
  const double b = bare[bare.size() / 2], k = seek[seek.size() / 2];
  std::printf("SeekTo to first picture (median of 20): %.2f ms, bare decoder's first key frame "
              "%.2f ms, ratio %.1f\n",
              k, b, k / b);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(50, std::atoi(argv[1])) : 3000;
  const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 60;
  av_log_set_level(AV_LOG_QUIET);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  SlowScreen target({4 * 180, 4 * 150});
  engine::CVideoRender render(&target, 0);
  render.SetPaneCount(kClients);
  render.CreateAllSurfaces();

  // One recording serves every run: long enough for the clients that play together.
  const int length = std::max(frames, seconds * 25 + 100);
  Setup setup = MakeRecorder(length);
  PlayWhole(setup, target, &render, length, 0ms);
  PlayWhole(setup, target, &render, length, 10ms);
  PlayTogether(setup, &render, seconds);
  SeekToFirstPicture(setup, target, &render);
  return 0;
}
