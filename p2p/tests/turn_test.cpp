/*
 * Unit and end-to-end tests for the relay (TURN) path: an AES-128 known-answer check, the byte
 * layout of the bind request, data head and bind reply, and parsing of the relay_key setting.
 * RelayWay builds a world where the cloud simulator names a relay simulator that holds the same
 * key. Through it, one test runs a whole session: connect, login, PTZ, media, a virtual connection
 * and close. Another test checks the fallback from hole punching to the relay. A parameterised
 * table checks that each relay failure ends the connect with status 3, and checks the requests
 * seen on each side.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "p2p/byte_order.h"
#include "p2p/config.h"
#include "p2p/crnat.h"
#include "p2p/relay_cipher.h"
#include "p2p/tests/p2p_fixture.h"
#include "p2p/turn_head.h"
#include "platform/net/address.h"
#include "testing/sim/p2p/relay_sim.h"

namespace p2p_test {
namespace {

using crnat::myAes;

// Lets string literals be passed to the library functions whose parameters are typed char*.
char* Text(const char* s) { return const_cast<char*>(s); }

// Reads two hex digits per byte for all 16 bytes, so the text must hold at least 32 digits; a pair
// sscanf cannot read leaves its byte 0.
myAes::Block Hex(const char* hex) {
  myAes::Block b{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    b[i] = static_cast<std::uint8_t>(v);
  }
  return b;
}

// The test key of the relay simulator; the library knows it only from its config file.
constexpr const char* kTestKey = "000102030405060708090a0b0c0d0e0f";

// Known-answer check of myAes::Cipher alone, before any test relies on it to build or read relay
// heads.
TEST(RelayCipher, GivesThePublishedAes128CipherText) {
  // The example vector of the AES standard (appendix C.1).
  const myAes aes(Hex("000102030405060708090a0b0c0d0e0f"));
  myAes::Block out{};
  ASSERT_TRUE(aes.Cipher(Hex("00112233445566778899aabbccddeeff"), &out));
  EXPECT_EQ(out, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// Decrypts one 16-byte block with the test key through OpenSSL AES-128-ECB without padding, so the
// relay head can be checked independently of myAes; the EVP return codes are not checked.
myAes::Block DecryptBlock(const std::uint8_t* p) {
  myAes::Block out{};
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto key = Hex(kTestKey);
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n, p, 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(TurnHead, BindRequestCarriesTheIdBlockEncrypted) {
  struct Case {
    const char* id;
    // The nonce is taken little-endian, so byte 0 is XORed with 0x04 and byte 3 with 0x01; bytes
    // past the ID stay zero.
    myAes::Block plain;  // the ID with its first word XORed with the nonce 0x01020304
  };
  // Three cases: a short ID padded with zeros, an ID of exactly 16 characters, and a longer one
  // that IdBlock truncates to the block size.
  const Case cases[] = {
      {"1234567", {'1' ^ 4, '2' ^ 3, '3' ^ 2, '4' ^ 1, '5', '6', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ABCDEFGHIJKLMNOP",
       {'A' ^ 4, 'B' ^ 3, 'C' ^ 2, 'D' ^ 1, 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
      {"ABCDEFGHIJKLMNOPQRS",  // cut to 16 characters
       {'A' ^ 4, 'B' ^ 3, 'C' ^ 2, 'D' ^ 1, 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
  };
  const myAes aes(Hex(kTestKey));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(crnat::IdBlock(c.id, 0x01020304u), c.plain);
    const auto head = crnat::BindRequest(aes, c.id, 0x01020304u);
    ASSERT_TRUE(head.has_value());
    // Bytes 0-3 hold 0x5455524E little-endian, the magic ParseBindReply accepts; bytes 4-7 hold
    // type 0x3001 and bytes 8-11 hold the nonce, each little-endian.
    const std::uint8_t start[12] = {0x4E, 0x52, 0x55, 0x54, 0x01, 0x30, 0, 0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(head->data(), start, sizeof start), 0);
    // Bytes 12-27 must decrypt to the XORed ID block, and bytes 28-31 must be zero.
    EXPECT_EQ(DecryptBlock(head->data() + 12), c.plain);
    EXPECT_EQ(crnat::GetLe32(head->data() + 28), 0u);
  }
}

TEST(TurnHead, DataHeadAndBindReply) {
  std::uint8_t head[32];
  // Filling with 0xEE first proves that WriteDataHead writes every one of the 32 bytes, including
  // the zero tail.
  std::memset(head, 0xEE, sizeof head);
  crnat::WriteDataHead(head, 0x0A0B0C0Du, {0x11223344u, 0x55667788u});
  // Type 0x3002, then the nonce at offset 8 and the two binding values at offsets 12 and 16, all
  // little-endian; bytes 20-31 are zero because the rest of the array is zero-initialised.
  const std::uint8_t expected[32] = {0x4E, 0x52, 0x55, 0x54, 0x02, 0x30, 0, 0, 0x0D, 0x0C, 0x0B,
                                     0x0A, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(std::memcmp(head, expected, sizeof head), 0);

  struct Case {
    std::size_t length;
    std::uint32_t magic;
    std::uint32_t type;
    bool accepted;
  };
  // A reply is accepted only with at least 20 bytes, the same magic and type 0x4001; a length of
  // 19, a magic off by one or the data type 0x3002 are each refused.
  const Case cases[] = {
      {32, 0x5455524Eu, 0x4001, true},  {20, 0x5455524Eu, 0x4001, true},
      {19, 0x5455524Eu, 0x4001, false}, {32, 0x5455524Fu, 0x4001, false},
      {32, 0x5455524Eu, 0x3002, false},
  };
  for (const Case& c : cases) {
    std::uint8_t d[32] = {};
    crnat::PutLe32(d, c.magic);
    crnat::PutLe32(d + 4, c.type);
    // The two binding values sit at offsets 12 and 16, so a 20-byte reply is the shortest one that
    // holds both.
    crnat::PutLe32(d + 12, 7);
    crnat::PutLe32(d + 16, 9);
    const auto values = crnat::ParseBindReply(d, c.length);
    EXPECT_EQ(values.has_value(), c.accepted) << c.length << " " << c.type;
    if (values) {
      EXPECT_EQ(values->value1, 7u);
      EXPECT_EQ(values->value2, 9u);
    }
  }
}

TEST(TurnHead, RelayKeySettingIsExactly32HexDigits) {
  struct Case {
    const char* line;
    bool set;
  };
  // Only exactly 32 hex digits are taken, in either case. Thirty or 34 digits, a non-hex 'g', or
  // an empty value leave the key unset.
  const Case cases[] = {{"relay_key = 000102030405060708090A0B0C0D0E0F", true},
                        {"relay_key = 000102030405060708090a0b0c0d0e", false},
                        {"relay_key = 000102030405060708090a0b0c0d0e0f00", false},
                        {"relay_key = 000102030405060708090a0b0c0d0e0g", false},
                        {"relay_key =", false}};
  for (const Case& c : cases) {
    const auto s = crnat::ParseSettings(c.line);
    EXPECT_EQ(s.relay_key.has_value(), c.set) << c.line;
    if (s.relay_key) {
      // The upper-case line must decode to the same bytes as the lower-case kTestKey.
      EXPECT_EQ(*s.relay_key, Hex(kTestKey));
    }
  }
}

class RelayWay : public P2PWorld {
 protected:
  // The relay simulator is given the key, the device ID and the device's endpoint. The cloud then
  // answers relay requests with the relay's endpoint, and the library reads the same key from its
  // config file.
  void SetUp() override {
    P2PWorld::SetUp();
    relay_ = std::make_unique<sim::RelaySim>(Hex(kTestKey), kDeviceId, device_->endpoint());
    cloud_->SetRelay(sim::CloudServerSim::Relay::kAnswer, relay_->endpoint());
    WriteConfig(std::string("relay_key = ") + kTestKey + "\n");
  }
  // The world is torn down before the relay simulator is destroyed.
  void TearDown() override {
    P2PWorld::TearDown();
    relay_.reset();
  }
  std::unique_ptr<sim::RelaySim> relay_;
};

TEST_F(RelayWay, CarriesTheSessionThroughTheRelay) {
  // Mode 2 goes straight to the relay. The single "turn" connect, one bind and the relay's
  // decrypted ID show that the bind request reached it with the right key.
  void* h = cv_p2p_connect(kDeviceId, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"turn"});
  EXPECT_EQ(relay_->decrypted_ids(), std::vector<std::string>{kDeviceId});
  EXPECT_EQ(relay_->binds(), 1);

  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  // A wrong password gives 2 rather than the 0 of a good login.
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("nope")), 2);
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 1, 0, 1, 2, 3), 0);  // the device answered error 0
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 1, 5, 1, 0, 0), 1);  // no such action: nothing sent
  ASSERT_EQ(device_->ptz().size(), 1u);
  EXPECT_EQ(device_->ptz()[0].action, "up");

  // The device simulator sends four frames; WaitFor polls under the recording lock until all have
  // arrived.
  EXPECT_EQ(cv_p2p_open_channel(h, 0, 1, 1), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] {
    std::lock_guard g(Recorded().lock);
    return Recorded().frames.size() == 4;
  }));
  {
    std::lock_guard g(Recorded().lock);
    EXPECT_EQ(Recorded().frames[0].first, 1);
    EXPECT_EQ(Recorded().frames[0].second, std::string(3000, 'A'));
    EXPECT_EQ(Recorded().frames[3].first, 0);
    EXPECT_EQ(Recorded().frames[3].second.size(), 676u);  // audio behind its 36-byte head
  }

  // A virtual connection is carried over the same relayed session; the device must record exactly
  // the bytes sent.
  cv_p2p_vcon* vcon = cv_p2p_vcon_create(h, Text("rtsp"), 2048, 554);
  ASSERT_NE(vcon, nullptr);
  EXPECT_EQ(cv_p2p_vcon_send(vcon, 5, "hello"), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return !Recorded().VconData().empty(); }));
  EXPECT_EQ(Recorded().VconData(), std::vector<std::string>{"hello"});
  EXPECT_EQ(cv_p2p_vcon_destroy(vcon), 0);

  // Every datagram to the relay after the bind carried the data head with the binding values.
  const auto heads = relay_->data_heads();
  ASSERT_FALSE(heads.empty());
  // The first head is the reference: all later heads must repeat its nonce and binding values in
  // bytes 8-19.
  const std::string first = heads.front();
  for (const std::string& head : heads) {
    EXPECT_EQ(crnat::GetLe32(reinterpret_cast<const std::uint8_t*>(head.data())), crnat::kTurnMagic);
    EXPECT_EQ(head.substr(4, 4), std::string("\x02\x30\0\0", 4));
    EXPECT_EQ(head.substr(8, 12), first.substr(8, 12));  // nonce and binding values
    EXPECT_EQ(head.substr(20), std::string(12, '\0'));
  }
  EXPECT_EQ(relay_->refused(), 0);
  // Each data head the relay saw was forwarded and none was refused, so the binding values stayed
  // valid for the whole session.
  EXPECT_EQ(relay_->forwarded(), static_cast<int>(heads.size()));

  cv_p2p_close(h);
  // Closing reports status 4 once, and the device sees exactly one close.
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->closes() == 1; }));
}

TEST_F(RelayWay, HoleFallsBackToTheRelayWhenTheDeviceNeverPunches) {
  sim::DeviceSim::Options options;
  options.answer_hole = false;
  // The device is built again, so the relay and config are also built again against the endpoint
  // device_ now gives.
  UseDevice(options);
  relay_ = std::make_unique<sim::RelaySim>(Hex(kTestKey), kDeviceId, device_->endpoint());
  cloud_->SetRelay(sim::CloudServerSim::Relay::kAnswer, relay_->endpoint());
  WriteConfig(std::string("relay_key = ") + kTestKey + "\n");

  // Mode 1 tries hole punching first. The device never answers, so after at least one hole request
  // the connect lands on "turn", and login still works over it.
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"turn"});
  EXPECT_GE(cloud_->hole_requests(), 1);
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  cv_p2p_close(h);
}

// One row of the failure table: the setup of each side, the counts each simulator must see, and an
// optional error text.
struct RelayFailure {
  const char* name;
  std::string key;                       // the library's setting
  sim::CloudServerSim::Relay cloud;
  sim::RelaySim::Mode relay;
  // Four binds means the library retried the bind four times before giving up.
  int bind_requests;                     // seen by the relay
  int relay_requests;                    // seen by the cloud server
  const char* error;                     // a text the caller gets, or null
};

class RelayFailures : public RelayWay, public testing::WithParamInterface<RelayFailure> {};

TEST_P(RelayFailures, FailWithStatus3) {
  const RelayFailure& c = GetParam();
  // Each case overrides the fixture's cloud answer and relay mode, and the config written in
  // SetUp; an empty key writes an empty config.
  cloud_->SetRelay(c.cloud, relay_->endpoint(), 3);
  relay_->SetMode(c.relay);
  WriteConfig(c.key.empty() ? "" : "relay_key = " + c.key + "\n");
  EXPECT_EQ(cv_p2p_connect(kDeviceId, 2), nullptr);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{3});
  EXPECT_EQ(relay_->bind_requests(), c.bind_requests);
  // No case may let any data through the relay.
  EXPECT_EQ(relay_->forwarded(), 0);
  EXPECT_EQ(cloud_->relay_requests(), c.relay_requests);
  if (c.error != nullptr) {
    EXPECT_TRUE(Recorded().HasError(c.error));
  }
}

// NoKey fails before asking the cloud. WrongKey, a silent relay and a reply from another address
// each exhaust the four binds after one relay request. A cloud error stops after one request,
// not-ready after three, and a silent cloud after twelve.
const RelayFailure kRelayFailures[] = {
    {"NoKey", "", sim::CloudServerSim::Relay::kAnswer, sim::RelaySim::Mode::kNormal, 0, 0,
     "turn: relay key not set"},
    {"WrongKey", "000102030405060708090a0b0c0d0e00", sim::CloudServerSim::Relay::kAnswer,
     sim::RelaySim::Mode::kNormal, 4, 1, nullptr},
    {"RelaySilent", kTestKey, sim::CloudServerSim::Relay::kAnswer, sim::RelaySim::Mode::kSilent, 4,
     1, nullptr},
    {"ReplyFromStranger", kTestKey, sim::CloudServerSim::Relay::kAnswer,
     sim::RelaySim::Mode::kReplyFromStranger, 4, 1, nullptr},
    {"CloudError3", kTestKey, sim::CloudServerSim::Relay::kError, sim::RelaySim::Mode::kNormal, 0,
     1, "errno = 3, illegal ID"},
    {"DeviceNotReady", kTestKey, sim::CloudServerSim::Relay::kNotReady,
     sim::RelaySim::Mode::kNormal, 0, 3, nullptr},
    {"CloudSilent", kTestKey, sim::CloudServerSim::Relay::kSilent, sim::RelaySim::Mode::kNormal, 0,
     12, nullptr},
};

// Names each instance after its row so a failing case can be told apart.
INSTANTIATE_TEST_SUITE_P(Cases, RelayFailures, testing::ValuesIn(kRelayFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2p_test
