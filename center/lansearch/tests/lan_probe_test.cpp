/*
 * Checks how LAN probe answers are parsed and how device types are named. A table of hand-built
 * datagrams, all checked against one receiving address, pins which answers pass and what name
 * comes out of each. A second test pins the name and port that each type code maps to.
 */
#include <vector>

#include <gtest/gtest.h>

#include "center/lansearch/lan_probe.h"
#include "platform/net/address.h"

namespace center::lansearch {
namespace {

// Lays out an answer: byte 0, byte 1, the type as two little-endian bytes at 2 and 3, and the name
// from byte 6. The name goes into a buffer of at least kAnswerSize bytes before the resize, so a
// smaller `size` cuts it: size 10 keeps bytes 6 to 9, which is "ABCD" of "ABCDEFGH".
std::vector<std::uint8_t> Answer(std::uint8_t first, std::uint8_t network, int type,
                                 const std::string& name, std::size_t size = kAnswerSize) {
  std::vector<std::uint8_t> bytes(std::max(size, kAnswerSize), 0);
  bytes[0] = first;
  bytes[1] = network;
  bytes[2] = static_cast<std::uint8_t>(type & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(type >> 8);
  std::copy(name.begin(), name.end(), bytes.begin() + 6);
  bytes.resize(size);
  return bytes;
}

struct AnswerCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  bool accepted;
  const char* name;
};

// Lets gtest label a failing case by its description instead of printing its byte vector.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

class AnswerFilter : public testing::TestWithParam<AnswerCase> {};

// Received on 192.168.7.42: byte 1 may be 0, 7 or 42.
TEST_P(AnswerFilter, OnlyValidAnswersPass) {
  const AnswerCase& c = GetParam();
  const auto answer = ParseLanProbeAnswer(c.bytes, *platform::net::ParseIPv4("192.168.7.42"));
  ASSERT_EQ(answer.has_value(), c.accepted);
  if (answer) {
    EXPECT_EQ(answer->name, c.name);
  }
}

// Types 160 and 199 pass but 161 and 200 do not, so these pairs mark edges the parser keeps. "The
// probe itself" is the search's own six-byte request, which must not be taken as an answer. A name
// ends at its NUL or at the datagram's end, and the two long cases show it capped at 74 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerFilter,
    testing::Values(
        AnswerCase{"an NVR", Answer('d', 0, 181, "NVR-1"), true, "NVR-1"},
        AnswerCase{"the third number", Answer('d', 7, 81, "cam"), true, "cam"},
        AnswerCase{"the fourth number", Answer('d', 42, 31, "dvr"), true, "dvr"},
        AnswerCase{"another network", Answer('d', 8, 81, "cam"), false, ""},
        AnswerCase{"not 'd'", Answer('e', 0, 81, "cam"), false, ""},
        AnswerCase{"type 79", Answer('d', 0, 79, "x"), false, ""},
        AnswerCase{"type 160", Answer('d', 0, 160, "x"), true, "x"},
        AnswerCase{"type 161", Answer('d', 0, 161, "x"), false, ""},
        AnswerCase{"a decoder's type", Answer('d', 0, 175, "x"), false, ""},
        AnswerCase{"type 199", Answer('d', 0, 199, "x"), true, "x"},
        AnswerCase{"type 200", Answer('d', 0, 200, "x"), false, ""},
        AnswerCase{"the probe itself", {0x0A, 0, 0, 0, 6, 0}, false, ""},
        AnswerCase{"five bytes", Answer('d', 0, 181, "", 5), false, ""},
        AnswerCase{"six bytes, no name", Answer('d', 0, 181, "", 6), true, ""},
        AnswerCase{"cut inside the name", Answer('d', 0, 181, "ABCDEFGH", 10), true, "ABCD"},
        AnswerCase{"a name without its NUL", Answer('d', 0, 181, std::string(74, 'N')), true,
                   "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
        AnswerCase{"longer than 80 bytes", Answer('d', 0, 181, std::string(90, 'L'), 100), true,
                   "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        AnswerCase{"a GBK name", Answer('d', 0, 181, "\xC2\xBC\xCF\xF1"), true, "录像"}));

// Decoders, NVRs and DVRs map to port 5500, and the camera codes and unknown codes shown map to
// 5505. Code 160 passes as an answer yet takes the unknown name.
TEST(DeviceTypes, TheTableGivesNameAndPort) {
  struct Row {
    int code;
    const char* name;
    int port;
  };
  const Row rows[] = {{171, "视频解码器", 5500}, {179, "视频解码器", 5500}, {180, "NVR", 5500},
                      {199, "NVR", 5500},        {31, "DVR", 5500},         {81, "5系列摄像机", 5505},
                      {82, "6系列摄像机", 5505}, {83, "200W摄像机", 5505},  {100, "高速球摄像机", 5505},
                      {80, "网络摄像机", 5505},  {159, "网络摄像机", 5505}, {160, "未知设备", 5505},
                      {0, "未知设备", 5505}};
  for (const Row& row : rows) {
    EXPECT_STREQ(DeviceTypeOf(row.code).name, row.name) << row.code;
    EXPECT_EQ(DeviceTypeOf(row.code).port, row.port) << row.code;
  }
}

}  // namespace
}  // namespace center::lansearch
