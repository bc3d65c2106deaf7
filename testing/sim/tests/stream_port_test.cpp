/*
 * Exercises the simulated device's stream port over real loopback TCP. Each test fills a
 * StreamScript, starts a StreamPortSim, connects with Connect, sends the 12-byte request with
 * SendRequest, and then checks either the bytes read back or what the device recorded (its
 * requests and messages, and its frame and message counts). Expected wire bytes come from
 * EncodeSimDescription and EncodeSimFrame, apart from the first test, which pins the byte layout
 * itself.
 */
#include "testing/sim/stream_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace sim {
namespace {

using std::chrono::milliseconds;
using platform::net::IoStatus;

platform::net::Socket Connect(const StreamPortSim& device) {
  auto r = platform::net::ConnectTcp("127.0.0.1", device.port(), milliseconds(2000));
  EXPECT_EQ(r.error, platform::net::ConnectError::kNone);
  return std::move(r.socket);
}

// Byte 2 carries the camera, byte 4 carries camera + 100 and byte 8 carries the stream; the device
// parses them back as camera, camera_plus_100 and stream_index. For example, camera 3 sends 103 in
// byte 4.
void SendRequest(int fd, std::uint8_t camera, std::uint8_t stream) {
  const std::uint8_t request[12] = {0, 0, camera, 0, static_cast<std::uint8_t>(camera + 100),
                                    0, 0, 0, stream, 0, 0, 0};
  ASSERT_EQ(platform::net::SendAll(fd, request, sizeof request), IoStatus::kOk);
}

// Reads until at least at_most bytes have arrived or RecvSome returns anything but kOk. The size
// check runs before each append, so the result can overshoot at_most by up to 8191 bytes.
std::vector<std::uint8_t> ReadUntilClosed(int fd, std::size_t at_most) {
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[8192];
  while (got.size() < at_most) {
    std::size_t n = 0;
    if (platform::net::RecvSome(fd, buffer, sizeof buffer, &n, milliseconds(2000)) !=
        IoStatus::kOk) {
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Only frame 0 is a key frame. Each payload is one byte longer than the last and is filled with
// its own index, so frames differ on the wire. For example, Frames(3, 50) gives 50, 51 and 52
// bytes stamped 1000, 1040 and 1080.
std::vector<SimFrame> Frames(int count, std::size_t size) {
  std::vector<SimFrame> frames;
  for (int i = 0; i < count; ++i) {
    SimFrame f;
    f.key = i == 0;
    f.time_stamp = 1000 + 40 * i;
    f.stream_index = 1;
    f.payload.assign(size + i, static_cast<std::uint8_t>(i));
    frames.push_back(f);
  }
  return frames;
}

TEST(StreamPortSim, DescriptionAndHeadersHaveTheDeviceLayout) {
  StreamScript script;
  script.profile.stream_version = 104;
  script.profile.main_width = 704;
  script.profile.main_height = 576;
  script.profile.sub_width = 352;
  script.profile.sub_height = 288;
  script.profile.codec = 1;
  script.profile.device_type = 20;
  script.profile.description_value = 0x01020304;
  // The description is 32 bytes. stream_version sits in byte 3, and the sizes run main width, sub
  // width, main height, sub height, each low byte first (704 is C0 02). codec and device_type take
  // bytes 26 and 27, followed by description_value low byte first.
  EXPECT_EQ(EncodeSimDescription(script.profile),
            (std::vector<std::uint8_t>{0, 0, 0, 104, 0, 0, 0, 0, 0xC0, 0x02, 0x60, 0x01,
                                       0x40, 0x02, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 1, 20, 4, 3, 2, 1}));
  SimFrame key;
  key.key = true;
  key.time_stamp = 0x11223344;
  key.stream_index = 1;
  key.payload = {0xAA, 0xBB};
  // With version 104 the 2-byte payload starts at byte 18 (20 bytes in all); with 103 it starts at
  // byte 16 (18 bytes). In both forms, bytes 6 and 7 hold the payload length.
  const auto long_form = EncodeSimFrame(key, 104);
  ASSERT_EQ(long_form.size(), 20u);
  EXPECT_EQ(std::vector<std::uint8_t>(long_form.begin(), long_form.begin() + 10),
            (std::vector<std::uint8_t>{0x10, 0, 0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0}));
  EXPECT_EQ(long_form[16], 1);
  EXPECT_EQ(long_form[18], 0xAA);
  const auto short_form = EncodeSimFrame(key, 103);
  ASSERT_EQ(short_form.size(), 18u);
  EXPECT_EQ(short_form[6], 2);
  EXPECT_EQ(short_form[7], 0);
  EXPECT_EQ(short_form[16], 0xAA);
}

// Every chunking mode must yield the same bytes: the description followed by each frame's encoding
// in order. Ending::kFin closes the connection so that ReadUntilClosed ends.
TEST(StreamPortSim, EveryChunkingDeliversTheSameBytes) {
  for (Chunking chunking : {Chunking::kWholeFrames, Chunking::kSplitHeaders,
                            Chunking::kHalfFrames, Chunking::kOneByte}) {
    StreamScript script;
    script.frames = Frames(6, 300);
    script.chunking = chunking;
    script.ending = Ending::kFin;
    StreamPortSim device(script);
    auto s = Connect(device);
    SendRequest(s.fd(), 3, 1);
    std::vector<std::uint8_t> expected = EncodeSimDescription(script.profile);
    for (const auto& f : script.frames) {
      const auto bytes = EncodeSimFrame(f, script.profile.stream_version);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // Streaming the chunking value names the failing mode.
    EXPECT_EQ(ReadUntilClosed(s.fd(), 1 << 20), expected) << static_cast<int>(chunking);
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].camera, 3);
    EXPECT_EQ(device.requests()[0].camera_plus_100, 103);
    EXPECT_EQ(device.requests()[0].stream_index, 1);
    EXPECT_TRUE(device.WaitFramesSent(6, milliseconds(1000)));
  }
}

TEST(StreamPortSim, SendClockStampsTellWhenEachFrameLeft) {
  StreamScript script;
  script.frames = Frames(3, 50);  // stamps 1000, 1040, 1080: sent 40 ms apart
  script.pacing = Pacing::kTimeStamps;
  script.stamp_send_clock = true;
  script.ending = Ending::kFin;
  // Truncated to 32 bits to match the 4-byte stamp, so unsigned differences stay right across a
  // wrap.
  auto steady_ms = [] {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  StreamPortSim device(script);
  // Taken before connecting, so each stamp's offset from it is at least that frame's offset from
  // the request.
  const std::uint32_t before = steady_ms();
  auto s = Connect(device);
  SendRequest(s.fd(), 1, 0);
  const auto got = ReadUntilClosed(s.fd(), 1 << 20);
  const std::uint32_t after = steady_ms();
  std::vector<std::uint32_t> stamps;
  // Frames start after the 32-byte description. The loop assumes an 18-byte header, reads the
  // stamp from bytes 2–5 and steps over the payload length found in bytes 6–7.
  for (std::size_t at = 32; at + 18 <= got.size();) {
    stamps.push_back(got[at + 2] | got[at + 3] << 8 | got[at + 4] << 16 |
                     static_cast<std::uint32_t>(got[at + 5]) << 24);
    at += 18 + (got[at + 6] | got[at + 7] << 8);
  }
  ASSERT_EQ(stamps.size(), 3u);
  // Within the exchange (differences, so a clock past 32 bits still compares).
  EXPECT_LE(stamps[0] - before, after - before);
  EXPECT_LE(stamps[2] - before, after - before);
  // Each frame leaves no earlier than its time stamp's offset after the request; the schedule is
  // kept from the stream's start, so a late frame is followed by a shorter gap, never a drift.
  EXPECT_GE(stamps[1] - before, 40u);
  EXPECT_GE(stamps[2] - before, 80u);
}

// Ending is left at its default. Waiting for both frames first means the reset arrives after the
// data is sent. The drain loop stops at 0 or -1, and a reset must show as -1 with ECONNRESET, not
// as an orderly 0.
TEST(StreamPortSim, ResetEndsTheConnectionWithAnError) {
  StreamScript script;
  script.frames = Frames(2, 10);
  StreamPortSim device(script);
  auto s = Connect(device);
  SendRequest(s.fd(), 1, 0);
  ASSERT_TRUE(device.WaitFramesSent(2, milliseconds(2000)));
  device.CloseConnections(Ending::kReset);
  std::uint8_t buffer[4096];
  ssize_t n = 0;
  do {
    n = ::recv(s.fd(), buffer, sizeof buffer, 0);
  } while (n > 0);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// Each client message has a 6-byte head: command in bytes 0–1, argument in bytes 2–3, and the
// whole message length in bytes 4–5. For example, talk declares 9, which leaves a 3-byte body.
TEST(StreamPortSim, ReadsTheClientsMessages) {
  StreamScript script;
  StreamPortSim device(script);
  auto s = Connect(device);
  SendRequest(s.fd(), 2, 0);
  const std::uint8_t choice[6] = {11, 0, 1, 0, 6, 0};
  const std::uint8_t talk[9] = {0x65, 0, 2, 0, 9, 0, 0xD5, 0xD5, 0xD5};
  ASSERT_EQ(platform::net::SendAll(s.fd(), choice, sizeof choice), IoStatus::kOk);
  ASSERT_EQ(platform::net::SendAll(s.fd(), talk, sizeof talk), IoStatus::kOk);
  ASSERT_TRUE(device.WaitMessages(2, milliseconds(2000)));
  const auto messages = device.messages();
  EXPECT_EQ(messages[0].command, 11);
  EXPECT_EQ(messages[0].argument, 1);
  EXPECT_EQ(messages[1].command, 0x65);
  EXPECT_EQ(messages[1].argument, 2);
  EXPECT_EQ(messages[1].body, (std::vector<std::uint8_t>{0xD5, 0xD5, 0xD5}));
}

}  // namespace
}  // namespace sim
