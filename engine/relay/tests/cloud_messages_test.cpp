/*
 * Checks the byte layout of the cloud message builders and the length limits of the decoders.
 * Short datagrams are compared whole. The 182-byte block messages are checked field by field at
 * fixed offsets, plus a count of nonzero bytes that catches any stray write. The decoder cases
 * include datagrams one byte short, to pin down each type's minimum length.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "engine/relay/cloud_messages.h"

namespace engine::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies n bytes starting at `at`. The caller keeps at + n within the message.
Bytes Slice(const Message& m, std::size_t at, std::size_t n) {
  return Bytes(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + n));
}

TEST(CloudMessages, FixedDatagrams) {
  struct Case {
    const char* name;
    Message got;
    Bytes want;
  };
  // Numbers are little endian, so 0xBEEF becomes 0xEF, 0xBE, and ids are zero padded to 8 bytes.
  // Where byte 4 holds a length, it equals the whole size, e.g. 14 for udt_hello and 30 for
  // short_login. short_login pads "admin" to a 12-byte field and cuts the password to 12
  // characters, dropping the X.
  const Case cases[] = {
      {"rendezvous", BuildRendezvousRequest("AB12CD34"),
       {'p', 0, 0, 0, 'A', 'B', '1', '2', 'C', 'D', '3', '4'}},
      {"server_query", BuildServerQuery(0xBEEF, "XY9"),
       {'v', 0, 0xEF, 0xBE, 'X', 'Y', '9', 0, 0, 0, 0, 0}},
      {"punch", BuildPunch(kPunch), {'g', 0, 0, 0, 0, 0}},
      {"udt_hello", BuildUdtHello("AB12"), {100, 0, 0, 0, 14, 0, 'A', 'B', '1', '2', 0, 0, 0, 0}},
      {"stream_hello", BuildStreamHello(1, 3, 0x11223344, "AB12CD34"),
       {0x64, 0x01, 0x03, 0x00, 0x12, 0x00, 0x44, 0x33, 0x22, 0x11, 'A', 'B', '1', '2', 'C', 'D',
        '3', '4'}},
      {"keep_alive", BuildKeepAlive(0x01020304), {20, 0, 0, 0, 10, 0, 4, 3, 2, 1}},
      {"short_login", BuildShortLogin("admin", "123456789012X"),
       {10,  11,  0x21, 0x1C, 30,  0,   'a', 'd', 'm', 'i', 'n', 0,   0,   0,   0,
        0,   0,   0,    '1',  '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CloudMessages, LanProbeCarriesTagAndSixteenCharacterId) {
  const Message m = BuildLanProbe(0xA1B2C3D4, "0123456789ABCDEF");
  // The probe is an 8-byte head with the tag little endian at offset 4, followed by the
  // 16-character id with no terminator.
  ASSERT_EQ(m.size(), 24u);
  EXPECT_EQ(Slice(m, 0, 8), (Bytes{112, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(std::string(m.begin() + 8, m.end()), "0123456789ABCDEF");
}

// Block messages: {type, sub, code, 182} and the 176-byte block, fields at their offsets.
TEST(CloudMessages, BlockMessages) {
  struct Field {
    std::size_t at;
    Bytes bytes;
  };
  struct Case {
    const char* name;
    Message got;
    Bytes head;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {"long_login", BuildLongLogin("admin", "pw", "AB12CD34"), {10, 11, 0x21, 0x1C, 182, 0},
       {{6 + 16, {'a', 'd', 'm', 'i', 'n'}}, {6 + 28, {'p', 'w'}},
        {6 + 144, {'A', 'B', '1', '2', 'C', 'D', '3', '4'}}}},
      {"command", BuildSessionCommand("ID1", 3, 1, 102, nullptr), {11, 0, 0, 0, 182, 0},
       {{6, {102, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0}}, {6 + 144, {'I', 'D', '1'}}}},
      {"command_text", BuildSessionCommand("ID1", 9, 0, 0, "hi"), {11, 0, 0, 0, 182, 0},
       {{6 + 4, {9}}, {6 + 16, {'h', 'i', 0}}, {6 + 144, {'I', 'D', '1'}}}},
      {"query", BuildSessionQuery(7, "abc"), {14, 0, 7, 0, 182, 0},
       {{6, {104, 0, 0, 0, 7}}, {6 + 16, {'a', 'b', 'c', 0}}}},
      {"media_start", BuildMediaStart(2, 1, 0xCAFEBABE), {12, 0, 0, 0, 182, 0},
       {{6, {100, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xBE, 0xBA, 0xFE, 0xCA}}}},
      {"stream_choice", BuildMediaStreamChoice(2, 0, 0x01020304), {16, 0, 0, 0, 182, 0},
       {{6, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}}}},
      {"resend", BuildMediaResend(2, 0x01020304, 7200, 1005), {15, 0, 0, 0, 182, 0},
       {{6, {105, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0x20, 0x1C, 0, 0, 0xED, 3, 0, 0}}}},
      {"stream_start", BuildStreamStart(3, 1, 0x11223344, "AB"), {12, 0, 0, 0, 182, 0},
       {{6 + 4, {3, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}}, {6 + 144, {'A', 'B', 0}}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.got.size(), 182u) << c.name;
    EXPECT_EQ(Slice(c.got, 0, 6), c.head) << c.name;
    // Only nonzero bytes of the listed fields are counted, since the zero bytes inside a field are
    // indistinguishable from padding.
    std::size_t nonzero_expected = 0;
    for (const Field& f : c.fields) {
      EXPECT_EQ(Slice(c.got, f.at, f.bytes.size()), f.bytes) << c.name << " at " << f.at;
      for (auto b : f.bytes) nonzero_expected += b != 0;
    }
    std::size_t nonzero = 0;
    // Every nonzero byte after the 6-byte head must belong to a listed field, so a builder writing
    // outside its offsets fails here.
    for (std::size_t i = 6; i < 182; ++i) nonzero += c.got[i] != 0;
    EXPECT_EQ(nonzero, nonzero_expected) << c.name << ": stray bytes in the block";
  }
}

TEST(CloudMessages, CommandTextIsCutAndQueryTextMayFillTheBlock) {
  const std::string long_text(300, 'x');
  const Message cmd = BuildSessionCommand("ID", 1, 0, 0, long_text.c_str());
  // Command text at offset 22 keeps at most 127 characters and then a zero: index 148 is the last
  // 'x' and index 149 is 0.
  EXPECT_EQ(cmd[6 + 16 + 126], 'x');
  EXPECT_EQ(cmd[6 + 16 + 127], 0);
  const Message q = BuildSessionQuery(1, long_text);
  // Query text is not cut at 127 and runs to the block's final byte, index 181.
  EXPECT_EQ(q[181], 'x');
}

TEST(CloudMessages, RelayAnswersAreReadOnlyAsFarAsTheyGo) {
  struct Case {
    const char* name;
    Bytes datagram;
    bool ok;
    bool has_address;
  };
  Bytes t(22, 0);
  t[0] = 't';
  t[8] = 0x1F;
  t[9] = 0x90;
  t[10] = 127;
  t[13] = 5;
  // One byte short of 22 is rejected, so 22 is 't''s minimum length.
  Bytes short_t(t.begin(), t.end() - 1);
  // The minimums shown are 2 bytes for 'p', 10 for 0xD4 and 1 for any other type; empty input is
  // rejected. Only 't' yields an address.
  const Case cases[] = {
      {"t", t, true, true},
      {"t_short", short_t, false, false},
      {"p_two_bytes", {'p', 1}, true, false},
      {"p_one_byte", {'p'}, false, false},
      {"d4", {0xD4, 1, 0, 0, 10, 0, 127, 0, 0, 9}, true, false},
      {"d4_short", {0xD4, 1, 0, 0, 10, 0, 127, 0, 0}, false, false},
      {"other", {'z'}, true, false},
      {"empty", {}, false, false},
  };
  for (const Case& c : cases) {
    const auto a = DecodeRelayAnswer(c.datagram);
    ASSERT_EQ(a.has_value(), c.ok) << c.name;
    if (a) {
      EXPECT_EQ(a->address.has_value(), c.has_address) << c.name;
    }
  }
  const auto a = DecodeRelayAnswer(t);
  EXPECT_EQ(ntohs(a->address->sin_port), 8080);
  EXPECT_EQ(ntohl(a->address->sin_addr.s_addr), 0x7F000005u);
}

TEST(CloudMessages, UnicastEndpoints) {
  struct Case {
    std::uint32_t host;
    std::uint16_t port;
    bool unicast;
  };
  for (const Case c : {Case{0x7F000001, 80, true}, Case{0x7F000001, 0, false},
                       Case{0, 80, false}, Case{0xE000000A, 80, false},
                       Case{0xEFFFFFFF, 80, false}, Case{0xFFFFFFFF, 80, false},
                       Case{0xC0A80001, 1, true}}) {
    sockaddr_in a{};
    a.sin_addr.s_addr = htonl(c.host);
    a.sin_port = htons(c.port);
    EXPECT_EQ(IsUnicastEndpoint(a), c.unicast) << std::hex << c.host << ":" << c.port;
  }
}

TEST(CloudMessages, LanAnswerNeedsTypeTagAndLength) {
  // A LAN answer needs type 105 at byte 0, the tag's low byte at byte 4 and at least 24 bytes.
  Bytes a(24, 0);
  a[0] = 105;
  a[4] = 0x78;
  EXPECT_TRUE(IsLanAnswer(a, 0x78));
  EXPECT_FALSE(IsLanAnswer(a, 0x79));
  EXPECT_FALSE(IsLanAnswer(Bytes(a.begin(), a.end() - 1), 0x78));
  a[0] = 106;
  EXPECT_FALSE(IsLanAnswer(a, 0x78));
}

}  // namespace
}  // namespace engine::relay
