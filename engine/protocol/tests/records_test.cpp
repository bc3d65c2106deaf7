/*
 * Checks the protocol codecs against golden byte images built by hand, so each expected image does
 * not depend on the code under test. Most tests decode or encode one record type, compare byte for
 * byte, and confirm that input one byte short decodes to nothing. Further cases cover header
 * lengths below 6, texts of 12 and 13 characters, and table counts above 64. Others cover sub
 * stream sizes of zero, short and long frame headers, packed dates and the two kinds of device
 * address.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/protocol/protocol.h"

namespace engine::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename Array>
Bytes ToBytes(const Array& a) {
  return Bytes(a.begin(), a.end());
}

// Little-endian writes of our own, so a golden image does not come from the codec under test.
void Put(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  // Low byte first: 7201 with width 2 becomes 0x21, 0x1C.
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] =
      static_cast<std::uint8_t>(value >> (8 * i));
}
void PutText(Bytes& b, std::size_t at, const std::string& text) {
  // Copies only the characters; the zeroed buffer supplies padding and any terminator.
  for (std::size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}

TEST(MessageHeader, GoldenBytesAndShortInput) {
  const MessageHeader h{103, 7, 0x1234, 0x0106};
  // 0x1234 becomes 0x34, 0x12 and 0x0106 becomes 0x06, 0x01: both 16-bit fields go low byte first.
  const Bytes golden{0x67, 0x07, 0x34, 0x12, 0x06, 0x01};
  EXPECT_EQ(ToBytes(Encode(h)), golden);
  const auto back = DecodeMessageHeader(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command, 103);
  EXPECT_EQ(back->sub_code, 7);
  EXPECT_EQ(back->argument, 0x1234);
  EXPECT_EQ(back->length, 0x0106);
  // 0x0106 is 262; minus the 6 header bytes leaves 256.
  EXPECT_EQ(BodyLength(*back), 0x0100u);
  EXPECT_FALSE(DecodeMessageHeader(Bytes(golden.begin(), golden.end() - 1)));
  // A length below the header's size cannot delimit a message.
  EXPECT_FALSE(HasValidLength(MessageHeader{0, 0, 0, 5}));
  // An invalid length gives a body of 0 rather than a wrapped-around size.
  EXPECT_EQ(BodyLength(MessageHeader{0, 0, 0, 5}), 0u);
}

TEST(LoginRequest, GoldenBytesForShortFullAndOverlongTexts) {
  struct Case {
    std::string user, password, user_sent, password_sent;
  };
  // Texts of exactly 12 fill their fields with no terminator, 13 are cut to 12, and empty texts
  // leave zeros.
  const Case cases[] = {
      {"admin", "secret", "admin", "secret"},
      {"abcdefghijkl", "123456789012", "abcdefghijkl", "123456789012"},  // no terminator
      {"abcdefghijklm", "1234567890123", "abcdefghijkl", "123456789012"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    Bytes golden(30, 0);
    golden[0] = 0;
    golden[1] = 11;
    Put(golden, 2, 7201, 2);
    Put(golden, 4, 30, 2);
    PutText(golden, 6, c.user_sent);
    PutText(golden, 18, c.password_sent);
    const LoginRequest request = MakeLoginRequest(c.user, c.password);
    EXPECT_EQ(ToBytes(Encode(request)), golden) << c.user;
    const auto back = DecodeLoginRequest(golden);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(TextOf(back->user)), c.user_sent);
    EXPECT_EQ(std::string(TextOf(back->password)), c.password_sent);
  }
  // Only the length is right; command 0 matches, but sub code 0 and argument 0 make the decode
  // refuse it.
  Bytes wrong_head(30, 0);
  Put(wrong_head, 4, 30, 2);
  EXPECT_FALSE(DecodeLoginRequest(wrong_head));
}

TEST(ChannelTable, EntryAndTableLayout) {
  ChannelEntry entry;
  entry.index = 3;
  entry.online = 1;
  SetText(entry.name, "Gate");
  Bytes golden(38, 0);
  golden[0] = 3;
  golden[1] = 1;
  PutText(golden, 2, "Gate");
  EXPECT_EQ(ToBytes(Encode(entry)), golden);

  ChannelTable table;
  table.count = 2;
  // The row keeps its own index 3; Encode places rows by position and copies index bytes as they
  // are.
  table.rows[1] = entry;
  const Bytes bytes = ToBytes(Encode(table));
  ASSERT_EQ(bytes.size(), 2433u);
  EXPECT_EQ(bytes[0], 2);
  // Row 1 covers bytes 39 to 76, after the count byte and row 0.
  EXPECT_EQ(Bytes(bytes.begin() + 1 + 38, bytes.begin() + 1 + 76), golden);
  const auto back = DecodeChannelTable(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(TextOf(back->rows[1].name), "Gate");
  // 2,432 bytes are one short of the table.
  EXPECT_FALSE(DecodeChannelTable(Bytes(2432, 0)));

  Bytes lying = bytes;
  lying[0] = 200;
  EXPECT_EQ(DecodeChannelTable(lying)->count, 64);
}

TEST(StreamRequest, GoldenBytes) {
  // Camera 3 at byte 2, tag 103 at byte 4, stream index 1 at byte 8, every other byte zero.
  const Bytes golden{0, 0, 3, 0, 103, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(ToBytes(Encode(MakeStreamRequest(3, 1))), golden);
  const auto back = DecodeStreamRequest(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->camera_number, 3);
  EXPECT_EQ(back->camera_tag, 103);
  EXPECT_EQ(back->stream_index, 1);
  EXPECT_FALSE(DecodeStreamRequest(Bytes(11, 0)));
}

TEST(StreamDescription, FieldsAtTheirOffsetsAndReservedBytesKept) {
  Bytes golden(32, 0);
  golden[0] = 1;
  // Nonzero reserved bytes at 2, 5, 17 and 25 must survive decode and encode.
  golden[2] = 0xAA;
  golden[3] = 104;
  golden[5] = 0xBB;
  Put(golden, 8, 1280, 2);
  Put(golden, 10, 352, 2);
  Put(golden, 12, 720, 2);
  Put(golden, 14, 288, 2);
  golden[17] = 0xCC;
  Put(golden, 20, 90'000, 4);
  golden[25] = 0xDD;
  golden[26] = 1;
  golden[27] = 70;
  // The cast stores the two's complement bits, which the decode must read back as -12345.
  Put(golden, 28, static_cast<std::uint32_t>(-12345), 4);

  const auto d = DecodeStreamDescription(golden);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->file_marker, 1);
  EXPECT_EQ(d->stream_version, 104);
  EXPECT_EQ(d->main_width, 1280);
  EXPECT_EQ(d->sub_width, 352);
  EXPECT_EQ(d->main_height, 720);
  EXPECT_EQ(d->sub_height, 288);
  EXPECT_EQ(d->duration_ms, 90'000);
  EXPECT_EQ(d->codec, 1);
  EXPECT_EQ(d->device_type, 70);
  EXPECT_EQ(d->description_value, -12345);
  EXPECT_EQ(ToBytes(Encode(*d)), golden);
  EXPECT_FALSE(DecodeStreamDescription(Bytes(31, 0)));
}

TEST(StreamDescription, PictureSizePerDeviceKindAndIndex) {
  struct Case {
    int device_type, sub_width, sub_height, stream_index, want_width, want_height;
  };
  // Types 16, 29, 70 and 169 use the sub size at indices 1 and 2 unless a dimension is 0; 15, 30,
  // 160 and 170 always get the main 1280 x 720.
  const Case cases[] = {
      {70, 352, 288, 0, 1280, 720},  {70, 352, 288, 1, 352, 288},
      {70, 352, 288, 2, 352, 288},   {70, 0, 288, 1, 1280, 720},  // sub width 0: main sizes
      {70, 352, 0, 1, 1280, 720},    {16, 352, 288, 1, 352, 288},
      {29, 352, 288, 1, 352, 288},   {169, 352, 288, 1, 352, 288},
      {15, 352, 288, 1, 1280, 720},  // recorders describe one size for every index
      {30, 352, 288, 1, 1280, 720},  {160, 352, 288, 1, 1280, 720},
      {170, 352, 288, 2, 1280, 720},
  };
  for (const Case& c : cases) {
    StreamDescription d;
    d.device_type = static_cast<std::uint8_t>(c.device_type);
    d.main_width = 1280;
    d.main_height = 720;
    d.sub_width = static_cast<std::uint16_t>(c.sub_width);
    d.sub_height = static_cast<std::uint16_t>(c.sub_height);
    const PictureSize s = StreamPictureSize(d, c.stream_index);
    EXPECT_EQ(s.width, c.want_width) << c.device_type << "/" << c.stream_index;
    EXPECT_EQ(s.height, c.want_height) << c.device_type << "/" << c.stream_index;
  }
}

TEST(StreamDescription, KeptDeviceTypeAndAudioCoding) {
  struct Case {
    int type, kept;
    bool g711;
  };
  // 60 and 160 sit just outside the kept range, 16 is a camera type still kept as 0, and only 63
  // and 64 send G.711.
  const Case cases[] = {{60, 0, false},  {61, 61, false}, {63, 63, true}, {64, 64, true},
                        {65, 65, false}, {159, 159, false}, {160, 0, false}, {16, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeptDeviceType(c.type), c.kept) << c.type;
    EXPECT_EQ(SendsG711Audio(KeptDeviceType(c.type)), c.g711) << c.type;
  }
}

TEST(FrameHeader, LongFormGoldenBytes) {
  Bytes golden(18, 0);
  // The assertions below expect this image to read as a video key frame of stream index 1.
  golden[0] = 0x10;
  golden[1] = 0x5A;
  // Long form: 4-byte timestamp at 2, 4-byte payload length at 6, packed date-time at 10,
  // milliseconds at 14.
  Put(golden, 2, 123456789, 4);
  Put(golden, 6, 300'000, 4);
  Put(golden, 10, 0xDEADBEEF, 4);
  Put(golden, 14, 999, 2);
  Put(golden, 16, 1, 2);
  const auto h = DecodeFrameHeader(golden);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->timestamp_ms, 123456789u);
  EXPECT_EQ(h->payload_length, 300'000u);
  EXPECT_EQ(h->packed_date_time, 0xDEADBEEFu);
  EXPECT_EQ(h->milliseconds, 999);
  EXPECT_TRUE(IsVideoFrame(*h));
  EXPECT_TRUE(IsKeyFrame(*h));
  EXPECT_EQ(StreamIndexOf(*h), 1);
  EXPECT_EQ(ToBytes(Encode(*h)), golden);
  EXPECT_FALSE(DecodeFrameHeader(Bytes(17, 0)));
  // A payload that needs 32 bits has no 16-byte form.
  EXPECT_FALSE(EncodeShort(*h));
}

TEST(FrameHeader, ShortFormWidensWithSameLengthDateTimeAndStreamZero) {
  Bytes golden(16, 0);
  golden[0] = 0x21;  // audio, predicted kind
  Put(golden, 2, 5040, 4);
  // In the short form the payload length takes 2 bytes at 6, which moves the date-time to 8 and
  // the milliseconds to 12.
  Put(golden, 6, 0xFFFE, 2);
  Put(golden, 8, 0x01234567, 4);
  Put(golden, 12, 45, 2);
  golden[14] = 0x77;  // reserved, not read
  const auto h = DecodeShortFrameHeader(golden);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->payload_length, 0xFFFEu);
  EXPECT_FALSE(IsVideoFrame(*h));
  EXPECT_FALSE(IsKeyFrame(*h));

  // The widened image holds the same values in the 18-byte layout, length in 4 bytes, bytes 16 to
  // 17 zero.
  Bytes widened(18, 0);
  widened[0] = 0x21;
  Put(widened, 2, 5040, 4);
  Put(widened, 6, 0xFFFE, 4);
  Put(widened, 10, 0x01234567, 4);
  Put(widened, 14, 45, 2);
  EXPECT_EQ(ToBytes(Encode(*h)), widened);

  Bytes reencoded = golden;
  // The reserved byte is not kept, so it comes back as 0.
  reencoded[14] = 0;
  EXPECT_EQ(ToBytes(*EncodeShort(*h)), reencoded);
  EXPECT_FALSE(DecodeShortFrameHeader(Bytes(15, 0)));
}

TEST(FrameHeader, StreamVersionChoosesTheForm) {
  // Versions below 104 mean 16-byte headers, 104 and above 18-byte ones.
  EXPECT_EQ(FrameHeaderSizeFor(0), 16u);
  EXPECT_EQ(FrameHeaderSizeFor(103), 16u);
  EXPECT_EQ(FrameHeaderSizeFor(104), 18u);
  EXPECT_EQ(FrameHeaderSizeFor(255), 18u);
  Bytes bytes(18, 0);
  Put(bytes, 6, 0x00030002, 4);
  // At version 103 only the 2 bytes at offset 6 form the length, so 0x00030002 reads as 2.
  EXPECT_EQ(DecodeFrameHeader(bytes, 103)->payload_length, 2u);
  EXPECT_EQ(DecodeFrameHeader(bytes, 104)->payload_length, 0x00030002u);
}

TEST(PackedDateTime, BitsOfEachField) {
  // Year as an offset from 2000 in bits 0 to 5, month from bit 6, day from 10, hour from 15,
  // minute from 20, second from 26: 2014 is stored as 14.
  const std::uint32_t want = 14u | 7u << 6 | 9u << 10 | 13u << 15 | 5u << 20 | 59u << 26;
  EXPECT_EQ(PackDateTime({2014, 7, 9, 13, 5, 59}), want);
  struct Case {
    DateTime t;
  };
  // 2000 and 2063 are the two ends of the 6-bit year range.
  const Case cases[] = {{{2000, 1, 1, 0, 0, 0}},
                        {{2063, 12, 31, 23, 59, 59}},
                        {{2024, 2, 29, 12, 30, 1}}};
  for (const Case& c : cases) {
    const DateTime back = UnpackDateTime(PackDateTime(c.t));
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
  }
  // A field never spills into its neighbour.
  EXPECT_EQ(PackDateTime({2000, 16, 1, 0, 0, 0}) & ~(0xFu << 6), 1u << 10);
}

TEST(DeviceRecord, GoldenBytesAndKeptPadding) {
  Bytes golden(124, 0);
  // Type at 0, name at 4, address at 40, port at 76, user at 80, password at 93, protocol at 108;
  // the padding bytes 107 and 123 must come back unchanged.
  Put(golden, 0, 2, 4);
  PutText(golden, 4, "Hall NVR");
  PutText(golden, 40, "127.0.0.1");
  Put(golden, 76, 5500, 4);
  PutText(golden, 80, "admin");
  PutText(golden, 93, "pass");
  golden[107] = 0x11;
  Put(golden, 108, 1, 4);
  golden[123] = 0x22;
  const auto r = DecodeDeviceRecord(golden);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->device_type, kDeviceTypeNvr);
  EXPECT_EQ(TextOf(r->name), "Hall NVR");
  EXPECT_EQ(TextOf(r->address), "127.0.0.1");
  EXPECT_EQ(r->port, 5500);
  EXPECT_EQ(TextOf(r->user), "admin");
  EXPECT_EQ(TextOf(r->password), "pass");
  EXPECT_EQ(r->protocol, kProtocolPrivate);
  EXPECT_EQ(ToBytes(Encode(*r)), golden);
  EXPECT_FALSE(DecodeDeviceRecord(Bytes(123, 0)));
}

TEST(DeviceRecord, AddressKind) {
  struct Case {
    const char* address;
    bool network;
  };
  // Dotted numbers and host names count as network addresses; AB12CD3 and the empty text do not.
  const Case cases[] = {{"192.0.2.7", true}, {"cam.example", true}, {"AB12CD3", false}, {"", false}};
  for (const Case& c : cases) {
    DeviceRecord r;
    SetText(r.address, c.address);
    EXPECT_EQ(IsNetworkAddress(r), c.network) << c.address;
  }
}

}  // namespace
}  // namespace engine::protocol
