/*
 * Runs the talk-back path over a real loopback TCP connection. DevicePeer plays the device end: it
 * listens on a system-chosen port and reads messages as a six-byte head (command, sub-code, then
 * little-endian camera and total length) followed by a body. The tests check that captured sound
 * reaches the device as A-law messages, and that nothing goes out while sending is off or no
 * target is set. They also check that a replaced connection refuses its old generation, that
 * concurrent writers never interleave, and that a vanished channel does not hold up StopCapture.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/audio/talk_back.h"
#include "engine/audio/wave_audio.h"
#include "platform/audio/memory_device.h"
#include "platform/net/tcp.h"
#include "testing/harness/tone.h"

namespace {

using engine::audio::LockedStreamSocket;
using engine::audio::TalkBackTarget;
using platform::net::IoStatus;
using namespace std::chrono_literals;

// The device's end of a stream connection, with its own reading of the talk-back messages.
class DevicePeer {
 public:
  DevicePeer() {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which comes back in port_.
    listener_ = platform::net::ListenTcp(loopback, 0, &port_);
  }

  // The client's end, connected; the device side is accepted.
  platform::net::Socket Connect() {
    auto result = platform::net::ConnectTcp("127.0.0.1", port_, 2s);
    EXPECT_EQ(result.error, platform::net::ConnectError::kNone);
    // ConnectTcp has already completed by this point, so the connection waits in the backlog and
    // accept returns at once.
    peer_ = platform::net::Socket(accept(listener_.fd(), nullptr, nullptr));
    return std::move(result.socket);
  }

  struct Message {
    std::uint8_t command = 0, sub_code = 0;
    std::uint16_t camera = 0, length = 0;
    std::vector<std::uint8_t> body;
  };

  bool Read(Message* m, std::chrono::milliseconds timeout = 3s) {
    std::uint8_t head[6];
    if (platform::net::RecvAll(peer_.fd(), head, 6, timeout) != IoStatus::kOk) return false;
    m->command = head[0];
    m->sub_code = head[1];
    m->camera = static_cast<std::uint16_t>(head[2] | head[3] << 8);
    m->length = static_cast<std::uint16_t>(head[4] | head[5] << 8);
    // The length counts the head itself, so anything under 6 is malformed; 326 means a 320-byte
    // body.
    if (m->length < 6) return false;
    m->body.resize(m->length - 6);
    return platform::net::RecvAll(peer_.fd(), m->body.data(), m->body.size(), timeout) ==
           IoStatus::kOk;
  }

  // The device's own A-law expansion (ITU-T G.711), independent of the client's codec.
  static std::int16_t ExpandALaw(std::uint8_t code) {
    code ^= 0x55;
    const int segment = (code >> 4) & 7;
    int magnitude = ((code & 0x0F) << 4) + 8;
    if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
    // A set top bit gives a positive sample, a clear one a negative sample.
    return static_cast<std::int16_t>((code & 0x80) ? magnitude : -magnitude);
  }

 private:
  platform::net::Socket listener_;
  platform::net::Socket peer_;
  std::uint16_t port_ = 0;
};

std::vector<std::uint8_t> AsBytes(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

TEST(TalkBack, CapturedToneReachesTheDeviceInMessagesOfAtMost320Bytes) {
  DevicePeer device;
  auto channel = std::make_shared<LockedStreamSocket>();
  // The generation returned here is the one the talk-back target must carry.
  const std::uint64_t generation = channel->Attach(device.Connect());

  auto audio_device = std::make_shared<platform::audio::MemoryAudioDevice>();
  CWaveAudio capture(audio_device);
  ASSERT_TRUE(capture.StartCapture());
  capture.SetSending(true);
  capture.SetTalkBackTarget(TalkBackTarget{channel, generation, 3});

  // Two capture buffers of 1,920 bytes (960 samples each): six messages of 320 A-law bytes.
  const auto tone = testing_support::Tone(400, 9000, 1920);
  const auto bytes = AsBytes(tone);
  // The memory microphone fills the queued capture buffers. Each buffer comes back through
  // OnCaptured into the ring, and the sender splits its 960 samples into three messages.
  ASSERT_EQ(audio_device->input(0)->Capture(bytes.data(), bytes.size()), bytes.size());

  std::vector<std::int16_t> heard;
  for (int i = 0; i < 6; ++i) {
    DevicePeer::Message m;
    ASSERT_TRUE(device.Read(&m)) << "message " << i;
    EXPECT_EQ(m.command, 0x65);
    EXPECT_EQ(m.sub_code, 0);
    EXPECT_EQ(m.camera, 3);
    // Six head bytes plus 320 A-law codes, one per sample.
    EXPECT_EQ(m.length, 326);
    for (std::uint8_t code : m.body) heard.push_back(DevicePeer::ExpandALaw(code));
  }
  // The tolerance absorbs the A-law quantisation error.
  EXPECT_LE(testing_support::MaxDifference(heard, tone), 300);
  capture.StopCapture();
}

TEST(TalkBack, NothingIsSentWhileSendingIsOffOrWithoutTarget) {
  DevicePeer device;
  auto channel = std::make_shared<LockedStreamSocket>();
  const std::uint64_t generation = channel->Attach(device.Connect());
  auto audio_device = std::make_shared<platform::audio::MemoryAudioDevice>();
  CWaveAudio capture(audio_device);
  ASSERT_TRUE(capture.StartCapture());
  capture.SetTalkBackTarget(TalkBackTarget{channel, generation, 1});  // sending still off
  capture.SetSending(true);  // clears the target: captured sound waits in the ring
  const auto bytes = AsBytes(testing_support::Tone(400, 9000, 960));
  ASSERT_EQ(audio_device->input(0)->Capture(bytes.data(), bytes.size()), bytes.size());
  capture.SetSending(false);  // drops it
  capture.SetSending(true);
  // The target is set only after sending is on again, because SetSending clears it.
  capture.SetTalkBackTarget(TalkBackTarget{channel, generation, 1});
  // A marker sent after the target was set must be the first thing the device reads.
  const std::uint8_t marker[6] = {103, 0, 0, 0, 6, 0};
  // Had any captured sound survived in the ring, a talk-back message would arrive first and the
  // command check would fail.
  ASSERT_TRUE(channel->Send(marker));
  DevicePeer::Message m;
  ASSERT_TRUE(device.Read(&m));
  EXPECT_EQ(m.command, 103);
  capture.StopCapture();
}

TEST(TalkBack, AReplacedConnectionNoLongerTakesTheOldGenerationsMessages) {
  DevicePeer first, second;
  auto channel = std::make_shared<LockedStreamSocket>();
  const std::uint64_t old_generation = channel->Attach(first.Connect());
  // Attaching again replaces the socket and moves the generation on.
  const std::uint64_t new_generation = channel->Attach(second.Connect());
  ASSERT_NE(old_generation, new_generation);
  const std::uint8_t talk[7] = {0x65, 0, 1, 0, 7, 0, 0xD5};
  // The stale generation is refused before anything is written.
  EXPECT_FALSE(channel->SendTalkBack(old_generation, talk));
  EXPECT_TRUE(channel->SendTalkBack(new_generation, talk));
  channel->Close();
  // Close ends the generation as well, so even the current one is refused.
  EXPECT_FALSE(channel->SendTalkBack(new_generation, talk));
  DevicePeer::Message m;
  ASSERT_TRUE(second.Read(&m));
  // Only the single accepted send reaches the second device: a 6-byte head plus one code.
  EXPECT_EQ(m.length, 7);
}

// The channel's own commands and talk-back share the socket: every message must arrive whole.
TEST(TalkBack, MessagesFromSeveralWritersNeverInterleave) {
  DevicePeer device;
  auto channel = std::make_shared<LockedStreamSocket>();
  const std::uint64_t generation = channel->Attach(device.Connect());
  constexpr int kEach = 300;
  auto message = [](std::uint8_t command, std::size_t body) {
    // The body is filled with the command byte, so any mixing of two messages shows up as wrong
    // bytes or a wrong size.
    std::vector<std::uint8_t> m(6 + body, command);
    m[1] = 0;
    m[2] = m[3] = 0;
    // The length is written little-endian; 9,006 needs both bytes.
    m[4] = static_cast<std::uint8_t>(m.size());
    m[5] = static_cast<std::uint8_t>(m.size() >> 8);
    return m;
  };
  const auto talk = message(0x65, 320), command = message(11, 9000);
  std::thread a([&] {
    // An ASSERT here only ends this thread's lambda; a failed send then shows up as fewer messages
    // seen.
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(channel->SendTalkBack(generation, talk));
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(channel->Send(command));
  });
  int seen = 0;
  for (; seen < 2 * kEach; ++seen) {
    DevicePeer::Message m;
    // Read gives up after its time-out, so a missing message ends the loop instead of hanging it.
    if (!device.Read(&m)) break;
    const std::size_t expected = m.command == 0x65 ? 320 : 9000;
    ASSERT_EQ(m.body.size(), expected);
    ASSERT_EQ(m.body, std::vector<std::uint8_t>(expected, m.command)) << "message " << seen;
  }
  a.join();
  b.join();
  EXPECT_EQ(seen, 2 * kEach);
}

TEST(TalkBack, AChannelThatWentAwayIsNotTalkedTo) {
  auto audio_device = std::make_shared<platform::audio::MemoryAudioDevice>();
  CWaveAudio capture(audio_device);
  ASSERT_TRUE(capture.StartCapture());
  capture.SetSending(true);
  {
    auto channel = std::make_shared<LockedStreamSocket>();
    // The channel dies at the end of this scope, so the target's weak pointer has expired before
    // anything is captured.
    capture.SetTalkBackTarget(TalkBackTarget{channel, channel->generation(), 2});
  }
  const auto bytes = AsBytes(testing_support::Tone(400, 9000, 960));
  for (int i = 0; i < 3; ++i) {  // each buffer is queued again after it came back
    EXPECT_EQ(audio_device->input(0)->Capture(bytes.data(), bytes.size()), bytes.size());
  }
  capture.StopCapture();  // returns: the sender is not stuck on the gone channel
}

}  // namespace
