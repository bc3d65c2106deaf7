#pragma once

// What the simulator programs share on their command line and in their run: where they listen,
// the login they accept, the looped clip they stream live, and running until interrupted.
//
//   [--bind 127.0.0.1] [--port N] [--channels 4] [--user admin] [--password TEXT]
//   [PREFIX-frames N [PREFIX-size WxH] [PREFIX-scene]]
// Without --password the password is taken from SIM_DEVICE_PASSWORD (empty if unset). With
// PREFIX-frames the live streams send an H.264 clip of N numbered pictures over and over at 25
// pictures a second; with PREFIX-scene the pictures are a moving scene with the number in a
// band along the top.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/sim/stream_port.h"

namespace sim {

struct SimArgs {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  int channels = 4;
  std::string user = "admin";
  std::string password;
  int clip_frames = 0;  // 0: no live clip
  int clip_width = 352;
  int clip_height = 288;
  bool clip_scene = false;

  // Copies where to listen and the login into a simulator's options.
  template <typename Options>
  void ApplyTo(Options& options) const {
    options.address = address;
    options.port = port;
    options.channels = channels;
    options.user = user;
    options.password = password;
  }
};

// A program's own option: `value` is null for one of its flags. False when it is no option of
// the program's (or its value is bad).
using SimOwnOption = std::function<bool(const std::string& name, const char* value)>;

// Reads the command line over `defaults` (the program's own port): the shared options, the clip
// options named with `clip_prefix` ("--stream" or "--live"), the program's `own_flags` and,
// through `own`, its other options. On anything it does not understand it prints `usage` and
// returns nothing.
std::optional<SimArgs> ReadSimArgs(int argc, char** argv, SimArgs defaults, const char* usage,
                                   const std::string& clip_prefix,
                                   const std::vector<std::string>& own_flags,
                                   const SimOwnOption& own);

// The looped live clip the arguments ask for (both streams of its description at its size).
StreamScript SimArgsClip(const SimArgs& args);

// SIGINT and SIGTERM end the run; a peer that goes away never ends it (SIGPIPE is ignored).
// Call before the simulator starts its threads.
void InstallStopSignals();
// Returns once SIGINT or SIGTERM arrived.
void WaitForStopSignal();

}  // namespace sim
