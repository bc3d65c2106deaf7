/*
 * Tests a CDevice command session against the simulated device over loopback. Each test starts a
 * simulator, points a session at its port with shortened time-outs, and writes the session's log
 * to a file in a temporary folder. Checks cover the result codes, the bytes the simulator received
 * in order, the channel table and the log text. Faults are injected per command: a wrong command
 * byte, bad lengths, a close in mid-reply, or no answer. They show which failures close the socket
 * and which drain the reply and keep the session in step; a version exchange afterwards checks
 * that the session is still in step.
 */
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/device/device.h"
#include "engine/log/log_file.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "testing/sim/device/sim_device.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace protocol;
using Bytes = std::vector<std::uint8_t>;
using sim::ReplyFault;
using DeviceConfig = CDevice::DeviceConfig;

constexpr char kPassword[] = "Zq7pw31xK9";

// The record's port is the simulator's command port; a different password here than the
// simulator's makes the login fail.
DeviceRecord RecordFor(std::uint16_t port, int type = kDeviceTypeIpCam,
                       const char* password = kPassword) {
  DeviceRecord r;
  r.device_type = type;
  SetText(r.name, "Lobby");
  SetText(r.address, "127.0.0.1");
  r.port = port;
  SetText(r.user, "admin", kCredentialChars);
  SetText(r.password, password, kCredentialChars);
  return r;
}

sim::SimDeviceOptions DefaultOptions() {
  sim::SimDeviceOptions o;
  o.password = kPassword;
  return o;
}

// A simulator and a session pointed at it, with a log in a private folder.
class DeviceTest : public testing::Test {
 protected:
  // Each test gets its own folder so the log file holds only that test's lines; TearDown removes
  // it.
  void SetUp() override {
    char tmpl[] = "/tmp/device-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(log_.Open((dir_ / "Center_log.txt").string()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Start(sim::SimDeviceOptions options, int type = kDeviceTypeIpCam,
             const char* password = kPassword) {
    // A new simulator and session replace any earlier pair, so a table-driven test can restart per
    // case.
    sim_ = std::make_unique<sim::SimDevice>(std::move(options));
    ASSERT_TRUE(sim_->listening());
    device_ = std::make_unique<CDevice>(RecordFor(sim_->port(), type, password), &log_);
    // Two-second time-outs keep failing waits short; cases that expect no answer shorten the I/O
    // one further.
    device_->SetTimeouts({2s, 2s});
  }
  void ConnectAndLogin() {
    ASSERT_EQ(device_->Connect(), kResultOk);
    ASSERT_EQ(device_->Login(), kResultOk);
  }
  std::string LogText() const {
    std::ifstream in(dir_ / "Center_log.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The session still talks in step with the device: a version exchange gets the version.
  void ExpectInStep() {
    std::string version;
    ASSERT_EQ(device_->GetVersion(&version), kResultOk);
    EXPECT_EQ(version, "V00.00.02.25");
  }

  fs::path dir_;
  CLogFile log_;
  std::unique_ptr<sim::SimDevice> sim_;
  std::unique_ptr<CDevice> device_;
};

TEST_F(DeviceTest, LoginTable) {
  struct Case {
    const char* what;
    std::function<void(sim::SimDeviceOptions&)> setup;
    ReplyFault fault;
    int want;
    bool socket_open;
    int want_count;
    std::uint64_t want_online;
  };
  const Case cases[] = {
      {"four channels, no mask", [](auto&) {}, ReplyFault::kNone, kResultOk, true, 4, 0xF},
      {"2 x 4 with mask 5",
       [](auto& o) {
         // The count is the product of the two login counts (2 x 4 = 8); mask 5 marks rows 0 and 2
         // online.
         o.login_counts = {{2, 4}};
         o.names_sent = 8;
         o.online_mask = 5;
       },
       ReplyFault::kNone, kResultOk, true, 8, 0x5},
      {"negative count", [](auto& o) { o.login_counts = {{-1, 4}}; }, ReplyFault::kNone,
       kResultOk, true, 0, 0},
      {"count above 64",
       [](auto& o) {
         // 10 x 10 = 100 channels are cut to the table's 64 rows, all online because no mask is
         // sent.
         o.login_counts = {{10, 10}};
         o.names_sent = 100;
       },
       ReplyFault::kNone, kResultOk, true, 64, ~0ull},
      {"fewer names than counted, mask beyond them ignored",
       [](auto& o) {
         // Only 5 names arrive, so the count drops from 8 to 5; the mask lies past those bytes, so
         // it is not read and all five rows are online (0x1F).
         o.login_counts = {{2, 4}};
         o.names_sent = 5;
         o.online_mask = 1;
       },
       ReplyFault::kNone, kResultOk, true, 5, 0x1F},
      {"wrong password", [](auto& o) { o.password = "other"; }, ReplyFault::kNone,
       kResultLoginRejected, true, 0, 0},
      {"wrong command byte", [](auto&) {}, ReplyFault::kWrongCommand, kResultUnexpectedReply,
       true, 0, 0},
      {"length too short", [](auto&) {}, ReplyFault::kLengthTooShort, kResultRecvFailed, false,
       0, 0},
      {"length too long", [](auto&) {}, ReplyFault::kLengthTooLong, kResultRecvFailed, false, 0,
       0},
      {"length below the header", [](auto&) {}, ReplyFault::kLengthBelowHeader,
       kResultRecvFailed, false, 0, 0},
      {"close in mid-reply", [](auto&) {}, ReplyFault::kCloseMidReply, kResultRecvFailed, false,
       0, 0},
      {"never answers", [](auto&) {}, ReplyFault::kNeverAnswer, kResultRecvFailed, false, 0, 0},
  };
  // Per case: login with the fault, then check the code, that no busy state is left, whether the
  // socket survived, and the table's rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = DefaultOptions();
    c.setup(options);
    Start(options);
    // The 300 ms I/O time-out bounds the "never answers" case.
    device_->SetTimeouts({2s, 300ms});
    sim_->SetFault(kCmdLogin, c.fault);
    ASSERT_EQ(device_->Connect(), kResultOk);
    EXPECT_EQ(device_->Login(), c.want);
    EXPECT_FALSE(device_->IsBusy());
    EXPECT_EQ(device_->GetSocket() >= 0, c.socket_open);
    const ChannelTable table = device_->GetChannelTable();
    ASSERT_EQ(table.count, c.want_count);
    for (int i = 0; i < c.want_count; ++i) {
      const ChannelEntry& row = table.rows[static_cast<std::size_t>(i)];
      EXPECT_EQ(row.index, i);
      EXPECT_EQ(TextOf(row.name), sim::SimChannelName(i));
      // Bit i of the expected mask gives row i's online flag; with no mask sent, every row is
      // online (0xF for four rows).
      EXPECT_EQ(row.online, (c.want_online >> i) & 1u) << "row " << i;
    }
    // A refused login or a wrong command byte leaves the connection usable; length and close
    // faults close it instead.
    if (c.socket_open) ExpectInStep();
  }
}

TEST_F(DeviceTest, CommandsReachTheDeviceByteForByte) {
  auto options = DefaultOptions();
  options.list_texts = {"A2014-07-09 13:05:59 record one", "short"};
  options.config_block = Bytes(16, 7);
  Start(options);
  ConnectAndLogin();

  std::string version;
  std::vector<ListItem> items;
  DeviceConfig block;
  // Each call is followed by its expected bytes below, in call order. HasSdCard sends a version
  // request before its card query, so the version request appears twice.
  ASSERT_EQ(device_->SendPtz(13), kResultOk);
  ASSERT_EQ(device_->SendChannelPtz(3, 10), kResultOk);
  ASSERT_EQ(device_->SendCommand210(kOutputEnlarge, 5), kResultOk);
  const Bytes choice = BuildStreamChoice(1, 2, 70123);
  ASSERT_EQ(device_->SendRaw(choice.data(), static_cast<int>(choice.size())), 1);
  ASSERT_EQ(device_->GetVersion(&version), kResultOk);
  ASSERT_TRUE(device_->HasSdCard());
  ASSERT_EQ(device_->QueryDeviceConfig(&block), kResultOk);
  ASSERT_EQ(device_->QueryList(1, "2014", &items), kResultOk);

  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The first message is the login carrying the record's user and password, each padded to the
  // credential field.
  const std::vector<Bytes> want = {
      cat(cat({0, 11, 0x21, 0x1C, 30, 0}, cat(text("admin"), Bytes(7, 0))),
          cat(text(kPassword), Bytes(2, 0))),
      {111, 0, 0, 0, 26, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 10, 3, 0, 6, 0},
      {210, 211, 5, 0, 6, 0},
      cat({11, 1, 2, 0, 11, 0}, text("70123")),
      {103, 0, 0, 0, 6, 0},
      {103, 0, 0, 0, 6, 0},
      {127, 0, 0, 0, 6, 0},
      {210, 213, 0, 0, 6, 0},
      cat({2, 11, 2, 0, 10, 0}, text("2014")),
  };
  // The simulator receives on its own thread, so the test waits for the count before comparing.
  ASSERT_TRUE(sim_->WaitForMessages(want.size(), 2s));
  const auto got = sim_->Received();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "message " << i;

  // The 16-byte block is copied in; the byte after it is zero because the block is cleared before
  // the copy.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 17), cat(Bytes(16, 7), Bytes(1, 0)));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, 'A');
  // The text's first character becomes the kind, and the value keeps the next 24 characters, so
  // "record one" is cut to "reco".
  EXPECT_EQ(items[0].value, "2014-07-09 13:05:59 reco");
}

TEST_F(DeviceTest, VersionAndMemoryCard) {
  struct Case {
    std::string version;
    bool card;
    ReplyFault card_fault;
    bool want;
    bool asks_card;
  };
  const Case cases[] = {
      {"V00.00.02.24", true, ReplyFault::kNone, false, false},
      {"V00.00.02.25", true, ReplyFault::kNone, true, true},
      {"V00.00.03.01", false, ReplyFault::kNone, false, true},
      {"V00", true, ReplyFault::kNone, false, false},  // short text compares below
      {"", true, ReplyFault::kNone, false, false},
      {"V00.00.02.25", true, ReplyFault::kLengthTooShort, false, true},
      {"V00.00.02.25", true, ReplyFault::kCloseMidReply, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto options = DefaultOptions();
    options.version = c.version;
    options.sd_card = c.card;
    Start(options);
    sim_->SetFault(kCmdSdCard, c.card_fault);
    ConnectAndLogin();
    std::string version;
    ASSERT_EQ(device_->GetVersion(&version), kResultOk);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(device_->HasSdCard(), c.want);
    // Three messages are login, the test's version request and HasSdCard's own version request; a
    // fourth is the card query.
    const std::size_t messages = c.asks_card ? 4 : 3;
    sim_->WaitForMessages(messages, 1s);
    const auto got = sim_->Received();
    ASSERT_EQ(got.size(), messages);
    // The last message shows whether HasSdCard went as far as the card query.
    EXPECT_EQ(got.back()[0], c.asks_card ? kCmdSdCard : kCmdVersion);
  }
}

TEST_F(DeviceTest, VersionFailuresCloseTheSocket) {
  struct Case {
    ReplyFault fault;
    int want;
  };
  const Case cases[] = {{ReplyFault::kCloseMidReply, kResultRecvFailed},
                        {ReplyFault::kLengthBelowHeader, kResultRecvFailed},
                        {ReplyFault::kNeverAnswer, kResultRecvFailed}};
  // These faults all leave the connection mid-message or silent, so the session closes it and the
  // next request fails at once without sending.
  for (const Case& c : cases) {
    Start(DefaultOptions());
    device_->SetTimeouts({2s, 300ms});
    sim_->SetFault(kCmdVersion, c.fault);
    ConnectAndLogin();
    std::string version = "unchanged";
    EXPECT_EQ(device_->GetVersion(&version), c.want);
    // A failed exchange leaves the caller's text untouched.
    EXPECT_EQ(version, "unchanged");
    EXPECT_EQ(device_->GetSocket(), -1);
    EXPECT_EQ(device_->GetVersion(&version), kResultNoSocket);
  }
}

// A reply to another command is refused as the login refuses it, and its body is drained so
// the session stays in step for the next request.
TEST_F(DeviceTest, VersionAndMemoryCardRefuseAReplyToAnotherCommand) {
  struct Case {
    std::uint8_t command;
  };
  // The version test checks GetVersion directly; for the card, the wrong reply comes to command
  // 127 after a good version exchange.
  for (const Case& c : {Case{kCmdVersion}, Case{kCmdSdCard}}) {
    SCOPED_TRACE(static_cast<int>(c.command));
    Start(DefaultOptions());
    sim_->SetFault(c.command, ReplyFault::kWrongCommand);
    ConnectAndLogin();
    std::string version = "unchanged";
    if (c.command == kCmdVersion) {
      EXPECT_EQ(device_->GetVersion(&version), kResultUnexpectedReply);
      EXPECT_EQ(version, "unchanged");
    }
    // The card query asks for the version first; a refused version answers "no card" too.
    EXPECT_FALSE(device_->HasSdCard());
    // A refused reply keeps the socket; clearing the fault and exchanging again proves the refused
    // body was fully drained.
    EXPECT_GE(device_->GetSocket(), 0);
    sim_->SetFault(c.command, ReplyFault::kNone);
    ExpectInStep();
    EXPECT_TRUE(device_->HasSdCard());
  }
}

TEST_F(DeviceTest, ConfigurationBlockAtConnectOfAnNvr) {
  // A block of 12,244 bytes with a simple varying pattern, so a shifted or missing byte shows in
  // the comparison.
  Bytes block(12'244);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
  struct Case {
    const char* what;
    ReplyFault fault;
    std::size_t block_bytes;
    int want;
    std::size_t want_kept;  // leading bytes of the block that arrive
  };
  // For an NVR, Connect itself queries the block. Successful cases keep the bytes that arrive and
  // zero the rest. Failing cases make Connect fail and close the socket.
  const Case cases[] = {
      {"whole block", ReplyFault::kNone, 12'244, kResultOk, 12'244},
      {"short block, rest zero", ReplyFault::kNone, 100, kResultOk, 100},
      {"longer than the field: cut, rest drained", ReplyFault::kLengthTooLong, 12'244, kResultOk,
       12'244},
      {"wrong sub-code", ReplyFault::kWrongCommand, 100, kResultFailed, 0},
      {"length below the header", ReplyFault::kLengthBelowHeader, 100, kResultFailed, 0},
      {"close in mid-reply", ReplyFault::kCloseMidReply, 100, kResultFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = DefaultOptions();
    // The simulator sends only the first block_bytes of the pattern.
    options.config_block.assign(block.begin(), block.begin() + static_cast<long>(c.block_bytes));
    Start(options, kDeviceTypeNvr);
    sim_->SetFault(kCmdConfig, c.fault);
    EXPECT_EQ(device_->Connect(), c.want);
    const DeviceConfig got = device_->GetDeviceConfig();
    if (c.want != kResultOk) {
      EXPECT_EQ(device_->GetSocket(), -1);
      continue;
    }
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(c.want_kept),
                           block.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(c.want_kept), got.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // A login and a version exchange after the connect prove that any extra bytes past the field
    // were read and dropped.
    ASSERT_EQ(device_->Login(), kResultOk);
    ExpectInStep();
  }
}

TEST_F(DeviceTest, ListQueryResults) {
  struct Case {
    const char* what;
    ReplyFault fault;
    int want;
    std::size_t want_items;
    bool in_step;
  };
  // Only a wrong command keeps the connection in step; broken lengths and early closes close it.
  const Case cases[] = {
      {"texts", ReplyFault::kNone, kResultOk, 2, true},
      {"wrong command is drained", ReplyFault::kWrongCommand, kResultUnexpectedReply, 0, true},
      {"close in mid-reply", ReplyFault::kCloseMidReply, kResultRecvFailed, 0, false},
      {"length below the header", ReplyFault::kLengthBelowHeader, kResultRecvFailed, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = DefaultOptions();
    // Two of the four texts come back as items for this query.
    options.list_texts = {"R20140709130559-record-a", "x", "R20140709140000-record-b", "end of it"};
    Start(options);
    sim_->SetFault(kCmdListQuery, c.fault);
    ConnectAndLogin();
    std::vector<ListItem> items;
    EXPECT_EQ(device_->QueryList(0, "20140709", &items), c.want);
    EXPECT_EQ(items.size(), c.want_items);
    if (c.in_step) {
      ExpectInStep();
    } else {
      EXPECT_EQ(device_->GetSocket(), -1);
    }
  }
}

// Opening a listener on port 0 picks a free port; the listener closes at the end of the block, so
// connecting to that port is refused.
TEST_F(DeviceTest, ConnectFailuresAreConnectCodesWithinTheInjectedTime) {
  // Refused: a port nobody listens on.
  std::uint16_t closed_port = 0;
  { auto probe = platform::net::ListenTcp(*platform::net::ParseIPv4("127.0.0.1"), 0, &closed_port); }
  CDevice refused(RecordFor(closed_port), &log_);
  EXPECT_EQ(refused.Connect(), kResultConnectFailed);
  EXPECT_EQ(refused.GetSocket(), -1);
  // Login without a connection sends nothing and fails.
  EXPECT_EQ(refused.Login(), kResultFailed);

  auto options = DefaultOptions();
  // The simulator never accepts, so the connect waits until the 250 ms connect time-out.
  options.never_accept = true;
  Start(options);
  device_->SetTimeouts({250ms, 250ms});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(device_->Connect(), kResultConnectFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // far below the 10 s default
  EXPECT_FALSE(device_->IsBusy());
  // The connect attempt is logged with its address even when it fails.
  EXPECT_NE(LogText().find("CDevice connect IP ==127.0.0.1"), std::string::npos);
}

// A session whose owner is closing gives up a wait on a device that does not answer at once,
// whatever it waits in, and starts nothing after.
TEST_F(DeviceTest, CancelEndsAWaitOnADeviceAtOnce) {
  const struct {
    const char* name;
    bool never_accept;  // the port accepts nothing: the connect waits
    bool reopen;        // the wait is a reopening of the command connection
  } cases[] = {{"login without answer", false, false},
               {"connect without answer", true, false},
               {"reopening without answer", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = DefaultOptions();
    options.never_accept = c.never_accept;
    Start(options);
    sim_->SetFault(kCmdLogin, ReplyFault::kNeverAnswer);
    // Sixty-second waits ensure that only Cancel, not a time-out, can end them within the 5 s
    // bound checked below.
    device_->SetTimeouts({60s, 60s});
    std::atomic<int> result{0};
    std::thread waiting([&] {
      if (c.reopen) {
        result = device_->ReopenCommandSession();
      } else {
        result = device_->Connect();
        if (result == kResultOk) result = device_->Login();
      }
    });
    // Under way: the login request has arrived, or the connect has begun.
    if (c.never_accept) {
      while (!device_->IsBusy() && result.load() == 0) std::this_thread::yield();
      if (c.reopen) {
        // A second caller does not wait for the first one's connect.
        const auto asked = std::chrono::steady_clock::now();
        // While the first reopening connects, a second caller gets the not-connected code at once.
        EXPECT_EQ(device_->ReopenCommandSession(), kResultNotConnected);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
      }
    } else {
      // With an accepting port, the login request reaching the simulator shows the login reply
      // wait is under way.
      ASSERT_TRUE(sim_->WaitForMessages(1, 10s));
    }
    const auto cancelled = std::chrono::steady_clock::now();
    device_->Cancel();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);  // far below the 60 s waits
    EXPECT_NE(result.load(), kResultOk);
    EXPECT_FALSE(device_->IsBusy());
    EXPECT_TRUE(device_->IsCancelled());
    // Nothing starts after.
    const int connections = sim_->connections();
    // After Cancel a reopening fails with the connect code, and the simulator's connection count
    // shows no connect was tried.
    EXPECT_EQ(device_->ReopenCommandSession(), kResultConnectFailed);
    EXPECT_EQ(sim_->connections(), connections);
  }
}

TEST_F(DeviceTest, CommandsWithoutConnectionSendNothing) {
  Start(DefaultOptions());
  std::string version;
  std::vector<ListItem> items;
  DeviceConfig block;
  const Bytes raw{1, 2, 3};
  // Each command without a socket returns its own failure code, and SendRaw returns -1.
  EXPECT_EQ(device_->Login(), kResultFailed);
  EXPECT_EQ(device_->SendPtz(1), kResultNoSocket);
  EXPECT_EQ(device_->SendChannelPtz(1, 1), kResultNoSocket);
  EXPECT_EQ(device_->SendCommand210(kOutputRestore, 0), kResultNoSocket);
  EXPECT_EQ(device_->SendRaw(raw.data(), 3), -1);
  EXPECT_EQ(device_->GetVersion(&version), kResultNoSocket);
  EXPECT_EQ(device_->QueryList(0, "x", &items), kResultNoSocket);
  EXPECT_EQ(device_->QueryDeviceConfig(&block), kResultFailed);
  EXPECT_FALSE(device_->HasSdCard());
  ASSERT_EQ(device_->Connect(), kResultOk);
  // With a socket but no data, SendRaw still returns -1 and sends nothing.
  EXPECT_EQ(device_->SendRaw(nullptr, 3), -1);
  EXPECT_EQ(sim_->Received().size(), 0u);
}

TEST_F(DeviceTest, SendToAClosedDeviceFailsWithoutSignal) {
  Start(DefaultOptions());
  ConnectAndLogin();
  // After the simulator stops, the first sends may still succeed because the peer's close is not
  // seen at once, so the loop retries every 5 ms, at most 50 times.
  sim_->Stop();
  int result = kResultOk;
  for (int i = 0; i < 50 && result == kResultOk; ++i) {
    result = device_->SendPtz(1);
    std::this_thread::sleep_for(5ms);
  }
  // The test process is still running, so writing to the closed peer raised no signal. The failed
  // send closed the socket, so the next call has none.
  EXPECT_EQ(result, kResultSendFailed);
  EXPECT_EQ(device_->SendPtz(1), kResultNoSocket);
}

TEST_F(DeviceTest, LogHasLoginAndReleaseButNeverThePassword) {
  // One session logs in with the right password and one with a wrong one; each is released twice.
  for (const char* password : {kPassword, "WrongPw-884q"}) {
    Start(DefaultOptions(), kDeviceTypeIpCam, password);
    ASSERT_EQ(device_->Connect(), kResultOk);
    device_->Login();
    EXPECT_EQ(device_->Release(), 1);
    EXPECT_EQ(device_->Release(), 1);
  }
  const std::string text = LogText();
  EXPECT_NE(text.find("--- CDevice login IP ==127.0.0.1 user==admin result==10000\n"),
            std::string::npos)
      << text;
  // 10202 is the code the rejected login writes into its log line.
  EXPECT_NE(text.find("result==10202\n"), std::string::npos) << text;
  std::size_t releases = 0;
  for (auto at = text.find("--- CDevice release IP ==127.0.0.1\n"); at != std::string::npos;
       at = text.find("--- CDevice release IP ==127.0.0.1\n", at + 1)) {
    ++releases;
  }
  // Four Release calls give two release lines, because the second Release of each session finds
  // its socket already closed.
  EXPECT_EQ(releases, 2u);  // once per open socket, not per call
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find("WrongPw"), std::string::npos);
}

// Two threads interleave 100 list queries and 100 version requests; any reply read by the wrong
// caller shows as a wrong code, count or text.
TEST_F(DeviceTest, ExchangesFromTwoThreadsStayPaired) {
  auto options = DefaultOptions();
  options.list_texts = {"R20140709130559-record-a", "end of the list"};
  Start(options);
  ConnectAndLogin();
  std::atomic<int> wrong{0};
  std::thread lister([&] {
    for (int i = 0; i < 100; ++i) {
      std::vector<ListItem> items;
      if (device_->QueryList(0, "2014", &items) != kResultOk || items.size() != 1) ++wrong;
    }
  });
  for (int i = 0; i < 100; ++i) {
    std::string version;
    if (device_->GetVersion(&version) != kResultOk || version != "V00.00.02.25") ++wrong;
  }
  lister.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DeviceTest, SessionFacts) {
  Start(DefaultOptions());
  // An empty or null id does not replace the stored one.
  device_->SetCloudId("AB12CD3");
  device_->SetCloudId("");
  device_->SetCloudId(nullptr);
  EXPECT_EQ(device_->GetCloudId(), "AB12CD3");
  int command = 0, stream = 0, third = 0;
  device_->GetPorts(&command, &stream, &third);
  // The stream and third ports follow the command port at +1 and +2.
  EXPECT_EQ(stream, command + 1);
  EXPECT_EQ(third, command + 2);
  EXPECT_EQ(command, sim_->port());
  EXPECT_EQ(device_->GetName(), "Lobby");
  EXPECT_EQ(device_->GetAddress(), "127.0.0.1");
  EXPECT_EQ(device_->GetKind(), CDevice::kKindDirect);
  EXPECT_EQ(device_->GetConnectionKind(), CDevice::kKindDirect);

  // The online mask of a P2P login is read from the bytes it is handed, never past them.
  const Bytes names(36 * 2 + 3, 0);  // two names and a marker without its full mask
  device_->SetChannelTable(Bytes(names.begin(), names.end()), 2);
  const ChannelTable table = device_->GetChannelTable();
  EXPECT_EQ(table.count, 2);
  // The mask after the names is incomplete, so it is not read and the row counts as online, as
  // when no mask is sent.
  EXPECT_EQ(table.rows[1].online, 1);
}

}  // namespace
}  // namespace engine
