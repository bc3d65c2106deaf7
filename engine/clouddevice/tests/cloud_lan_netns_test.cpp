// Inside a private network namespace: a cloud device found by the multicast LAN lookup is
// logged in and played on its LAN address, and the relay server never hears of it.

#include <gtest/gtest.h>

#include "engine/clouddevice/cloud_device.h"
#include "engine/clouddevice/tests/cloud_test_support.h"
#include "engine/protocol/result_codes.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"

namespace engine {
namespace {

using namespace cloud_test;

TEST(CloudDeviceOnTheLan, FoundByTheLanLookupAndPlayedWithoutTheServer) {
  // Outbound traffic to the multicast network is allowed before anything is sent, since the lookup
  // below probes group 225.0.0.10.
  platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  sim::cloud::SimUdpDeviceOptions device_options;
  device_options.address = "127.0.0.1";
  // Ten pictures numbered 900 to 909, then 90 small tail frames, so picture 909 is still drawn and
  // judged.
  device_options.stream.frames = ClipFrames(10, 900);
  device_options.stream.tail = 90;
  sim::cloud::SimUdpDevice device(device_options);
  sim::cloud::SimLanOptions lan_options;
  lan_options.address = "0.0.0.0";
  // The responder's port 10010 is the LAN port handed to FastSettings below, and its group is the
  // one set in lan_group.
  lan_options.port = 10010;
  lan_options.group = "225.0.0.10";
  sim::cloud::SimLanResponder lan(lan_options);
  // A server that knows no device: any request it got would show in Requests.
  sim::cloud::SimRelayServer server({});

  CloudDeviceSettings s = FastSettings("127.0.0.2", server.port(), 10010, device.port());
  // FastSettings' loopback group is replaced with the responder's multicast group.
  s.relay.lan_group = "225.0.0.10";
  s.relay.lan_interface = "127.0.0.1";
  OffscreenPane pane;
  CCloudDevice cloud(CloudRecord(), nullptr, s);
  ASSERT_EQ(cloud.Login(), protocol::kResultOk);
  EXPECT_EQ(cloud.GetConnectionKind(), CCloudDevice::kConnectionUdp);
  ASSERT_TRUE(cloud.OpenChannel(pane.render(), 1, 0, 0, ""));
  const auto seen = pane.WatchNumbers(909);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 909);
  const auto channel = std::dynamic_pointer_cast<CCloudStreamChannel>(cloud.GetChannel());
  ASSERT_TRUE(channel);
  // The channel's peer is the device's own LAN endpoint, reached after exactly one probe and no
  // server request.
  EXPECT_TRUE(platform::net::SameEndpoint(channel->Peer(), device.endpoint()));
  EXPECT_EQ(lan.Probes().size(), 1u);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(device.Log().media_starts.empty());
}

}  // namespace
}  // namespace engine
