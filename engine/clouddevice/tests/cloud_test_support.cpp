/*
 * Builds the fixtures the cloud device tests share: numbered encoded clips turned into
 * simulated-device frames, settings with every wait cut short and aimed at the simulators, a
 * device record for a given cloud ID, and a one-pane offscreen renderer whose drawn picture
 * numbers are watched.
 */
#include "engine/clouddevice/tests/cloud_test_support.h"

#include "testing/media/video_clip.h"

namespace engine::cloud_test {

std::vector<sim::cloud::SimFrame> ClipFrames(int count, int first_number, int gop) {
  test_media::ClipOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.frame_count = count;
  options.first_number = first_number;
  options.gop = gop;
  std::vector<sim::cloud::SimFrame> frames;
  // Each encoded picture keeps its key flag and its bytes, so the simulated device can fragment
  // key and P-frames alike.
  for (const auto& e : test_media::EncodeClip(options)) frames.push_back({e.key, e.bytes});
  return frames;
}

CloudDeviceSettings FastSettings(const std::string& server, std::uint16_t server_port,
                                 std::uint16_t lan_port, std::uint16_t device_port) {
  CloudDeviceSettings s;
  relay::RelaySettings& r = s.relay;
  r.server = server;
  r.server_port = server_port;
  // A loopback unicast address stands in the group's place; a test that needs the real multicast
  // lookup sets its own group, as the LAN test does.
  r.lan_group = "127.0.0.3";
  r.lan_port = lan_port;
  r.device_lan_port = device_port;
  r.lan_wait = 100ms;
  r.punch.attempts = 3;
  r.punch.wait = 100ms;
  r.punch.step = 10ms;
  r.query.wait = 50ms;
  r.media_punch.attempts = 3;
  r.media_punch.wait = 100ms;
  r.media_punch.step = 10ms;
  r.media_query.wait = 50ms;
  r.session.login_wait = 200ms;
  r.session.command_wait = 100ms;
  r.session.udt_timeout_ms = 1000;
  // The tests' own first port: many test programs run at once.
  s.first_login_port = 0;
  // Reports and UDT keep-alives every 100 ms instead of the channel's 5000 ms and 1000 ms, so a
  // test sees them quickly.
  s.channel.report_interval = 100ms;
  s.channel.udt_keep_alive = 100ms;
  return s;
}

protocol::DeviceRecord CloudRecord(const char* id) {
  protocol::DeviceRecord r;
  r.device_type = protocol::kDeviceTypeIpCam;
  protocol::SetText(r.name, "Roof");
  protocol::SetText(r.address, id);
  r.port = 0;
  protocol::SetText(r.user, "admin", protocol::kCredentialChars);
  protocol::SetText(r.password, "1234", protocol::kCredentialChars);
  return r;
}

// The window is two pixels wider and taller than the clip's 352x288 pictures; the pane count is
// set before the surfaces are created for it.
OffscreenPane::OffscreenPane() : window_({kWidth + 2, kHeight + 2}), render_(&window_, 0x0A0A0A) {
  render_.SetPaneCount(1);
  render_.CreateAllSurfaces();
}

std::vector<int> OffscreenPane::WatchNumbers(int last, std::chrono::milliseconds timeout) {
  // The watch ends as soon as the latest number drawn is `last`; earlier pictures never end it.
  return window_.WatchNumbers(
      render_.PaneRect(0),
      [last](const std::vector<int>& drawn) { return !drawn.empty() && drawn.back() == last; },
      timeout);
}

}  // namespace engine::cloud_test
