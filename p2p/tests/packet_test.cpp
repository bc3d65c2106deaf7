/*
 * Checks the wire layer against hand-built byte images: packets from CRudpPackBuilder, sub-pack
 * counting and parsing limits, reassembly in CFrameContainer, acknowledgement bookkeeping in
 * CSendTask, and stream-message parsing with its audio frame. Head and Word write little-endian
 * words. Every head is 32 bytes: a fixed 8-byte prefix, the session word at offset 8, twelve zero
 * bytes, then the ticket at 24 and the command at 28. Each test only builds inputs and compares
 * results, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "p2p/rudp_packet.h"
#include "p2p/stream_message.h"

namespace crnat {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-written little-endian image of a head, as the wire table gives it.
Bytes Head(std::uint32_t session, std::uint32_t ticket, std::uint32_t command) {
  Bytes b = {0x34, 0x12, 0x9A, 0xFF, 0x00, 0x00, 0x00, 0x01};
  for (std::uint32_t w : {session}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  // These twelve zero bytes put the ticket at offset 24 and the command at 28, for a 32-byte head.
  b.insert(b.end(), 12, 0);
  for (std::uint32_t w : {ticket, command}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return b;
}

void Word(Bytes* b, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

TEST(RudpPackBuilder, WritesEveryPacketByteForByte) {
  std::uint8_t buf[kPacketBufferSize];
  CRudpPackBuilder b(buf, sizeof buf);
  b.set_ticket(0x01020304);
  b.set_session_id(0x0000ABCD);
  b.set_proposed_id(0x11223344);

  // The new-session request carries session word 0xFFFFFFFF and the proposed id as its body: 32 +
  // 4 = 36 bytes.
  Bytes request = Head(0xFFFFFFFF, 0x01020304, 1);
  Word(&request, 0x11223344);
  Bytes ack = Head(0xABCD, 0x01020304, 5);
  // An ack body is the pack id 77, then one word per index, with no count word: 32 + 4 + 3·4 = 48.
  for (std::uint32_t w : {77u, 0u, 2u, 5u}) Word(&ack, w);
  Bytes error = Head(0xABCD, 0x01020304, 6);
  Word(&error, 1);
  Bytes sub = Head(0xABCD, 0x01020304, 4);
  // A sub-pack body is pack, index, count, length, then the data: 32 + 16 + 3 = 51.
  for (std::uint32_t w : {9u, 1u, 2u, 3u}) Word(&sub, w);
  sub.insert(sub.end(), {'a', 'b', 'c'});
  const std::uint32_t indexes[] = {0, 2, 5};

  // Each Create call overwrites buf from its start and returns the number of bytes written.
  EXPECT_EQ(b.CreateNewSession(), 36);
  EXPECT_EQ(Bytes(buf, buf + 36), request);
  EXPECT_EQ(b.CreateSessionHeartBeat(), 32);
  EXPECT_EQ(Bytes(buf, buf + 32), Head(0xABCD, 0x01020304, 3));
  EXPECT_EQ(b.CreateClose(), 32);
  EXPECT_EQ(Bytes(buf, buf + 32), Head(0xABCD, 0x01020304, 7));
  EXPECT_EQ(b.CreateCloseAck(), 32);
  EXPECT_EQ(Bytes(buf, buf + 32), Head(0xABCD, 0x01020304, 8));
  EXPECT_EQ(b.CreatePackAck(77, 3, indexes), 48);
  EXPECT_EQ(Bytes(buf, buf + 48), ack);
  EXPECT_EQ(b.CreateError(1), 36);
  EXPECT_EQ(Bytes(buf, buf + 36), error);
  EXPECT_EQ(b.CreateSubPack(9, 1, 2, 3, "abc"), 51);
  EXPECT_EQ(Bytes(buf, buf + 51), sub);
}

TEST(RudpPackBuilder, RefusesWhatDoesNotFit) {
  std::uint8_t buf[kPacketBufferSize];
  CRudpPackBuilder b(buf, sizeof buf);
  std::vector<std::uint32_t> many(504, 1);
  // (2048 − 32 − 4) / 4 = 503 index words fit after the head and the pack id; 503 fill exactly
  // 2048 bytes, and 504 are refused with -1.
  EXPECT_EQ(CRudpPackBuilder::MaxAckIndexes(kPacketBufferSize), 503u);
  EXPECT_EQ(b.CreatePackAck(1, 503, many.data()), 2048);
  EXPECT_EQ(b.CreatePackAck(1, 504, many.data()), -1);
  std::vector<char> data(1321, 'x');
  // 1320 is the largest sub-pack payload: 32 + 16 + 1320 = 1368. One byte more fails even though
  // the buffer has room.
  EXPECT_EQ(b.CreateSubPack(1, 0, 1, 1320, data.data()), 1368);
  EXPECT_EQ(b.CreateSubPack(1, 0, 1, 1321, data.data()), -1);
  // A 40-byte buffer holds the 36-byte error, but not 48 bytes of head and fields plus 8 data
  // bytes.
  CRudpPackBuilder small(buf, 40);
  EXPECT_EQ(small.CreateError(1), 36);
  EXPECT_EQ(small.CreateSubPack(1, 0, 1, 8, data.data()), -1);
}

TEST(SubPackCount, CutsMessagesIn1320ByteShares) {
  // Counts round up in 1320-byte shares, and an empty message still takes one: 2641 = 2·1320 + 1
  // needs 3.
  const std::pair<std::size_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {1320, 1}, {1321, 2}, {2640, 2}, {2641, 3}};
  for (auto [len, count] : cases) EXPECT_EQ(SubPackCount(len), count) << len;
}

TEST(ParseSubPack, ChecksCountsIndexesAndSizesAgainstTheDatagram) {
  // n is the declared length and data the actual payload size, so the two can disagree.
  auto make = [](std::uint32_t index, std::uint32_t count, std::uint32_t n, std::size_t data) {
    Bytes b = Head(1, 1, 4);
    for (std::uint32_t w : {5u, index, count, n}) Word(&b, w);
    b.insert(b.end(), data, 0x55);
    return b;
  };
  struct Case {
    const char* name;
    Bytes packet;
    bool accepted;
  };
  const Case cases[] = {
      {"whole", make(0, 1, 10, 10), true},
      {"last of two", make(1, 2, 0, 0), true},
      {"short data", make(0, 1, 10, 9), false},
      {"too long", make(0, 1, 1321, 1321), false},
      {"index = count", make(2, 2, 1, 1), false},
      {"count 0", make(0, 0, 1, 1), false},
      {"count over cap", make(0, kMaxSubPackCount + 1, 1, 1), false},
      {"count at cap", make(0, kMaxSubPackCount, 1, 1), true},
      {"head only", Head(1, 1, 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSubPack(c.packet.data(), c.packet.size()).has_value(), c.accepted) << c.name;
  }
  // A head is 32 bytes, so 31 is too short; changing the first prefix byte makes the datagram
  // foreign.
  EXPECT_FALSE(ParseRudpHead(Head(1, 1, 4).data(), 31).has_value());
  Bytes foreign = Head(1, 1, 4);
  foreign[0] = 0;
  EXPECT_FALSE(ParseRudpHead(foreign.data(), foreign.size()).has_value());
}

TEST(CFrameContainer, CollectsOnceInIndexOrder) {
  CFrameContainer c(3);
  EXPECT_TRUE(c.GetSubIds().empty());
  EXPECT_EQ(c.GetFrameSize(), -1);
  EXPECT_FALSE(c.GetFrame().has_value());
  const std::uint8_t a[] = {'a'}, b[] = {'b', 'b'}, z[] = {'z'};
  // A count of 3 allows indexes 0 to 2, so index 3 is refused with -1.
  EXPECT_EQ(c.InsertSubPack(3, a, 1), -1);
  EXPECT_EQ(c.InsertSubPack(2, a, 1), 0);
  EXPECT_EQ(c.InsertSubPack(2, z, 1), 0);  // duplicate: the first copy stays
  EXPECT_EQ(c.InsertSubPack(0, b, 2), 0);
  // GetSubIds lists the held indexes in ascending order, and the duplicate at 2 appears once.
  EXPECT_EQ(c.GetSubIds(), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_FALSE(c.CheckPack());
  EXPECT_EQ(c.InsertSubPack(1, z, 1), 0);
  EXPECT_TRUE(c.CheckPack());
  EXPECT_EQ(c.GetFrameSize(), 4);
  // Pieces join by index, not by arrival: 0 "bb", 1 "z", 2 "a" give "bbza", four bytes.
  EXPECT_EQ(*c.GetFrame(), (std::vector<std::uint8_t>{'b', 'b', 'z', 'a'}));
}

TEST(CSendTask, AcknowledgesOnlyIndexesBelowTheCount) {
  CSendTask t(3, 9);
  std::uint32_t total = 0, acked = 0;
  // Indexes 3 and 4 are not below the count 3, so nothing changes and acked stays 0.
  EXPECT_FALSE(t.Acknowledge({3, 4}));
  EXPECT_FALSE(t.CheckSendStatus(&total, &acked));
  EXPECT_EQ(acked, 0u);
  // Index 2 listed twice counts once; with 1 still missing, the task is not complete.
  EXPECT_FALSE(t.Acknowledge({0, 2, 2}));
  EXPECT_TRUE(t.Acknowledge({1}));
  EXPECT_TRUE(t.CheckSendStatus(&total, &acked));
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(acked, 3u);
}

Bytes Stream(std::uint32_t type, std::uint32_t length, std::uint32_t extra, std::size_t payload) {
  // Four prefix bytes and nine words make a 40-byte head; the extra words follow, then payload
  // bytes 0, 1, 2, … cut to 8 bits.
  Bytes b = {0xFF, 0x55, 0x4F, 0x53};
  // The sixth word, at offset 24, is the extra-word count that Patched overwrites below.
  for (std::uint32_t w : {0u, type, length, 1500000u, 0u, extra, 7u, 8u, 0u}) Word(&b, w);
  for (std::uint32_t i = 0; i < extra; ++i) Word(&b, 0xEEEEEEEE);
  for (std::size_t i = 0; i < payload; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

Bytes Patched(Bytes b, std::size_t at, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (8 * i));
  return b;
}

TEST(StreamMessage, PayloadFollowsTheExtraWordsAndMustFit) {
  const Bytes two = Stream(1, 5, 2, 5);
  const auto m = ParseStreamMessage(two.data(), two.size());
  ASSERT_TRUE(m.has_value());
  // With two extra words the payload starts at 40 + 2·4 = 48.
  EXPECT_EQ(m->payload - two.data(), 48);
  EXPECT_EQ(m->length, 5u);
  struct Case {
    const char* name;
    Bytes message;
  };
  const Case rejected[] = {
      {"payload longer than message", Stream(1, 6, 2, 5)},
      {"extra words beyond message", Patched(Stream(1, 0, 1, 0), 24, 0x40000000)},
      {"length wraps", Stream(1, 0xFFFFFFFF, 1, 0)},
  };
  for (const Case& c : rejected) {
    EXPECT_FALSE(ParseStreamMessage(c.message.data(), c.message.size()).has_value()) << c.name;
  }
  // 39 bytes is one short of the 40-byte head.
  EXPECT_FALSE(ParseStreamMessage(two.data(), 39).has_value());
}

TEST(StreamMessage, AudioFrameCarriesThe36ByteHead) {
  const Bytes audio = Stream(0, 640, 0, 640);
  const auto m = ParseStreamMessage(audio.data(), audio.size());
  ASSERT_TRUE(m.has_value());
  const auto frame = AudioFrame(*m);
  // The frame is the 36-byte head followed by all 640 payload bytes: 676.
  ASSERT_EQ(frame.size(), 676u);
  const Bytes head(frame.begin(), frame.begin() + 36);
  Bytes expected;
  // The test expects words 2, 320, 1500000, 0 and 1, an eight-byte zero-padded codec name, then
  // the stream's seventh and eighth words, 7 and 8.
  for (std::uint32_t w : {2u, 320u, 1500000u, 0u, 1u}) Word(&expected, w);
  expected.insert(expected.end(), {'g', '7', '1', '1', 'a', 0, 0, 0});
  Word(&expected, 7);
  Word(&expected, 8);
  EXPECT_EQ(head, expected);
  EXPECT_EQ(frame[36], 0);
  // The last frame byte is payload byte 639, stored as 639 mod 256 = 127.
  EXPECT_EQ(frame[675], static_cast<std::uint8_t>(639));
}

}  // namespace
}  // namespace crnat
