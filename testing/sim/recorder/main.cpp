// A simulated recorder for manual runs: one day of recordings on a few channels, served on a
// loopback port (or an address of a private network namespace) until interrupted.
//
//   sim-recorder [--bind 127.0.0.1] [--port 5500] [--channels 4] [--user admin]
//                [--password TEXT] [--day YYYYMMDD] [--device-type 0|210] [--archive 7z|tar.gz]
//                [--live-frames N [--live-size WxH] [--live-scene]]
// Each channel holds three 10-second segments (08:00:00, 08:00:30 and 12:00:00) of one clip
// whose pictures are numbered from channel x 1000. Without
// --password the password is taken from SIM_DEVICE_PASSWORD (empty if unset). --live-frames N
// also serves live streams on port + 1 (an H.264 clip of N pictures, looped; with --live-scene a
// moving scene with the number in a band along the top).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/media/video_clip.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

sim::StreamScript LiveClip(int frames, int width, int height, bool scene) {
  test_media::ClipOptions clip;
  if (scene) clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  clip.width = width;
  clip.height = height;
  clip.frame_count = frames;
  clip.gop = 25;
  sim::StreamScript script;
  for (const auto& e : test_media::EncodeClip(clip)) {
    sim::SimFrame f;
    f.key = e.key;
    f.time_stamp = 40 * static_cast<std::uint32_t>(e.index);
    f.payload = e.bytes;
    script.frames.push_back(std::move(f));
  }
  script.profile.main_width = script.profile.sub_width = static_cast<std::uint16_t>(width);
  script.profile.main_height = script.profile.sub_height = static_cast<std::uint16_t>(height);
  script.pacing = sim::Pacing::kTimeStamps;
  script.loop = true;
  return script;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sim-recorder [--bind ADDRESS] [--port N] [--channels N] [--user NAME]\n"
               "                    [--password TEXT] [--day YYYYMMDD] [--device-type 0|210]\n"
               "                    [--archive 7z|tar.gz]\n"
               "                    [--live-frames N [--live-size WxH] [--live-scene]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimRecorderOptions options;
  options.port = 5500;
  if (const char* password = std::getenv("SIM_DEVICE_PASSWORD")) options.password = password;
  std::string day = Today();
  int live_frames = 0, live_width = 352, live_height = 288;
  bool live_scene = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--live-scene") {
      live_scene = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--bind") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    } else if (arg == "--channels") {
      options.channels = std::atoi(value.c_str());
    } else if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--day" && value.size() == 8) {
      day = value;
    } else if (arg == "--device-type") {
      options.device_type = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    } else if (arg == "--archive" && (value == "7z" || value == "tar.gz")) {
      options.archive = value == "7z" ? sim::SimArchiveKind::k7z : sim::SimArchiveKind::kTarGz;
    } else if (arg == "--live-frames") {
      live_frames = std::atoi(value.c_str());
    } else if (arg == "--live-size") {
      if (std::sscanf(value.c_str(), "%dx%d", &live_width, &live_height) != 2) return Usage();
    } else {
      return Usage();
    }
  }
  const bool wide = options.device_type == 210;
  const int starts[3][3] = {{8, 0, 0}, {8, 0, 30}, {12, 0, 0}};
  for (int channel = 0; channel < options.channels && channel < 64; ++channel) {
    sim::RecBytes list;
    // Channel 2 records with A-law sound, channel 3 in MPEG-4 with mu-law sound.
    sim::SimClipSpec spec;
    spec.frames = 250;
    spec.first_number = channel * 1000;
    if (channel == 1 || channel == 2) spec.sound_every = 5;
    if (channel == 2) {
      spec.codec = test_media::VideoCodec::kMpeg4;
      spec.mu_law = true;
    }
    const sim::SimRecording clip = sim::SimClipRecording(day, 0, 0, 0, spec);
    for (const auto& s : starts) {
      const auto record = sim::SimListRecord(s[0], s[1], s[2], 10, wide);
      list.insert(list.end(), record.begin(), record.end());
      // The clip's frames carry the segment's own times.
      sim::SimRecording segment = clip;
      for (auto& frame : segment.frames) {
        const int at = s[0] * 3600 + s[1] * 60 + s[2] + static_cast<int>(frame.time_stamp - sim::kSimRecordingClockStart) / 1000;
        frame.packed_time = sim::SimPackTime(std::atoi(day.substr(0, 4).c_str()),
                                             std::atoi(day.substr(4, 2).c_str()),
                                             std::atoi(day.substr(6, 2).c_str()), at / 3600,
                                             at / 60 % 60, at % 60);
      }
      options.files[sim::SimDvfPath('C', day, channel, s[0], s[1], s[2])] = std::move(segment);
    }
    options.lists[day][channel] = list;
  }
  const int day_of_month = std::atoi(day.substr(6).c_str());
  options.day_masks[day] = 1u << (day_of_month - 1);
  if (live_frames > 0) options.live = LiveClip(live_frames, live_width, live_height, live_scene);

  sim::SimRecorder recorder(options);
  if (!recorder.listening()) {
    std::fprintf(stderr, "sim-recorder: cannot listen on %s:%d and port + 2\n",
                 options.address.c_str(), options.port);
    return 1;
  }
  std::printf("sim-recorder: %s port %d (files on %d), day %s, %d channels\n",
              options.address.c_str(), recorder.port(), recorder.port() + 2, day.c_str(),
              options.channels);
  std::fflush(stdout);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  while (!g_stop) ::pause();
  return 0;
}
