// A simulated camera or recorder for manual runs: listens on a loopback port (or an address of
// a private network namespace) until interrupted.
//
//   sim-device [--bind 127.0.0.1] [--port 5505] [--channels 4] [--user admin]
//              [--password TEXT] [--version TEXT] [--no-sd-card] [--silent]
//              [--stream-frames N [--stream-size WxH] [--stream-version 103|104]
//               [--stream-scene]]
// With --stream-frames the stream port (port + 1) sends an H.264 clip of N numbered pictures
// over and over at 25 pictures a second; with --stream-scene the pictures are a moving scene
// with the number in a band along the top, which looks like video to a person watching.
// With --silent the device accepts connections and reads every request, and never answers.
// Without --password the device's password is taken from SIM_DEVICE_PASSWORD (empty if unset).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/sim/device/sim_device.h"
#include "testing/sim/sim_args.h"

namespace {

constexpr char kUsage[] =
    "usage: sim-device [--bind ADDRESS] [--port N] [--channels N] [--user NAME]\n"
    "                  [--password TEXT] [--version TEXT] [--no-sd-card] [--silent]\n"
    "                  [--stream-frames N [--stream-size WxH] [--stream-version V]\n"
    "                   [--stream-scene]]\n";

}  // namespace

int main(int argc, char** argv) {
  sim::SimDeviceOptions options;
  int stream_version = 104;
  bool silent = false;
  const auto args = sim::ReadSimArgs(
      argc, argv, {.port = 5505}, kUsage, "--stream", {"--no-sd-card", "--silent"},
      [&](const std::string& name, const char* value) {
        if (name == "--no-sd-card") {
          options.sd_card = false;
        } else if (name == "--silent") {
          silent = true;
        } else if (name == "--stream-version") {
          stream_version = std::atoi(value);
        } else if (name == "--version") {
          options.version = value;
        } else {
          return false;
        }
        return true;
      });
  if (!args) return 2;
  args->ApplyTo(options);
  if (args->clip_frames > 0) {
    options.stream = sim::SimArgsClip(*args);
    options.stream->profile.stream_version = static_cast<std::uint8_t>(stream_version);
  }
  sim::InstallStopSignals();
  sim::SimDevice device(options);
  if (silent) device.SetFault(0, sim::ReplyFault::kNeverAnswer);  // the login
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
  sim::WaitForStopSignal();
  device.Stop();
  return 0;
}
