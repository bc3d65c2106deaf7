// Runs inside a private network namespace: the lookup's multicast never leaves it.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "center/lan_lookup.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/udp.h"

namespace center {
namespace {

using namespace std::chrono_literals;

// A device on the LAN that answers lookups for its own ID, written from the wire layout:
// request {u32 112, u32 tag, 16-byte ID}, answer {u32 105, tag, ID}.
class LanIdResponder {
 public:
  enum class Mode { kCorrect, kWrongTag, kWrongId, kShort };

  LanIdResponder(std::string id, Mode mode) : id_(std::move(id)), mode_(mode) {
    const in_addr group = *platform::net::ParseIPv4("225.0.0.10");
    socket_ = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, kPort, true);
    platform::net::JoinMulticast(socket_.fd(), group, *platform::net::ParseIPv4("127.0.0.1"));
    thread_ = std::thread([this] { Run(); });
  }
  ~LanIdResponder() {
    stop_ = true;
    socket_.Shutdown();
    thread_.join();
  }
  int requests() const { return requests_.load(); }
  int last_source_port() const { return last_port_.load(); }

  static constexpr std::uint16_t kPort = 10010;

 private:
  void Run() {
    while (!stop_) {
      unsigned char in[64];
      sockaddr_in from{};
      const auto got = platform::net::RecvFrom(socket_.fd(), in, sizeof in, &from, 100ms);
      if (!got || *got != 24) continue;
      ++requests_;
      last_port_ = ntohs(from.sin_port);
      const std::uint32_t type = in[0] | in[1] << 8 | in[2] << 16 | in[3] << 24;
      char asked[17] = {};
      std::memcpy(asked, in + 8, 16);
      if (type != 112 || id_ != asked) continue;
      unsigned char out[32] = {};
      out[0] = 105;
      std::memcpy(out + 4, in + 4, 4);
      std::memcpy(out + 8, in + 8, 16);
      if (mode_ == Mode::kWrongTag) out[4] ^= 0x5A;
      if (mode_ == Mode::kWrongId) out[8] ^= 0x01;
      const std::size_t size = mode_ == Mode::kShort ? 20 : sizeof out;
      platform::net::SendTo(socket_.fd(), from, out, size);
    }
  }

  std::string id_;
  Mode mode_;
  platform::net::Socket socket_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> last_port_{0};
  std::thread thread_;
};

class LanLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  }
  EndpointSettings endpoints_;
};

struct Case {
  LanIdResponder::Mode mode;
  int code;
};
void PrintTo(const Case& c, std::ostream* os) { *os << "mode " << static_cast<int>(c.mode); }


class LanLookupAnswers : public LanLookupTest, public testing::WithParamInterface<Case> {};

TEST_P(LanLookupAnswers, OnlyAnAnswerWithTheTagAndTheIdCounts) {
  LanIdResponder device("VRX000123456", GetParam().mode);
  const LanLookupResult result = LanLookupId("VRX000123456", endpoints_, 400ms);
  EXPECT_EQ(result.code, GetParam().code);
  EXPECT_EQ(device.requests(), 1);
  if (result.code == 10000) {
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
  EXPECT_EQ(LanLookupId("VRX000999999", endpoints_, 300ms).code, 10100);
  EXPECT_EQ(device.requests(), 1);
}

TEST_F(LanLookupTest, AnIdLongerThanTheFieldIsNotSent) {
  LanIdResponder device("ABCDEFGHIJKLMNOPQ", LanIdResponder::Mode::kCorrect);
  EXPECT_EQ(LanLookupId("ABCDEFGHIJKLMNOPQ", endpoints_, 300ms).code, 10100);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(device.requests(), 0);
}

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
  EXPECT_EQ(LanLookupId("VRX000123456", elsewhere, 300ms).code, 10100);
  EXPECT_EQ(device.requests(), 0);
  elsewhere.lookup_group = "not an address";
  EXPECT_EQ(LanLookupId("VRX000123456", elsewhere, 300ms).code, 10100);
}

}  // namespace
}  // namespace center
