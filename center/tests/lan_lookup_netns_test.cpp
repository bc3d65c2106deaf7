// Runs inside a private network namespace: the lookup's multicast never leaves it.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "center/lan_lookup.h"
#include "center/tests/lan_id_responder.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/udp.h"

namespace center {
namespace {

using namespace std::chrono_literals;

class LanLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  }
  EndpointSettings endpoints_;
};

// One row of the answer table: the responder's mode and the code the lookup must return, 10000
// when the ID was found and 10100 when it was not.
struct Case {
  LanIdResponder::Mode mode;
  int code;
};
// Names a row in test output by the mode's number, e.g. kWrongId prints as "mode 2".
void PrintTo(const Case& c, std::ostream* os) { *os << "mode " << static_cast<int>(c.mode); }


class LanLookupAnswers : public LanLookupTest, public testing::WithParamInterface<Case> {};

// Every mode sees the one 24-byte request; only kCorrect sends back a full 32-byte packet with the
// same tag and ID, so only it may end in code 10000.
TEST_P(LanLookupAnswers, OnlyAnAnswerWithTheTagAndTheIdCounts) {
  LanIdResponder device("VRX000123456", GetParam().mode);
  const LanLookupResult result = LanLookupId("VRX000123456", endpoints_, 400ms);
  EXPECT_EQ(result.code, GetParam().code);
  EXPECT_EQ(device.requests(), 1);
  if (result.code == 10000) {
    // The responder sends from the loopback interface it joined the group on, so that is the
    // address the result must hold.
    EXPECT_EQ(platform::net::ToString(result.address), "127.0.0.1");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LanLookupAnswers,
                         testing::Values(Case{LanIdResponder::Mode::kCorrect, 10000},
                                         Case{LanIdResponder::Mode::kWrongTag, 10100},
                                         Case{LanIdResponder::Mode::kWrongId, 10100},
                                         Case{LanIdResponder::Mode::kShort, 10100}));

TEST_F(LanLookupTest, AnIdNobodyCarriesIsNotFound) {
  LanIdResponder device("VRX000123456", LanIdResponder::Mode::kCorrect);
  // The responder counts each 24-byte request before it compares IDs, so a request for a foreign
  // ID is counted once and never answered.
  EXPECT_EQ(LanLookupId("VRX000999999", endpoints_, 300ms).code, 10100);
  EXPECT_EQ(device.requests(), 1);
}

TEST_F(LanLookupTest, AnIdLongerThanTheFieldIsNotSent) {
  // Seventeen characters, one more than the 16-byte ID field the request carries.
  LanIdResponder device("ABCDEFGHIJKLMNOPQ", LanIdResponder::Mode::kCorrect);
  EXPECT_EQ(LanLookupId("ABCDEFGHIJKLMNOPQ", endpoints_, 300ms).code, 10100);
  // Waits so that a request sent late would still reach the responder before the count is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(device.requests(), 0);
}

// Both responders bind port 10010 with the reuse flag, and each answers only its own ID; the two
// concurrent lookups must each keep only the answer that matches its tag and ID.
TEST_F(LanLookupTest, TwoLookupsAtOnceBothGetTheirAnswer) {
  LanIdResponder first("CAMFIRST0001", LanIdResponder::Mode::kCorrect);
  LanIdResponder second("CAMSECOND002", LanIdResponder::Mode::kCorrect);
  LanLookupResult a, b;
  std::thread other([&] { a = LanLookupId("CAMFIRST0001", endpoints_, 1s); });
  b = LanLookupId("CAMSECOND002", endpoints_, 1s);
  other.join();
  EXPECT_EQ(a.code, 10000);
  EXPECT_EQ(b.code, 10000);
}

TEST_F(LanLookupTest, TheGroupAndPortAreSettings) {
  LanIdResponder device("VRX000123456", LanIdResponder::Mode::kCorrect);
  EndpointSettings elsewhere;
  elsewhere.lookup_port = 10011;
  // Nothing listens on port 10011: the lookup finds nothing and the responder counts no request.
  EXPECT_EQ(LanLookupId("VRX000123456", elsewhere, 300ms).code, 10100);
  EXPECT_EQ(device.requests(), 0);
  // A group that does not parse also ends in 10100 instead of any other result.
  elsewhere.lookup_group = "not an address";
  EXPECT_EQ(LanLookupId("VRX000123456", elsewhere, 300ms).code, 10100);
}

}  // namespace
}  // namespace center
