// Runs inside a private network namespace: the WS-Discovery multicast never leaves it.
#include <set>

#include <gtest/gtest.h>

#include "engine/onvif/onvif_client.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/tcp.h"
#include "testing/sim/onvif/sim_onvif.h"

namespace engine::onvif {
namespace {

using namespace std::chrono_literals;
using Reply = sim::SimOnvifResponder::ProbeReply;

// Each test probes over real multicast and loopback TCP against simulated responders, with a
// shortened wait per cycle.
class OnvifTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
    // Shortened from the 2 s default so that a cycle with no further answers ends quickly.
    options_.receive_timeout = 300ms;
  }
  // Any outbound attempt that the policy refused during the test counts as a failure.
  void TearDown() override { EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u); }

  int Discover(std::vector<OnvifDeviceRecord>& records) {
    // Starts at -1 so that a call which never writes the count cannot pass for an empty search.
    int count = -1;
    EXPECT_EQ(DiscoverOnvifDevices(records, &count, options_), 0);
    return count;
  }

  DiscoveryOptions options_;
};

// The default two cycles send two probes, and the camera answers both, yet the deduplication
// leaves a single record at the loopback sender address.
TEST_F(OnvifTest, ADeviceAnsweringBothCyclesIsRecordedOnce) {
  sim::SimOnvifResponder camera({});
  ASSERT_TRUE(camera.ready());
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  ASSERT_EQ(Discover(records), 1);
  EXPECT_EQ(camera.probes(), 2);
  EXPECT_STREQ(records[0].device_address, "127.0.0.1");
  EXPECT_EQ(records[0].service_address, camera.service_address());
}

// A slow camera's answer to the first probe comes only during the next cycle: it relates to a
// probe of this search and is kept.
TEST_F(OnvifTest, ACameraAnsweringTheFirstProbeInTheNextCycleIsKept) {
  sim::SimOnvifResponder::Options options;
  // The responder answers a probe only when the following probe arrives, so the first answer lands
  // in the second cycle.
  options.answer_with_next_probe = true;
  sim::SimOnvifResponder camera(options);
  ASSERT_TRUE(camera.ready());
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  ASSERT_EQ(Discover(records), 1);
  EXPECT_EQ(camera.probes(), 2);
  EXPECT_EQ(records[0].service_address, camera.service_address());
}

TEST_F(OnvifTest, AServiceAddressWithoutPortKeepsItsHost) {
  sim::SimOnvifResponder::Options options;
  options.reply = Reply::kPathWithoutPort;
  sim::SimOnvifResponder camera(options);
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  ASSERT_EQ(Discover(records), 1);
  EXPECT_STREQ(records[0].device_address, "127.0.0.1");
  EXPECT_STREQ(records[0].service_address, "http://127.0.0.1/onvif/device_service");
  // The recorded URL has no ':' after the host, so the parsed port falls back to 80.
  EXPECT_EQ(ParseXAddrs(records[0].service_address)->port, 80);
}

// A camera may answer from one of its addresses and name another of the same network, or name
// a third host ahead of itself: it is kept, by the address it names on the sender's network.
TEST_F(OnvifTest, ACameraNamingAnotherAddressOfItsNetworkIsKept) {
  // Each case gives the reply form, the host the responder advertises, and the device address
  // expected in the record.
  const struct {
    Reply reply;
    const char* advertised;
    const char* recorded;
  } cases[] = {{Reply::kNormal, "127.0.0.2", "127.0.0.2"},
               {Reply::kForeignFirst, "", "127.0.0.1"}};
  // A fresh responder and record list per case, so that one case's answers cannot reach the next
  // search.
  for (const auto& c : cases) {
    sim::SimOnvifResponder::Options options;
    options.reply = c.reply;
    options.advertised_host = c.advertised;
    sim::SimOnvifResponder camera(options);
    ASSERT_TRUE(camera.ready());
    std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
    ASSERT_EQ(Discover(records), 1) << c.recorded;
    EXPECT_STREQ(records[0].device_address, c.recorded);
    EXPECT_EQ(ParseXAddrs(records[0].service_address)->host.s_addr,
              platform::net::ParseIPv4(c.recorded)->s_addr);
  }
}

// The time-out runs from the last answer, not from the probe: a camera answering after another
// one is kept although it answers later than one time-out after the probe.
TEST_F(OnvifTest, ACameraAnsweringAfterAnotherIsKept) {
  // Traced: the first camera answers at 600 ms, which restarts the 1000 ms wait. The late one
  // answers at 1300 ms, 700 ms after that, so it falls inside the window although it is 300 ms
  // past a time-out counted from the probe.
  options_.cycles = 1;
  options_.receive_timeout = 1000ms;
  sim::SimOnvifResponder::Options first_options;
  first_options.answer_delay = 600ms;
  sim::SimOnvifResponder first(first_options);
  sim::SimOnvifResponder::Options late_options;
  late_options.answer_delay = 1300ms;
  sim::SimOnvifResponder late(late_options);
  ASSERT_TRUE(first.ready() && late.ready());
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  ASSERT_EQ(Discover(records), 2);
  const std::set<std::string> found = {records[0].service_address, records[1].service_address};
  EXPECT_EQ(found, (std::set<std::string>{first.service_address(), late.service_address()}));
}

TEST_F(OnvifTest, NoDeviceGivesNoRecord) {
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  // With no responder the search still returns 0 and reports a count of zero.
  EXPECT_EQ(Discover(records), 0);
}

TEST_F(OnvifTest, TheHundredAndTwentyNinthDeviceIsNotRecorded) {
  sim::SimOnvifResponder::Options options;
  options.devices = 130;
  // One responder object answers as 130 devices, two more than the list can hold.
  sim::SimOnvifResponder cameras(options);
  // One long cycle: it ends as soon as the list is full, however slow a sanitizer makes it.
  options_.cycles = 1;
  options_.receive_timeout = 20s;
  // Five spare slots show that the limit comes from kMaxOnvifDevices and not from the span's size.
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices + 5);
  // Stdout is captured because the overflow is reported there.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Discover(records), kMaxOnvifDevices);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("too many dev, the max capacity is 128"),
            std::string::npos);
  std::set<std::string> distinct;
  // 128 distinct service addresses show that no device filled two slots.
  for (int i = 0; i < kMaxOnvifDevices; ++i) distinct.insert(records[i].service_address);
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kMaxOnvifDevices));
}

// Each parameter is a reply form the reader must reject.
class HostileProbeMatch : public OnvifTest, public testing::WithParamInterface<Reply> {};

TEST_P(HostileProbeMatch, IsRefusedWithoutHarm) {
  sim::SimOnvifResponder::Options options;
  options.reply = GetParam();
  sim::SimOnvifResponder camera(options);
  std::vector<OnvifDeviceRecord> records(kMaxOnvifDevices);
  EXPECT_EQ(Discover(records), 0);
  // Two probes show the search carried on through both cycles after the bad reply.
  EXPECT_EQ(camera.probes(), 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileProbeMatch,
                         testing::Values(Reply::kLongHost, Reply::kFiftyAddresses,
                                         Reply::kMalformed, Reply::kWrongRelatesTo,
                                         Reply::kOtherHost));

// Builds the record as discovery would leave it: both addresses set and every information field
// zeroed, so a test sees only what GetDeviceInformation wrote.
OnvifDeviceRecord RecordFor(const sim::SimOnvifResponder& camera) {
  OnvifDeviceRecord record{};
  const std::string url = camera.service_address();
  std::snprintf(record.service_address, sizeof record.service_address, "%s", url.c_str());
  std::snprintf(record.device_address, sizeof record.device_address, "127.0.0.1");
  return record;
}

// One session serves three requests in a row, each with a fresh token.
TEST_F(OnvifTest, EachRequestCarriesAValidDigestAndAFreshNonce) {
  sim::SimOnvifResponder::Options options;
  options.password = "s3cret!";
  sim::SimOnvifResponder camera(options);
  OnvifSession session;
  ASSERT_TRUE(session.valid());
  OnvifCredentials credentials{"admin", "s3cret!"};
  for (int i = 0; i < 3; ++i) {
    OnvifDeviceRecord record = RecordFor(camera);
    ASSERT_EQ(session.GetDeviceInformation(record, credentials), 0);
    EXPECT_STREQ(record.model, "SimCam IPC-1");
    EXPECT_STREQ(record.manufacturer, "Simulated Optics");
    EXPECT_STREQ(record.firmware_version, "V1.2.3 build 260101");
    EXPECT_STREQ(record.serial_number, "SN0123456789");
    EXPECT_STREQ(record.hardware_id, "HW-77");
  }
  EXPECT_EQ(camera.accepted(), 3);
  // The responder counts nonces it has seen before. Zero replays plus three distinct nonces mean
  // every request carried a new one.
  EXPECT_EQ(camera.replayed_nonces(), 0);
  const auto nonces = camera.nonces();
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
}

TEST_F(OnvifTest, TheDefaultAccountIsAdminWithAnEmptyPassword) {
  // Default OnvifCredentials are user "admin" with an empty password, which the responder's
  // default options accept.
  sim::SimOnvifResponder camera({});
  OnvifSession session;
  OnvifDeviceRecord record = RecordFor(camera);
  EXPECT_EQ(session.GetDeviceInformation(record), 0);
  EXPECT_EQ(camera.accepted(), 1);
}

TEST_F(OnvifTest, AWrongPasswordFailsAndIsNeverPrinted) {
  sim::SimOnvifResponder::Options options;
  options.password = "right";
  sim::SimOnvifResponder camera(options);
  OnvifSession session;
  OnvifDeviceRecord record = RecordFor(camera);
  testing::internal::CaptureStdout();
  EXPECT_EQ(session.GetDeviceInformation(record, {"admin", "wrong-password"}), -1);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The error line names only the service address; the search below checks that the password never
  // reaches stdout.
  EXPECT_EQ(printed, "soap_call___tds__GetDeviceInformation error, devServiceAddr:" +
                         camera.service_address() + "\n");
  EXPECT_EQ(printed.find("wrong-password"), std::string::npos);
  EXPECT_EQ(camera.bad_digests(), 1);
  // A refused request leaves the information fields empty.
  EXPECT_EQ(record.model[0], '\0');
}

TEST_F(OnvifTest, AReplayedRequestIsRefusedByTheDevice) {
  sim::SimOnvifResponder camera({});
  OnvifSession session;
  OnvifDeviceRecord record = RecordFor(camera);
  ASSERT_EQ(session.GetDeviceInformation(record), 0);
  // The exact bytes of the accepted request are sent again over raw TCP, so nonce and created time
  // repeat.
  const std::string request = camera.last_request();
  ASSERT_FALSE(request.empty());
  auto link = platform::net::ConnectTcp("127.0.0.1", camera.http_port(), 2s);
  ASSERT_EQ(link.error, platform::net::ConnectError::kNone);
  ASSERT_EQ(platform::net::SendAll(link.socket.fd(), request.data(), request.size()),
            platform::net::IoStatus::kOk);
  char reply[64] = {};
  std::size_t got = 0;
  // One byte less than the buffer is read, so the text stays NUL-terminated for the std::string
  // below.
  ASSERT_EQ(platform::net::RecvSome(link.socket.fd(), reply, sizeof reply - 1, &got, 2s),
            platform::net::IoStatus::kOk);
  EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(camera.replayed_nonces(), 1);
  EXPECT_EQ(camera.accepted(), 1);
}

TEST_F(OnvifTest, AnUnreachableServiceFails) {
  OnvifSession session;
  OnvifDeviceRecord record{};
  // Port 1 on loopback, where nothing in the namespace listens, so the connection fails.
  std::snprintf(record.service_address, sizeof record.service_address,
                "http://127.0.0.1:1/onvif/device_service");
  testing::internal::CaptureStdout();
  EXPECT_EQ(session.GetDeviceInformation(record), -1);
  // The output is discarded; capturing it only keeps the error line out of the test log.
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace engine::onvif
