// Logs in to a device with the client's session and prints what the device reports.
//
//   device-check --address HOST [--port 5505] [--user admin] [--type 1]
//                [--ptz ACTION] [--channel-ptz CAMERA:ACTION]
//                [--frames N [--camera C] [--stream S] [--record FOLDER]]
//
// With --frames it also opens the stream of camera C into an offscreen pane, plays until N
// pictures were drawn (or 30 s passed), and prints the frame numbers it saw in the pictures, the
// pictures per second, and with --record the recording it made.
//
// The password is read from DEVICE_PASSWORD, or else as one line from standard input; it is
// never taken from the command line.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "engine/device/device.h"
#include "testing/tools/device_check/stream_check.h"
#include "platform/win/gbk.h"

namespace {

using namespace engine::protocol;

int Usage() {
  std::fprintf(stderr,
               "usage: device-check --address HOST [--port N] [--user NAME] [--type 0|1|2]\n"
               "                    [--ptz ACTION] [--channel-ptz CAMERA:ACTION]\n"
               "                    [--frames N [--camera C] [--stream S] [--record FOLDER]]\n"
               "password: DEVICE_PASSWORD, or one line on standard input\n");
  return 2;
}

std::string ReadPassword() {
  if (const char* env = std::getenv("DEVICE_PASSWORD")) return env;
  std::string line;
  std::getline(std::cin, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string address, user = "admin";
  int port = kDefaultCameraPort, type = kDeviceTypeIpCam;
  std::optional<int> ptz;
  std::optional<std::pair<int, int>> channel_ptz;
  StreamCheck stream;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--address") {
      address = value;
    } else if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--user") {
      user = value;
    } else if (arg == "--type") {
      type = std::atoi(value.c_str());
    } else if (arg == "--frames") {
      stream.frames = std::atoi(value.c_str());
    } else if (arg == "--camera") {
      stream.camera = std::atoi(value.c_str());
    } else if (arg == "--stream") {
      stream.stream_index = std::atoi(value.c_str());
    } else if (arg == "--record") {
      stream.record_folder = value;
    } else if (arg == "--ptz") {
      ptz = std::atoi(value.c_str());
    } else if (arg == "--channel-ptz") {
      int camera = 0, action = 0;
      if (std::sscanf(value.c_str(), "%d:%d", &camera, &action) != 2) return Usage();
      channel_ptz = {{camera, action}};
    } else {
      return Usage();
    }
  }
  if (address.empty()) return Usage();

  DeviceRecord record;
  record.device_type = type;
  SetText(record.name, "device-check");
  SetText(record.address, address);
  record.port = port;
  SetText(record.user, user, kCredentialChars);
  SetText(record.password, ReadPassword(), kCredentialChars);

  engine::CDevice device(record, nullptr);
  const int connected = device.Connect();
  std::printf("connect: %d\n", connected);
  if (connected != kResultOk) return 1;
  const int login = device.Login();
  std::printf("login: %d\n", login);
  if (login != kResultOk) return 1;

  const ChannelTable table = device.GetChannelTable();
  std::printf("channels: %d\n", table.count);
  for (int i = 0; i < table.count; ++i) {
    const ChannelEntry& row = table.rows[static_cast<std::size_t>(i)];
    const std::string name = platform::win::GbkToUtf8(TextOf(row.name));
    std::printf("  %2d %-7s %s\n", row.index, row.online ? "online" : "offline", name.c_str());
  }
  std::string version;
  const int version_result = device.GetVersion(&version);
  std::printf("version: %s (%d)\n", platform::win::GbkToUtf8(version).c_str(), version_result);
  std::printf("memory card: %s\n", device.HasSdCard() ? "yes" : "no");
  if (ptz) std::printf("ptz %d: %d\n", *ptz, device.SendPtz(*ptz));
  if (channel_ptz) {
    std::printf("channel ptz %d:%d: %d\n", channel_ptz->first, channel_ptz->second,
                device.SendChannelPtz(channel_ptz->first, channel_ptz->second));
  }
  int result = 0;
  if (stream.frames > 0) result = CheckStream(stream, address, port, type, argc, argv);
  device.Release();
  return result;
}
