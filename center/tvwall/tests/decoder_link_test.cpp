/*
 * Tests the connection cache and the queued sender against simulated decoders on loopback
 * addresses. Each test starts SimDecoder or TcpServer instances and sends through
 * DecoderConnections or DecoderSender. It then waits on the simulator's counts of messages,
 * connections and closes before checking them.
 */
#include "center/tvwall/decoder_link.h"

#include <gtest/gtest.h>

#include "platform/net/outbound_policy.h"
#include "testing/sim/decoder/sim_decoder.h"
#include "testing/sim/device/tcp_server.h"

namespace center::tvwall {
namespace {

using namespace std::chrono_literals;
using sim::SimDecoder;

// Upper bound for every wait on a simulator; a passing test normally returns well before it.
constexpr auto kWait = 10s;

std::unique_ptr<SimDecoder> StartDecoder(SimDecoder::Mode mode,
                                         const std::string& address = "127.0.0.1") {
  // The decoder's port is read back through port(), and the tests pass it to the cache or sender
  // as the decoder port.
  auto decoder = std::make_unique<SimDecoder>(SimDecoder::Options{address, 0, mode});
  EXPECT_TRUE(decoder->listening());
  return decoder;
}

DecoderCameraEntry Camera(const std::string& address) {
  DecoderCameraEntry e;
  engine::protocol::SetText(e.address, address);
  e.stream_port = 5506;
  return e;
}

TEST(DecoderConnections, OneConnectionPerDecoderWhateverItAnswers) {
  // Both modes must give the same outcome, because the cache never reads what a decoder answers.
  for (auto mode : {SimDecoder::Mode::kAcknowledge, SimDecoder::Mode::kNeverReply}) {
    auto decoder = StartDecoder(mode);
    DecoderConnections connections(decoder->port());
    const std::vector<DecoderMessage> sent = {SingleCameraMessage(Camera("10.0.0.1")),
                                              EnlargeMessage(1), EnlargeMessage(kRestoreWindows),
                                              SingleCameraMessage(Camera("10.0.0.2"))};
    for (const DecoderMessage& m : sent) EXPECT_TRUE(connections.Send("127.0.0.1", m));
    ASSERT_TRUE(decoder->WaitForMessages(sent.size(), kWait));
    const auto received = decoder->messages();
    ASSERT_EQ(received.size(), sent.size());
    // Byte-for-byte equality in send order, with one connection counted, shows the single cached
    // link carried all four messages.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i].bytes, sent[i]);
    EXPECT_EQ(decoder->connections(), 1);
    EXPECT_EQ(connections.size(), 1u);
  }
}

TEST(DecoderConnections, DecodersAtTwoAddressesGetTwoConnections) {
  auto first = StartDecoder(SimDecoder::Mode::kNeverReply, "127.0.0.1");
  // Both decoders share one port on different loopback addresses, so only the address tells their
  // links apart.
  auto second =
      std::make_unique<SimDecoder>(SimDecoder::Options{"127.0.0.2", first->port(),
                                                       SimDecoder::Mode::kNeverReply});
  ASSERT_TRUE(second->listening());
  DecoderConnections connections(first->port());
  EXPECT_TRUE(connections.Send("127.0.0.1", EnlargeMessage(0)));
  EXPECT_TRUE(connections.Send("127.0.0.2", EnlargeMessage(1)));
  EXPECT_TRUE(connections.Send("127.0.0.1", EnlargeMessage(2)));
  ASSERT_TRUE(first->WaitForMessages(2, kWait));
  ASSERT_TRUE(second->WaitForMessages(1, kWait));
  EXPECT_EQ(first->connections(), 1);
  EXPECT_EQ(second->messages()[0].argument, 1);
  EXPECT_EQ(connections.size(), 2u);
}

// The decoder closes its end after each message: every further message must still arrive, on
// a new connection, instead of vanishing into the closed one.
TEST(DecoderConnections, ClosedConnectionIsReplacedOnce) {
  auto decoder = StartDecoder(SimDecoder::Mode::kCloseAfterFirst);
  DecoderConnections connections(decoder->port());
  for (int window = 0; window < 3; ++window) {
    EXPECT_TRUE(connections.Send("127.0.0.1", EnlargeMessage(window)));
    ASSERT_TRUE(decoder->WaitForMessages(static_cast<std::size_t>(window) + 1, kWait));
    // The decoder has closed before the next user action, as it does between two clicks.
    ASSERT_TRUE(decoder->WaitForClosed(window + 1, kWait));
  }
  const auto received = decoder->messages();
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)].argument, i);
    // Message i arrives on connection i + 1. Each send after the first finds, through PeerClosed,
    // that its cached link was closed, and it connects again.
    EXPECT_EQ(received[static_cast<std::size_t>(i)].connection, i + 1);
  }
  EXPECT_EQ(decoder->connections(), 3);
}

TEST(DecoderConnections, UnreachableDecoderSendsNothingAndCachesNothing) {
  std::uint16_t port = 0;
  {
    // The simulator is destroyed at the end of this block, and its port is then used as the
    // unreachable decoder's.
    auto gone = StartDecoder(SimDecoder::Mode::kNeverReply);
    port = gone->port();
  }
  DecoderConnections connections(port);
  EXPECT_FALSE(connections.Send("127.0.0.1", EnlargeMessage(0)));
  // An empty address fails before any connect.
  EXPECT_FALSE(connections.Send("", EnlargeMessage(0)));
  EXPECT_EQ(connections.size(), 0u);
}

TEST(DecoderSender, QueuedMessagesGoInOrderAndTheOwnConnectionCloses) {
  auto decoder = StartDecoder(SimDecoder::Mode::kAcknowledge);
  DecoderSender sender(decoder->port());
  sender.Send("127.0.0.1", EnlargeMessage(3));
  sender.SendOnce("127.0.0.1", ResolutionMessage(2));
  sender.Send("127.0.0.1", EnlargeMessage(kRestoreWindows));
  // CloseAll is queued behind the three jobs before it, so the cached connection closes only after
  // the restore message has gone, and the last Send must connect again.
  sender.CloseAll();
  sender.Send("127.0.0.1", EnlargeMessage(1));
  ASSERT_TRUE(sender.WaitIdle(kWait));
  ASSERT_TRUE(decoder->WaitForMessages(4, kWait));
  const auto received = decoder->messages();
  // The SendOnce message counts toward sent too, which gives four.
  EXPECT_EQ(sender.sent(), 4);
  EXPECT_EQ(sender.failed(), 0);
  // The cached connection carried the first and third, the resolution went on its own, and the
  // last came after the cache was closed.
  EXPECT_EQ(decoder->connections(), 3);
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [](const auto& m) { return m.command == kResolutionCommand; }),
            1);
  EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u);
}

// A decoder whose connect never completes holds up its own messages only: the other decoder's
// message goes out at once, long before that connect's time-out ends.
TEST(DecoderSender, AnUnreachableDecoderDoesNotDelayTheOthers) {
  // It listens on 127.0.0.1 and never takes a connection, its queue full.
  sim::TcpServer silent("127.0.0.1", 0, [](int) {}, true);
  ASSERT_TRUE(silent.listening());
  SimDecoder other(SimDecoder::Options{"127.0.0.2", silent.port(), SimDecoder::Mode::kNeverReply});
  ASSERT_TRUE(other.listening());
  DecoderSender sender(silent.port());
  sender.Send("127.0.0.1", EnlargeMessage(0));
  sender.Send("127.0.0.2", EnlargeMessage(1));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.WaitForMessages(1, kDecoderConnectTimeout * 2));
  // With the 5000 ms connect time-out the message must arrive within 2500 ms, though the wait
  // allows up to 10000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDecoderConnectTimeout / 2);
  EXPECT_EQ(other.messages()[0].argument, 1);
  // Only one message counts as sent, because the other is still in its connect. At the end of the
  // test the destructor's stop_ cancels that connect.
  EXPECT_EQ(sender.sent(), 1);
}

}  // namespace
}  // namespace center::tvwall
