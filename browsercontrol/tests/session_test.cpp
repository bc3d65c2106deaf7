/*
 * Tests the recorder protocol frames, the network session and the configuration file of the
 * browser control. The frame builders and parsers are checked byte by byte on hand-made buffers.
 * The session tests then send the same frames over loopback to a simulated recorder, or to RawPeer
 * when a reply must be malformed. Each session passes its received replies and its close to an
 * EventQueue through the sink given at construction, so a test sends on its own thread and waits
 * on Next for what the receive thread produced. Each configuration test works in a fresh temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/config_file.h"
#include "browsercontrol/server_session.h"
#include "browsercontrol/vantor_globals.h"
#include "platform/net/tcp.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

using namespace std::chrono_literals;
using vantor::CServerSession;

// Collects what a session's receive thread hands over.
class EventQueue {
 public:
  // Returns a callback that appends each event under the lock and wakes any waiter. The lambda
  // captures this, so the queue must outlive every session it was handed to.
  CServerSession::Sink Sink() {
    return [this](CServerSession::Event e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      arrived_.notify_all();
    };
  }
  // Blocks until an event is queued or the timeout passes, and returns the oldest event first.
  // std::nullopt means nothing arrived in time, which the stop test uses to show that no event
  // follows Stop.
  std::optional<CServerSession::Event> Next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate form re-checks events_ after spurious wakeups and gives false only when the
    // timeout ends with the deque still empty.
    if (!arrived_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::condition_variable arrived_;
  std::deque<CServerSession::Event> events_;
};

// These credentials match the BuildLogin("admin", "secret") frames that the session tests send.
sim::SimRecorderOptions RecorderOptions() {
  sim::SimRecorderOptions o;
  o.user = "admin";
  o.password = "secret";
  return o;
}

// The login user name starts at offset 6 and is cut to 12 bytes, so "administrator1" keeps
// "administrato". The password starts at offset 18, and every byte from offset 30 on is zero. In
// the query, the channel lands in byte 2 and the date text at offset 6.
TEST(CommandMessages, LoginAndQueryFramesAreSixtyFourBytes) {
  const auto login = vantor::BuildLogin("administrator1", "pw");
  const std::uint8_t head[] = {0, 11, 0x21, 0x1C, 38, 0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), login.begin()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.data()) + 6, 12), "administrato");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.data()) + 18), "pw");
  EXPECT_TRUE(std::all_of(login.begin() + 30, login.end(), [](auto b) { return b == 0; }));

  const auto query = vantor::BuildFileListQuery(3, "20261212");
  ASSERT_TRUE(query);
  const std::uint8_t qhead[] = {2, 11, 3, 0, 14, 0};
  EXPECT_TRUE(std::equal(std::begin(qhead), std::end(qhead), query->begin()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(query->data()) + 6), "20261212");
  // A 59-character text and channel 0 each make BuildFileListQuery return an empty result instead
  // of a frame.
  EXPECT_FALSE(vantor::BuildFileListQuery(3, std::string(59, '1')));
  EXPECT_FALSE(vantor::BuildFileListQuery(0, "20261212"));
}

TEST(CommandMessages, FileListIsReadWithinItsLength) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> reply;
    std::vector<std::string> files;
  };
  // Builds a file-list reply with bytes 0 and 2 set as a recorder reply has them, byte 4 holding
  // the reply's whole length, and the texts from offset 6. For example, the 23-character name plus
  // its terminator gives a 30-byte reply with 30 in byte 4.
  auto reply = [](const std::string& texts) {
    std::vector<std::uint8_t> r(6 + texts.size(), 0);
    r[0] = 2;
    r[2] = 1;
    r[4] = static_cast<std::uint8_t>(r.size());
    std::copy(texts.begin(), texts.end(), r.begin() + 6);
    return r;
  };
  const std::string file = "C20261212-080000-01.dvf";
  // The first character of each text is taken as the drive and left out of the name. Texts shorter
  // than a full name, such as "x" or "C2026121208000001", yield no file.
  const std::vector<Case> cases = {
      {"two files", reply(file + '\0' + "D20261212-120000-01.dvf" + '\0'),
       {"20261212-080000-01.dvf", "20261212-120000-01.dvf"}},
      {"short texts are not files", reply(std::string("C2026121208000001") + '\0' + "x" + '\0' + std::string(12, 0)),
       {}},
      // The last text has no terminator: it ends with the reply, never past it.
      {"unterminated last text", reply(file), {"20261212-080000-01.dvf"}},
      {"header only", reply(""), {}},
      {"shorter than a header", {2, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& f : vantor::ParseFileList(c.reply)) {
      EXPECT_EQ(f.drive, c.files.empty() ? 0 : f.drive);
      names.push_back(f.name);
    }
    EXPECT_EQ(names, c.files) << c.name;
  }
}

TEST(CommandMessages, LoginReplyCountsAreBoundedAndNamesTerminated) {
  // Builds a login reply with the two counts at offsets 6 and 7, a 1 at offset 8 (read back as
  // accepted in the session test), then one 36-byte name field per name. It can end with a 2
  // followed by a 32-bit mask written low byte first. The second name is always empty, and the
  // others default to N plus their one-based number.
  auto reply = [](std::uint8_t a, std::uint8_t b, int names, std::optional<std::uint32_t> mask,
                  std::string first_name = "") {
    std::vector<std::uint8_t> r{0, 0, 0, 0, 0, 0, a, b, 1};
    for (int i = 0; i < names; ++i) {
      std::vector<std::uint8_t> name(36, 0);
      const std::string n = i == 0 && !first_name.empty() ? first_name : i == 1 ? "" : "N" + std::to_string(i + 1);
      std::copy_n(n.begin(), std::min<std::size_t>(n.size(), 36), name.begin());
      r.insert(r.end(), name.begin(), name.end());
    }
    if (mask) {
      r.push_back(2);
      for (int k = 0; k < 4; ++k) r.push_back(static_cast<std::uint8_t>(*mask >> (8 * k)));
    }
    return r;
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<int> numbers;
  };
  // 2 x 4 counts with 8 names give cameras 1 to 8. Mask 0x5 has bits 0 and 2 set, so of the 4 x 1
  // cameras only numbers 1 and 3 remain. 0xFF in the first count gives no cameras at all.
  const std::vector<Case> cases = {
      {"A x B", reply(2, 4, 8, std::nullopt), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"mask shows 1 and 3", reply(4, 1, 4, 0x5), {1, 3}},
      // The count claims 100 x 100 but the reply holds three names.
      {"count past the names", reply(100, 100, 3, std::nullopt), {1, 2, 3}},
      {"negative count", reply(0xFF, 2, 2, std::nullopt), {}},
      // 40 names with a mask: camera 33 uses bit 0 of the 32-bit mask.
      {"mask wraps at 32", reply(40, 1, 40, 0x1), {1, 33}},
      {"at most 64", reply(10, 10, 70, std::nullopt), {}},
  };
  for (const Case& c : cases) {
    const auto outcome = vantor::ParseLoginReply(c.bytes);
    ASSERT_TRUE(outcome) << c.name;
    std::vector<int> numbers;
    for (const auto& cam : outcome->cameras) numbers.push_back(cam.number);
    // Counts of ten by ten with 70 name fields must still yield exactly 64 cameras, so only the
    // size is checked here.
    if (c.name == "at most 64") {
      EXPECT_EQ(numbers.size(), 64u);
    } else {
      EXPECT_EQ(numbers, c.numbers) << c.name;
    }
  }
  // A name of 36 bytes without a terminator stays inside its field.
  const auto full = vantor::ParseLoginReply(reply(1, 1, 1, std::nullopt, std::string(40, 'x')));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cameras.at(0).name, std::string(36, 'x'));
  // Numbers are shown with two digits, and an empty name is replaced by the "(Location)" text.
  EXPECT_EQ(vantor::CameraItemText({2, ""}), "Cam 02--(Location)");
  EXPECT_EQ(vantor::CameraItemText({12, "门口"}), "Cam 12--门口");
  // Eight bytes end before offset 8, where the builder always writes a byte, so the parser gives
  // no outcome.
  EXPECT_FALSE(vantor::ParseLoginReply(std::vector<std::uint8_t>{0, 0, 0, 0, 9, 0, 1, 1}));
}

// The recorder is set to 2 x 2 channels with mask 0xB (bits 0, 1 and 3), so cameras 1, 2 and 4
// come back. Camera 2 has the empty name and camera 4 is "Yard".
TEST(ServerSession, LogsInAndReceivesTheLoginReply) {
  auto options = RecorderOptions();
  options.login_counts = std::pair<std::uint8_t, std::uint8_t>{2, 2};
  options.channel_names = std::vector<std::string>{"Gate", "", "Hall", "Yard"};
  options.online_mask = 0xB;
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(recorder.listening());
  EventQueue events;
  CServerSession session(events.Sink());
  ASSERT_TRUE(session.Connect("127.0.0.1", recorder.port()));
  // The address is compared in network byte order, as htonl gives it.
  EXPECT_EQ(session.Address(), htonl(INADDR_LOOPBACK));
  const auto login = vantor::BuildLogin("admin", "secret");
  ASSERT_TRUE(session.Send(login.data(), login.size()));
  const auto reply = events.Next();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->type, vantor::kReplyLogin);
  const auto outcome = vantor::ParseLoginReply(reply->bytes);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->accepted);
  ASSERT_EQ(outcome->cameras.size(), 3u);
  EXPECT_EQ(vantor::CameraItemText(outcome->cameras[1]), "Cam 02--(Location)");
  EXPECT_EQ(vantor::CameraItemText(outcome->cameras[2]), "Cam 04--Yard");
  // The recorder thread records the requests, so the test waits for one before reading them.
  ASSERT_TRUE(recorder.WaitRequests(1, 5s));
  EXPECT_EQ(recorder.Requests()[0].text, "admin");
  EXPECT_TRUE(recorder.Requests()[0].accepted);
}

// Three files are stored, but the query for channel 1 returns only the C 08:00 and D 12:00 files,
// in that order.
TEST(ServerSession, FileListQueryGetsTheRecordersList) {
  auto options = RecorderOptions();
  options.files[sim::SimDvfPath('C', "20261212", 0, 8, 0, 0)] = {};
  options.files[sim::SimDvfPath('D', "20261212", 0, 12, 0, 0)] = {};
  options.files[sim::SimDvfPath('C', "20261212", 1, 9, 0, 0)] = {};
  sim::SimRecorder recorder(options);
  EventQueue events;
  CServerSession session(events.Sink());
  ASSERT_TRUE(session.Connect("127.0.0.1", recorder.port()));
  const auto login = vantor::BuildLogin("admin", "secret");
  ASSERT_TRUE(session.Send(login.data(), login.size()));
  // The login reply is taken off the queue first, so the next event is the file-list reply.
  ASSERT_TRUE(events.Next());
  const auto query = vantor::BuildFileListQuery(1, "20261212");
  ASSERT_TRUE(session.Send(query->data(), query->size()));
  const auto reply = events.Next();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->type, vantor::kReplyFileList);
  const auto files = vantor::ParseFileList(reply->bytes);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].drive, 'C');
  EXPECT_EQ(files[0].name, "20261212-080000-01.dvf");
  EXPECT_EQ(files[1].drive, 'D');
  // The recorder read the padded frame whole: the link is still in step.
  EXPECT_EQ(recorder.Requests().back().channel, 1);
  EXPECT_EQ(recorder.Requests().back().text, "20261212");
}

TEST(CommandMessages, PtzCommandLayout) {
  const auto ptz = vantor::BuildPtzCommand(3, 0x0109);
  const std::uint8_t head[] = {1, 3, 0x09, 0x01, 6, 0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), ptz.begin()));
  EXPECT_TRUE(std::all_of(ptz.begin() + 6, ptz.end(), [](auto b) { return b == 0; }));
}

// Posted commands go out on the sender thread in the order given, and the link stays in step
// with the 64-byte frames around them.
TEST(ServerSession, PostedPtzCommandsArriveInOrder) {
  sim::SimRecorder recorder(RecorderOptions());
  EventQueue events;
  CServerSession session(events.Sink());
  // Post is refused before Connect.
  EXPECT_FALSE(session.Post({1, 2, 3}));  // not connected
  ASSERT_TRUE(session.Connect("127.0.0.1", recorder.port()));
  const auto login = vantor::BuildLogin("admin", "secret");
  ASSERT_TRUE(session.Send(login.data(), login.size()));
  ASSERT_TRUE(events.Next());
  // Every posted frame must reach the recorder with camera 2, its own code, a length field of 6
  // and an all-zero tail, in the order posted.
  const int codes[] = {0, vantor::kPtzStop, 7, vantor::kPtzStop};
  for (int code : codes) {
    const auto ptz = vantor::BuildPtzCommand(2, static_cast<std::uint16_t>(code));
    ASSERT_TRUE(session.Post({ptz.begin(), ptz.end()}));
  }
  // An empty buffer is refused even while connected.
  EXPECT_FALSE(session.Post({}));
  ASSERT_TRUE(recorder.WaitPtzCommands(4, 5s));
  const auto got = recorder.PtzCommands();
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].camera, 2);
    EXPECT_EQ(got[i].code, codes[i]);
    EXPECT_EQ(got[i].length_field, 6);
    EXPECT_TRUE(got[i].zero_tail);
  }
  // After the posted commands, a file-list query must still get its reply and the recorder must
  // read its date text, which shows the frames stayed aligned.
  const auto query = vantor::BuildFileListQuery(1, "20261212");
  ASSERT_TRUE(session.Send(query->data(), query->size()));
  ASSERT_TRUE(events.Next());
  EXPECT_EQ(recorder.Requests().back().text, "20261212");
  session.Stop();
  // Post is refused again once Stop has run.
  EXPECT_FALSE(session.Post({1}));
}

TEST(ServerSession, AnswersTheIdentityRequestWithItsOwnAddress) {
  auto options = RecorderOptions();
  options.ask_identity = true;
  sim::SimRecorder recorder(options);
  EventQueue events;
  CServerSession session(events.Sink());
  ASSERT_TRUE(session.Connect("127.0.0.1", recorder.port()));
  // SetUser supplies the name the session writes into its identity answer, checked at offset 14
  // below.
  session.SetUser("admin");
  const auto login = vantor::BuildLogin("admin", "secret");
  ASSERT_TRUE(session.Send(login.data(), login.size()));
  ASSERT_TRUE(events.Next());
  // The two requests are the login and the identity answer.
  ASSERT_TRUE(recorder.WaitRequests(2, 5s));
  const auto answers = recorder.IdentityAnswers();
  ASSERT_EQ(answers.size(), 1u);
  // The answer is 128 bytes, with 4 in byte 0, the address at offset 6 and the user name at offset
  // 14.
  ASSERT_EQ(answers[0].size(), 128u);
  EXPECT_EQ(answers[0][0], 4);
  std::uint32_t address;
  std::memcpy(&address, answers[0].data() + 6, 4);
  // The address the connection left from, not a lookup of the host name (127.0.1.1).
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[0].data()) + 14), "admin");
  // The session also stores the same address in g_LocalAddress.
  EXPECT_EQ(vantor::g_LocalAddress.load(), htonl(INADDR_LOOPBACK));
}

TEST(ServerSession, GoodbyeEndsTheSessionAndReconnectWorks) {
  sim::SimRecorder recorder(RecorderOptions());
  EventQueue events;
  auto session = std::make_unique<CServerSession>(events.Sink());
  ASSERT_TRUE(session->Connect("127.0.0.1", recorder.port()));
  const auto login = vantor::BuildLogin("admin", "secret");
  ASSERT_TRUE(session->Send(login.data(), login.size()));
  ASSERT_TRUE(events.Next());
  // The Gone event carries the peer's address text from offset 6.
  ASSERT_TRUE(recorder.SayGoodbye());
  const auto gone = events.Next();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->type, vantor::kReplyGone);
  EXPECT_EQ(std::string(gone->bytes.begin() + 6, gone->bytes.end()), "127.0.0.1");
  // The first session is destroyed before the second is built, and both hand their events to the
  // same queue.
  session.reset();
  // Reconnect: a new session logs in again on a new link.
  session = std::make_unique<CServerSession>(events.Sink());
  ASSERT_TRUE(session->Connect("127.0.0.1", recorder.port()));
  ASSERT_TRUE(session->Send(login.data(), login.size()));
  const auto again = events.Next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, vantor::kReplyLogin);
}

// A peer of our own for replies that a recorder would not send.
class RawPeer {
 public:
  // Listens on loopback with port 0, and ListenTcp writes the chosen port into port_. Accept
  // blocks until a client connects, so the tests call it after Connect has returned.
  RawPeer() {
    listener_ = platform::net::ListenTcp(in_addr{htonl(INADDR_LOOPBACK)}, 0, &port_);
  }
  std::uint16_t port() const { return port_; }
  int Accept() {
    fd_ = platform::net::Socket(::accept(listener_.fd(), nullptr, nullptr));
    return fd_.fd();
  }
  // On a short send the ASSERT returns from Write only, so the calling test goes on with the
  // failure recorded.
  void Write(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(platform::net::SendAll(fd_.fd(), bytes.data(), bytes.size()), platform::net::IoStatus::kOk);
  }

 private:
  platform::net::Socket listener_;
  platform::net::Socket fd_;
  std::uint16_t port_ = 0;
};

// Replies must be split by the length in byte 4, not by how the bytes arrive. Two 8-byte replies
// in one write, and one reply split 3 + 5, must each come out as one 8-byte event.
TEST(ServerSession, RepliesAreFramedByTheirHeaders) {
  RawPeer peer;
  EventQueue events;
  CServerSession session(events.Sink());
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  peer.Accept();
  // Two replies in one write, then one reply split over two writes.
  const std::vector<std::uint8_t> list{2, 0, 1, 0, 8, 0, 'a', 0};
  std::vector<std::uint8_t> two = list;
  two.insert(two.end(), list.begin(), list.end());
  peer.Write(two);
  peer.Write({2, 0, 1});
  // The yield only makes it likelier that the halves arrive in separate reads; the expectations
  // hold either way.
  std::this_thread::yield();
  peer.Write({0, 8, 0, 'b', 0});
  for (int i = 0; i < 3; ++i) {
    const auto e = events.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, CServerSession::Event::Kind::kReply);
    EXPECT_EQ(e->bytes.size(), 8u);
  }
}

// Each length is below 6, the offset where reply text starts, so the session cannot frame the
// reply. It must close with an error that mentions the length.
TEST(ServerSession, ALyingLengthEndsTheSessionWithAnError) {
  for (std::uint8_t length : {0, 3, 5}) {
    RawPeer peer;
    EventQueue events;
    CServerSession session(events.Sink());
    ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
    peer.Accept();
    peer.Write({2, 0, 1, 0, length, 0, 'x', 'y', 'z'});
    const auto e = events.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, CServerSession::Event::Kind::kClosed);
    EXPECT_NE(e->error.find("length"), std::string::npos) << e->error;
  }
}

TEST(ServerSession, ConnectFailsCleanlyAndStopIsBounded) {
  EventQueue events;
  {
    CServerSession session(events.Sink());
    // An empty host and port 0 are both refused.
    EXPECT_FALSE(session.Connect("", 5000));
    EXPECT_FALSE(session.Connect("127.0.0.1", 0));
    // Nobody listens on this port: refused at once.
    RawPeer closed;
    // The port is read before closed is moved into gone, and destroying gone closes the listener.
    const auto port = closed.port();
    { RawPeer gone = std::move(closed); }
    EXPECT_FALSE(session.Connect("127.0.0.1", port));
    // Send fails on a session that never connected.
    EXPECT_FALSE(session.Send("x", 1));
  }
  RawPeer peer;
  CServerSession session(events.Sink());
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  peer.Accept();
  // Stop must return in under two seconds even though the peer keeps the link open.
  const auto start = std::chrono::steady_clock::now();
  session.Stop();
  // The peer never closes: only the shutdown ends the receive thread. No event follows a stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(events.Next(200ms));
}

class ConfigFileTest : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in name in place with the new directory's name, and folder_ copies
  // it. TearDown removes the folder with all its contents.
  void SetUp() override {
    char name[] = "/tmp/vantor-cfg-XXXXXX";
    folder_ = ::mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(ConfigFileTest, DefaultsAreWrittenAndEveryKeyReadsBack) {
  // The config is the file dvrcfg.ini inside the given folder. Only WriteDefaults creates it here,
  // and it is created with mode 0600.
  vantor::CConfigFile cfg(folder_ / "vantor");
  EXPECT_FALSE(cfg.Exists());
  cfg.WriteDefaults();
  ASSERT_TRUE(cfg.Exists());
  EXPECT_EQ(cfg.Path(), folder_ / "vantor" / "dvrcfg.ini");
  struct stat st {};
  ASSERT_EQ(::stat(cfg.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Key {
    const char* section;
    const char* key;
    const char* value;
  };
  // Keys are spelled exactly as the file stores them.
  for (const Key& k : {Key{"setting", "atuoplay", "1"}, Key{"setting", "freespace", "0"},
                       Key{"record", "reocrdsavedir", "c:\\DVF Media"}, Key{"record", "reservespace", "c:\\500M;"},
                       Key{"record", "recordtime", "60"}, Key{"record", "recorddrive", "c:\\;"},
                       Key{"record", "defaultspace", "500"}}) {
    std::string value;
    EXPECT_TRUE(cfg.ReadString(k.section, k.key, &value)) << k.key;
    EXPECT_EQ(value, k.value) << k.key;
  }
  // A key that was never written returns the given default; a written key returns its value and
  // ignores the default.
  EXPECT_EQ(cfg.ReadInt("setting", "stream", 2), 2);  // not written
  EXPECT_EQ(cfg.ReadInt("setting", "atuoplay", 10), 1);
  // ReadSection returns each "key=value" line of the section in file order.
  EXPECT_EQ(cfg.ReadSection("setting"), (std::vector<std::string>{"atuoplay=1", "freespace=0"}));
  std::string missing;
  EXPECT_FALSE(cfg.ReadString("record", "nothing", &missing));
  // Wide and narrow writes of the same text read back alike.
  ASSERT_TRUE(cfg.WriteString("recordserver", "192.168.1.9", u"Cam 00;Cam 02;"));
  std::u16string wide;
  EXPECT_TRUE(cfg.ReadStringRaw("recordserver", "192.168.1.9", &wide));
  EXPECT_EQ(wide, u"Cam 00;Cam 02;");
  ASSERT_TRUE(cfg.WriteStringAnsi("record", "reocrdsavedir", "c:\\录像"));
  std::string cut;
  // The 6 limits how much of the value ReadString may return.
  EXPECT_TRUE(cfg.ReadString("record", "reocrdsavedir", &cut, 6));
  EXPECT_EQ(cut, "c:\\");  // cut before a character it could not hold whole
}

// Slot 3 is stored as "host:port" under server3. password3 is present with an empty value, and
// ReadString reports that as not found. Slot 20 is refused.
TEST_F(ConfigFileTest, HistoryStoresNoCredentials) {
  vantor::CConfigFile cfg(folder_);
  ASSERT_TRUE(cfg.WriteHistoryEntry(3, "10.1.2.3", "5000"));
  std::string value;
  EXPECT_TRUE(cfg.ReadString("server", "server3", &value));
  EXPECT_EQ(value, "10.1.2.3:5000");
  EXPECT_FALSE(cfg.ReadString("server", "user3", &value));
  EXPECT_FALSE(cfg.ReadString("server", "password3", &value));
  const auto section = cfg.ReadSection("server");
  EXPECT_NE(std::find(section.begin(), section.end(), "password3="), section.end());
  EXPECT_FALSE(cfg.WriteHistoryEntry(20, "x", "1"));
}

TEST(ConfigFile, ReserveSpaceSizes) {
  // Sizes are counted in megabytes with 1G = 1024M, so "1.5G" gives 1536 and "1.25G" gives 1280. A
  // number with no unit counts as gigabytes, so "2" gives 2048.
  EXPECT_EQ(vantor::CConfigFile::ParseReserveSpace("c:\\1.5G;d:\\300M;"),
            (std::vector<std::pair<char, std::uint32_t>>{{'c', 1536}, {'d', 300}}));
  struct Case {
    const char* text;
    std::optional<std::uint32_t> mb;
  };
  // Refused inputs are empty text, a unit with no number, a trailing dot, an unknown unit and a
  // size too big for 32 bits.
  for (const Case& c : {Case{"1.25G", 1280u}, Case{"500M", 500u}, Case{"2", 2048u}, Case{"1.5", 1536u},
                        Case{"", std::nullopt}, Case{"G", std::nullopt}, Case{"1.G", std::nullopt},
                        Case{"5X", std::nullopt}, Case{"99999999999G", std::nullopt}}) {
    EXPECT_EQ(vantor::CConfigFile::ParseSizeMb(c.text), c.mb) << c.text;
  }
}

TEST(ConfigFile, ServerNamesAreSafeAsKeysAndPaths) {
  struct Case {
    std::string in;
    std::string out;
  };
  // ".", ".." and empty names become "_". Each separator or control character becomes one "_", and
  // non-ASCII text passes unchanged.
  for (const Case& c : {Case{"192.168.1.9", "192.168.1.9"}, Case{"..", "_"}, Case{".", "_"}, Case{"", "_"},
                        Case{"a/b\\c:d=e[f]g", "a_b_c_d_e_f_g"}, Case{std::string("x\ny\x01"), "x_y_"},
                        Case{"录像机", "录像机"}}) {
    EXPECT_EQ(vantor::SanitiseServerName(c.in), c.out) << c.in;
  }
}

TEST(Globals, PageLocationIsCutAt259Bytes) {
  // 300 UTF-16 'a's are stored as 259 bytes in g_PageLocation, and PageLocation returns the text
  // as stored.
  vantor::SetPageLocation(std::u16string(300, u'a'));
  EXPECT_EQ(std::strlen(vantor::g_PageLocation), 259u);
  vantor::SetPageLocation(u"http://127.0.0.1:8080/");
  EXPECT_EQ(vantor::PageLocation(), "http://127.0.0.1:8080/");
}

}  // namespace
