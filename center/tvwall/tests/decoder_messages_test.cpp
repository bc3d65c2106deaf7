/*
 * Checks the decoder wire format against bytes written out by hand, and which discovery datagrams
 * ParseDecoderAnswer accepts as decoders. Every message starts with a six-byte header: command,
 * zero, argument, zero, then the little-endian total length. Camera messages follow the header
 * with 68-byte entries.
 */
#include "center/tvwall/decoder_messages.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace center::tvwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 68 bytes of one camera entry written out by hand, apart from the codec.
Bytes EntryBytes(const std::string& address, std::uint16_t port, std::uint16_t onvif) {
  // Zero-filled so the address is padded with zeros up to byte 64; the port sits little-endian at
  // bytes 64 and 65, the onvif flag at 66 and 67.
  Bytes b(68, 0);
  std::copy(address.begin(), address.end(), b.begin());
  b[64] = static_cast<std::uint8_t>(port);
  b[65] = static_cast<std::uint8_t>(port >> 8);
  b[66] = static_cast<std::uint8_t>(onvif);
  b[67] = static_cast<std::uint8_t>(onvif >> 8);
  return b;
}

DecoderCameraEntry Entry(const std::string& address, std::uint16_t port, std::uint16_t onvif) {
  DecoderCameraEntry e;
  engine::protocol::SetText(e.address, address, 63);
  e.stream_port = port;
  e.onvif = onvif;
  return e;
}

TEST(DecoderMessages, HeaderOnlyMessagesCarryTheirArgument) {
  struct Case {
    Bytes message;
    Bytes expected;
  };
  // Enlarging with kRestoreWindows puts 255 in the argument byte; a length of 6 means the header
  // alone.
  const Case cases[] = {
      {ResolutionMessage(0), {107, 0, 0, 0, 6, 0}},
      {ResolutionMessage(3), {107, 0, 3, 0, 6, 0}},
      {EnlargeMessage(2), {110, 0, 2, 0, 6, 0}},
      {EnlargeMessage(kRestoreWindows), {110, 0, 255, 0, 6, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(DecoderMessages, SingleCameraIsHeaderAndOneEntry) {
  // 74 is the 6-byte header plus one 68-byte entry.
  Bytes expected = {101, 0, 0, 0, 74, 0};
  const Bytes entry = EntryBytes("192.0.2.7", 5506, 1);
  expected.insert(expected.end(), entry.begin(), entry.end());
  EXPECT_EQ(SingleCameraMessage(Entry("192.0.2.7", 5506, 1)), expected);
}

TEST(DecoderMessages, FourCamerasAreWindowsZeroToThree) {
  // Windows 1 and 2 stay value-initialized and must still go out as 68 zero bytes each.
  std::array<DecoderCameraEntry, 4> cameras{};
  cameras[0] = Entry("10.0.0.1", 5506, 0);
  cameras[3] = Entry("10.0.0.4", 0x1234, 1);
  // The length is 6 + 4 * 68, which is 0x0116 written low byte first.
  Bytes expected = {105, 0, 0, 0, 0x16, 0x01};  // 278
  for (const Bytes& e : {EntryBytes("10.0.0.1", 5506, 0), Bytes(68, 0), Bytes(68, 0),
                         EntryBytes("10.0.0.4", 0x1234, 1)}) {
    expected.insert(expected.end(), e.begin(), e.end());
  }
  const Bytes message = FourCamerasMessage(cameras);
  ASSERT_EQ(message.size(), 278u);
  EXPECT_EQ(message, expected);
}

TEST(DecoderMessages, EntryDecodesWhatItEncodes) {
  // Port 65535 checks that both bytes of the port survive the round trip.
  const DecoderCameraEntry e = Entry("camera.example", 65535, 1);
  std::uint8_t bytes[68];
  EncodeTo(e, bytes);
  EXPECT_EQ(DecodeDecoderCameraEntry(bytes), e);
}

TEST(DecoderAnswer, OnlyDecodersOfTheNetworkAreTaken) {
  in_addr local{};
  ::inet_pton(AF_INET, "10.1.7.23", &local);
  struct Case {
    Bytes datagram;
    std::optional<int> type;
  };
  const Case cases[] = {
      {{'d', 0, 171, 0, 0, 0, 'D'}, 171},
      {{'d', 7, 179, 0, 0, 0}, 179},
      {{'d', 23, 175, 0}, 175},
      {{'d', 9, 175, 0, 0, 0}, std::nullopt},   // another network
      {{'d', 0, 180, 0, 0, 0}, std::nullopt},   // a recorder, not a decoder
      {{'d', 0, 170, 0, 0, 0}, std::nullopt},
      {{'e', 0, 171, 0, 0, 0}, std::nullopt},
      {{'d', 0, 171}, std::nullopt},            // too short to hold the type
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecoderAnswer(c.datagram, local), c.type);
}

}  // namespace
}  // namespace center::tvwall
