// A simulated camera or recorder for manual runs: listens on a loopback port (or an address of
// a private network namespace) until interrupted.
//
//   sim-device [--bind 127.0.0.1] [--port 5505] [--channels 4] [--user admin]
//              [--password TEXT] [--version TEXT] [--no-sd-card]
// Without --password the device's password is taken from SIM_DEVICE_PASSWORD (empty if unset).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/sim/device/sim_device.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: sim-device [--bind ADDRESS] [--port N] [--channels N] [--user NAME]\n"
               "                  [--password TEXT] [--version TEXT] [--no-sd-card]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimDeviceOptions options;
  options.port = 5505;
  if (const char* password = std::getenv("SIM_DEVICE_PASSWORD")) options.password = password;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-sd-card") {
      options.sd_card = false;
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
    } else if (arg == "--version") {
      options.version = argv[++i];
    } else {
      return Usage();
    }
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
  std::fflush(stdout);
  while (g_stop == 0) pause();
  device.Stop();
  return 0;
}
