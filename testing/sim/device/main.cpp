// A simulated camera or recorder for manual runs: listens on a loopback port (or an address of
// a private network namespace) until interrupted.
//
//   sim-device [--bind 127.0.0.1] [--port 5505] [--channels 4] [--user admin]
//              [--password TEXT] [--version TEXT] [--no-sd-card]
//              [--stream-frames N [--stream-size WxH] [--stream-version 103|104]
//               [--stream-scene]]
// With --stream-frames the stream port (port + 1) sends an H.264 clip of N numbered pictures
// over and over at 25 pictures a second; with --stream-scene the pictures are a moving scene
// with the number in a band along the top, which looks like video to a person watching.
// Without --password the device's password is taken from SIM_DEVICE_PASSWORD (empty if unset).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/media/video_clip.h"
#include "testing/sim/device/sim_device.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

sim::StreamScript LoopedClip(int frames, int width, int height, int version, bool scene) {
  test_media::ClipOptions clip;
  if (scene) clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  clip.width = width;
  clip.height = height;
  clip.frame_count = frames;
  clip.gop = 25;
  sim::StreamScript script;
  script.profile.stream_version = static_cast<std::uint8_t>(version);
  script.profile.main_width = script.profile.sub_width = static_cast<std::uint16_t>(width);
  script.profile.main_height = script.profile.sub_height = static_cast<std::uint16_t>(height);
  for (const auto& e : test_media::EncodeClip(clip)) {
    sim::SimFrame f;
    f.key = e.key;
    f.time_stamp = 40 * static_cast<std::uint32_t>(e.index);
    f.payload = e.bytes;
    script.frames.push_back(std::move(f));
  }
  script.pacing = sim::Pacing::kTimeStamps;
  script.loop = true;
  return script;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sim-device [--bind ADDRESS] [--port N] [--channels N] [--user NAME]\n"
               "                  [--password TEXT] [--version TEXT] [--no-sd-card]\n"
               "                  [--stream-frames N [--stream-size WxH] [--stream-version V]\n"
               "                   [--stream-scene]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimDeviceOptions options;
  options.port = 5505;
  if (const char* password = std::getenv("SIM_DEVICE_PASSWORD")) options.password = password;
  int stream_frames = 0, stream_width = 352, stream_height = 288, stream_version = 104;
  bool stream_scene = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-sd-card") {
      options.sd_card = false;
    } else if (arg == "--stream-scene") {
      stream_scene = true;
    } else if (!has_value) {
      return Usage();
    } else if (arg == "--bind") {
      options.address = argv[++i];
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--channels") {
      options.channels = std::atoi(argv[++i]);
    } else if (arg == "--user") {
      options.user = argv[++i];
    } else if (arg == "--password") {
      options.password = argv[++i];
    } else if (arg == "--stream-frames") {
      stream_frames = std::atoi(argv[++i]);
    } else if (arg == "--stream-size") {
      if (std::sscanf(argv[++i], "%dx%d", &stream_width, &stream_height) != 2) return Usage();
    } else if (arg == "--stream-version") {
      stream_version = std::atoi(argv[++i]);
    } else if (arg == "--version") {
      options.version = argv[++i];
    } else {
      return Usage();
    }
  }
  if (stream_frames > 0) {
    options.stream =
        LoopedClip(stream_frames, stream_width, stream_height, stream_version, stream_scene);
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  sim::SimDevice device(options);
  if (!device.listening()) {
    std::fprintf(stderr, "sim-device: cannot listen on %s:%u\n", options.address.c_str(),
                 options.port);
    return 1;
  }
  std::printf("sim-device listening on %s:%u with %d channels\n", options.address.c_str(),
              device.port(), options.channels);
  if (device.stream_port() != nullptr) {
    std::printf("stream port %u\n", device.stream_port()->port());
  }
  std::fflush(stdout);
  while (g_stop == 0) pause();
  device.Stop();
  return 0;
}
