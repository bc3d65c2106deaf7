/*
 * Parses the simulators' shared command line over a set of defaults, builds the looped live clip
 * it asks for, and lets a program block until SIGINT or SIGTERM. ReadSimArgs hands the arguments
 * to Parse, which handles the shared and clip options itself and passes the program's own flags
 * and unknown options to the caller's callback. InstallStopSignals sets up the flag that
 * WaitForStopSignal checks, so it must be called first.
 */
#include "testing/sim/sim_args.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"

namespace sim {

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

bool Parse(int argc, char** argv, const std::string& clip_prefix,
           const std::vector<std::string>& own_flags, const SimOwnOption& own, SimArgs* args) {
  // Read before the loop, so a --password on the command line overrides the environment variable.
  if (const char* password = std::getenv("SIM_DEVICE_PASSWORD")) args->password = password;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == clip_prefix + "-scene") {
      args->clip_scene = true;
      continue;
    }
    // Own flags take no value, so they are matched before a value is consumed; the callback gets
    // null for them.
    if (std::find(own_flags.begin(), own_flags.end(), name) != own_flags.end()) {
      if (!own(name, nullptr)) return false;
      continue;
    }
    // Every remaining option needs a value, so a trailing name with nothing after it fails the
    // whole parse.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--bind") {
      args->address = value;
    } else if (name == "--port") {
      args->port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (name == "--channels") {
      args->channels = std::atoi(value);
    } else if (name == "--user") {
      args->user = value;
    } else if (name == "--password") {
      args->password = value;
    } else if (name == clip_prefix + "-frames") {
      args->clip_frames = std::atoi(value);
    } else if (name == clip_prefix + "-size") {
      // Expects WIDTHxHEIGHT, e.g. 640x480 sets both fields; anything that does not yield two
      // numbers fails the parse.
      if (std::sscanf(value, "%dx%d", &args->clip_width, &args->clip_height) != 2) return false;
    } else if (!own(name, value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SimArgs> ReadSimArgs(int argc, char** argv, SimArgs defaults, const char* usage,
                                   const std::string& clip_prefix,
                                   const std::vector<std::string>& own_flags,
                                   const SimOwnOption& own) {
  if (!Parse(argc, argv, clip_prefix, own_flags, own, &defaults)) {
    std::fputs(usage, stderr);
    return std::nullopt;
  }
  return defaults;
}

StreamScript SimArgsClip(const SimArgs& args) {
  test_media::ClipOptions clip;
  if (args.clip_scene) clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  clip.width = args.clip_width;
  clip.height = args.clip_height;
  clip.frame_count = args.clip_frames;
  clip.gop = 25;
  StreamScript script = LoopedClipScript(test_media::EncodeClip(clip));
  // The main and sub sizes in the description are both set to the clip's size, since the one clip
  // is streamed on either stream.
  script.profile.main_width = script.profile.sub_width = static_cast<std::uint16_t>(args.clip_width);
  script.profile.main_height = script.profile.sub_height =
      static_cast<std::uint16_t>(args.clip_height);
  return script;
}

void InstallStopSignals() {
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  signal(SIGPIPE, SIG_IGN);
}

// pause() returns after any handled signal, so the loop rechecks the flag and keeps waiting.
void WaitForStopSignal() {
  while (g_stop == 0) ::pause();
}

}  // namespace sim
