// A simulated TV-wall decoder for manual runs: listens on the decoder port of a loopback address
// (or an address of a private network namespace), prints every message the wall sends, and with
// --announce TYPE also answers the LAN probe as a decoder of that type (171 to 179; 171 shows
// four windows), so the settings page's search finds it.
//
//   sim-decoder [--bind 127.0.0.1] [--port 10022] [--announce TYPE]
//               [--mode acknowledge|never-reply|close-after-first]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "testing/sim/decoder/sim_decoder.h"
#include "testing/sim/lan/sim_lan_device.h"
#include "testing/sim/sim_args.h"

namespace {

constexpr char kUsage[] =
    "usage: sim-decoder [--bind ADDRESS] [--port N] [--announce TYPE]\n"
    "                   [--mode acknowledge|never-reply|close-after-first]\n";

bool ParseMode(const char* text, sim::SimDecoder::Mode* mode) {
  if (std::strcmp(text, "acknowledge") == 0) {
    *mode = sim::SimDecoder::Mode::kAcknowledge;
  } else if (std::strcmp(text, "never-reply") == 0) {
    *mode = sim::SimDecoder::Mode::kNeverReply;
  } else if (std::strcmp(text, "close-after-first") == 0) {
    *mode = sim::SimDecoder::Mode::kCloseAfterFirst;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimDecoder::Options options;
  int announce = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (ok && name == "--bind") {
      options.address = value;
    } else if (ok && name == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (ok && name == "--announce") {
      announce = std::atoi(value);
    } else if (ok && name == "--mode") {
      ok = ParseMode(value, &options.mode);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    ++i;
  }
  sim::InstallStopSignals();
  sim::SimDecoder decoder(options);
  if (!decoder.listening()) {
    std::fprintf(stderr, "sim-decoder: cannot listen on %s:%u\n", options.address.c_str(),
                 options.port);
    return 1;
  }
  std::unique_ptr<sim::SimLanDevice> lan;
  if (announce != 0) {
    lan = std::make_unique<sim::SimLanDevice>(sim::SimLanDevice::Options{
        .type_code = static_cast<std::uint16_t>(announce), .name = "DECODER-1"});
  }
  std::printf("sim-decoder listening on %s:%u\n", options.address.c_str(), decoder.port());
  std::fflush(stdout);
  std::size_t printed = 0;
  std::thread printer([&] {
    while (decoder.WaitForMessages(printed + 1, std::chrono::hours(24 * 365))) {
      const auto all = decoder.messages();
      for (; printed < all.size(); ++printed) {
        const sim::SimDecoderMessage& m = all[printed];
        std::printf("connection %d: message %u argument %u, %zu bytes\n", m.connection,
                    m.command, m.argument, m.bytes.size());
      }
      std::fflush(stdout);
    }
  });
  printer.detach();
  sim::WaitForStopSignal();
  std::_Exit(0);
}
