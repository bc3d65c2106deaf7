// The stream library against the simulated recorder over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "platform/streamsdk/dvr_server.h"
#include "platform/streamsdk/file_stream.h"
#include "platform/streamsdk/stream_sdk.h"
#include "testing/harness/child_process.h"
#include "testing/harness/unanswered_port.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The day key that Options files its list record and day mask under, and that each list or day
// request names.
constexpr const char* kDay = "20261212";

// Wraps a loopback server from the factory, with the factory's OnDelete as deleter, so each test's
// server is released through the library when the pointer goes.
std::unique_ptr<CDVRServerInterface, void (*)(void*)> MakeServer(int port) {
  return {CRvStreamSDKFactory::OnCreateRvDVRServer("127.0.0.1", port), CRvStreamSDKFactory::OnDelete};
}

// Builds a request as the tests send it: a 6-byte head with the command in byte 0 and the whole
// length in byte 4, then the day text. For command 200 and the 8-character kDay that is 14 bytes,
// with m[4] = 14. Byte 5, the length's high byte, stays zero.
Bytes Request(std::uint8_t command, const std::string& day) {
  Bytes m(6 + day.size(), 0);
  m[0] = command;
  m[4] = static_cast<std::uint8_t>(m.size());
  std::memcpy(m.data() + 6, day.data(), day.size());
  return m;
}

// Shared recorder options: password "pw", one list record on kDay, and the day mask 0x800 that the
// 203 replies below carry back.
sim::SimRecorderOptions Options(std::uint16_t device_type = 0) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.device_type = device_type;
  o.lists[kDay][0] = sim::SimListRecord(8, 0, 0, 60, device_type == 210);
  o.day_masks[kDay] = 0x800;
  return o;
}

TEST(DvrServerTest, ConnectAndLoginCodes) {
  // The password is judged only at Login: each case gets a fresh server, and Connect is expected
  // to give 10000 either way.
  sim::SimRecorder recorder(Options(210));
  ASSERT_TRUE(recorder.listening());
  struct Case {
    const char* password;
    int login;
  } cases[] = {{"pw", 10000}, {"wrong", 10202}};
  for (const auto& c : cases) {
    auto server = MakeServer(recorder.port());
    ASSERT_EQ(server->Connect("admin", c.password), 10000);
    EXPECT_EQ(server->Login(), c.login) << c.password;
    // Device details are read only after a login that gave 10000. The fourth channel must be
    // present and the fifth absent.
    if (c.login == 10000) {
      EXPECT_EQ(server->GetDeviceType(), 210);
      _DVR_INFO info;
      EXPECT_EQ(server->GetDeviceInfo(&info), 10000);
      EXPECT_EQ(info.byChannelCount, 4);
      EXPECT_EQ(info.channels[3].byPresent, 1);
      EXPECT_EQ(info.channels[4].byPresent, 0);
      EXPECT_STREQ(info.channels[1].szName, "Camera 2");
    }
    server->Disconnect();
  }
  // A port one above the recorder's. Connect there is expected to give 10102, and the Login after
  // it 10100.
  auto nobody = MakeServer(recorder.port() + 1);
  EXPECT_EQ(nobody->Connect("admin", "pw"), 10102);
  EXPECT_EQ(nobody->Login(), 10100);
}

// A login or a list request that the recorder never answers ends at once when the link is
// cancelled from another thread, with its failure; and no connect starts after.
TEST(DvrServerTest, CancelEndsALoginOrAListRequestTheRecorderNeverAnswers) {
  struct Case {
    const char* what;
    bool login_hangs;
  } cases[] = {{"login unanswered", true}, {"list request unanswered", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRecorderOptions o = Options();
    // Either the login hangs, or the login is answered and the list request after it is never
    // answered.
    o.unanswered_login = c.login_hangs;
    o.list_fault = sim::SimListFault::kUnanswered;
    sim::SimRecorder recorder(o);
    auto server = MakeServer(recorder.port());
    ASSERT_EQ(server->Connect("admin", "pw"), 10000);
    std::atomic<int> outcome{0};
    // The blocking thread. outcome stays 0 if the answered login does not give 10000, which fails
    // the check below.
    std::thread waiting([&] {
      if (c.login_hangs) {
        outcome = server->Login();
        return;
      }
      if (server->Login() != 10000) return;
      // Receiving is paused so the list reply would go to Recv rather than to a message sink.
      server->PauseRecv(1);
      const Bytes get = Request(200, kDay);
      server->Send(get.data(), static_cast<unsigned short>(get.size()));
      std::uint8_t head[6];
      outcome = server->Recv(head, 6);
    });
    // The login, and the list request when the login is answered.
    ASSERT_TRUE(recorder.WaitRequests(c.login_hangs ? 1 : 2, 10s));
    // Timed from just before Cancel, so the bound covers both the cancel and the blocked thread's
    // return.
    const auto cancelled = std::chrono::steady_clock::now();
    server->Cancel();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2000ms * SUITE_TIME_SCALE);
    // A hung login ends with 10104, and a cancelled Recv returns -1.
    EXPECT_EQ(outcome.load(), c.login_hangs ? 10104 : -1);
    // A cancelled server stays cancelled: a new Connect on it must not give 10000.
    EXPECT_NE(server->Connect("admin", "pw"), 10000);
  }
}

// A recorder whose accept queue is full never completes a connect: a cancel from another
// thread while it waits ends the connect at once with its failure.
TEST(DvrServerTest, CancelEndsAConnectThatNeverCompletes) {
  // A listening port that never accepts, so a connect to it stays pending until cancelled.
  const testing_support::UnansweredTcpPort recorder;
  ASSERT_TRUE(recorder.valid());
  const std::uint16_t port = recorder.port();
  auto server = MakeServer(port);
  std::atomic<int> outcome{0};
  std::thread connecting([&] { outcome = server->Connect("admin", "pw"); });
  // A cancel before the connect is pending would test nothing. So the test waits up to 5 s for the
  // connect to show as pending on that port.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ConnectPendingTo(port); }, 5s))
      << "the connect did not wait";
  server->Cancel();
  // Timed after Cancel, so only the thread's wake-up and return count against the bound.
  const auto cancelled = std::chrono::steady_clock::now();
  connecting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2000ms * SUITE_TIME_SCALE);
  // 10102 is the same code Connect gave above on the port where no recorder answered.
  EXPECT_EQ(outcome.load(), 10102);
}

TEST(DvrServerTest, RecvReturnsHeadPayloadAndBlockOfAnArchiveReply) {
  sim::SimRecorder recorder(Options());
  auto server = MakeServer(recorder.port());
  ASSERT_EQ(server->Connect("admin", "pw"), 10000);
  ASSERT_EQ(server->Login(), 10000);
  // With receiving paused, the replies stay for Recv instead of going to a message sink.
  server->PauseRecv(1);
  const Bytes get = Request(200, kDay);
  // Send reports the bytes it sent: the 6-byte head plus the 8 characters of kDay.
  ASSERT_EQ(server->Send(get.data(), static_cast<unsigned short>(get.size())), 6 + 8);
  std::uint8_t head[6];
  // A 6-byte read at a message boundary gets only the head of the 201 reply.
  ASSERT_EQ(server->Recv(head, 6), 6);
  EXPECT_EQ(head[0], 201);
  EXPECT_EQ(head[2], 6);  // .7z
  // The little-endian length in head bytes 4 and 5 includes the head itself, so the size text that
  // follows is 6 bytes shorter.
  const int text_length = (head[4] | head[5] << 8) - 6;
  char text[32] = {};
  ASSERT_EQ(server->Recv(text, text_length), text_length);
  // The size text gives the length of the archive block that follows the message.
  const long size = std::atol(text);
  ASSERT_GT(size, 0);
  Bytes archive;
  std::uint8_t piece[100];
  // The block is read in 100-byte pieces up to its announced size. Each Recv must return more than
  // 0, so a stalled or failed read fails the test rather than looping.
  while (static_cast<long>(archive.size()) < size) {
    const int n = server->Recv(piece, sizeof piece);
    ASSERT_GT(n, 0);
    archive.insert(archive.end(), piece, piece + n);
  }
  EXPECT_EQ(static_cast<long>(archive.size()), size);
  // The block must begin with the 7z signature bytes.
  EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 2), (Bytes{'7', 'z'}));

  // A read longer than a head at a boundary takes the whole next message.
  const Bytes days = Request(202, kDay);
  server->Send(days.data(), static_cast<unsigned short>(days.size()));
  std::uint8_t reply[128];
  // The reply is ten bytes: the 6-byte head and a 4-byte payload. Its first two payload bytes,
  // little-endian, are the day mask 0x800 from Options.
  ASSERT_EQ(server->Recv(reply, sizeof reply), 10);
  EXPECT_EQ(reply[0], 203);
  EXPECT_EQ(reply[6] | reply[7] << 8, 0x800);
  // Unpausing hands later pushed messages back to the sink.
  server->PauseRecv(0);
  server->Disconnect();
}

// Records what reaches it; reads a 201's block from inside the callback as a session does.
class Sink : public CStreamMessageSink {
 public:
  // Keeps the server so the callback can read a 201's block through Recv on it.
  explicit Sink(CDVRServerInterface* server) : server_(server) {}
  // Byte 0 of message is its command. For a 201, the block is read in 4096-byte pieces until a
  // read returns 0 or less or comes back short, and the byte count is recorded.
  void OnRecvMessage(const char* message) override {
    const auto* m = reinterpret_cast<const std::uint8_t*>(message);
    long block = 0;
    if (m[0] == 201) {
      std::uint8_t piece[4096];
      for (;;) {
        const int n = server_->Recv(piece, sizeof piece);
        if (n <= 0) break;
        block += n;
        if (n < static_cast<int>(sizeof piece)) break;
      }
    }
    // Seen copies the vector under the same mutex, so the test never reads it while a callback is
    // appending.
    std::lock_guard lock(mutex_);
    seen_.push_back({m[0], block});
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<std::pair<int, long>> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  CDVRServerInterface* server_;
  std::mutex mutex_;
  std::vector<std::pair<int, long>> seen_;
};

// Polls 500 times at 10 ms intervals, about 5 s, then checks once more so a condition met at the
// very end still counts.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// While an exchange reads slowly, the link's reader holds at most its limit for it (here one
// reply) and reads on as the exchange takes what it holds.
TEST(DvrServerTest, TheReaderHoldsNoMoreThanItsLimitForRecv) {
  sim::SimRecorder recorder(Options());
  // The concrete server is used because its QueuedBytes shows how much the reader holds.
  platform::streamsdk::CDVRServer server("127.0.0.1", recorder.port(), 1);
  ASSERT_EQ(server.Connect("admin", "pw"), 10000);
  ASSERT_EQ(server.Login(), 10000);
  server.PauseRecv(1);
  const Bytes get = Request(200, kDay);
  // Three list requests go out before anything is read, so three replies compete for the reader.
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(server.Send(get.data(), static_cast<unsigned short>(get.size())), 0);
  }
  // Four requests in all: the login and the three list requests.
  ASSERT_TRUE(recorder.WaitRequests(4, 10s));
  ASSERT_TRUE(WaitFor([&] { return server.QueuedBytes() > 0; }));
  std::this_thread::sleep_for(500ms);  // the other replies have reached the reader by now
  // Sampled after the wait, when more replies would already show up if the reader had taken them.
  const std::size_t held = server.QueuedBytes();
  std::uint8_t head[6];
  ASSERT_EQ(server.Recv(head, 6), 6);
  const int text_length = (head[4] | head[5] << 8) - 6;
  char text[32] = {};
  ASSERT_EQ(server.Recv(text, text_length), text_length);
  const std::size_t block = static_cast<std::size_t>(std::atol(text));
  // The held bytes must equal exactly one reply: its head, size text and block.
  EXPECT_EQ(held, 6 + text_length + block) << "one reply, not three";
  std::vector<std::uint8_t> piece(block);
  std::size_t got = 0;
  // The block is read through in as many Recv calls as it takes, each of which must return more
  // than 0.
  while (got < block) {
    const int n = server.Recv(piece.data() + got, static_cast<int>(block - got));
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  // The next reply comes in once the first has been taken.
  EXPECT_TRUE(WaitFor([&] { return server.QueuedBytes() > 0; }));
  // The second reply's head shows that the reader went on after the first reply was taken.
  ASSERT_EQ(server.Recv(head, 6), 6);
  EXPECT_EQ(head[0], 201);
  server.PauseRecv(0);
  server.Disconnect();
}

TEST(DvrServerTest, PushedMessagesGoToTheSinkOnlyWhileNotPaused) {
  sim::SimRecorder recorder(Options());
  auto server = MakeServer(recorder.port());
  // The sink reads 201 blocks through this same server.
  Sink sink(server.get());
  server->SetMessageSink(&sink);
  ASSERT_EQ(server->Connect("admin", "pw"), 10000);
  ASSERT_EQ(server->Login(), 10000);
  server->SetRecvTimeout(500ms);
  // Waits until the login has reached the recorder before anything is pushed.
  ASSERT_TRUE(recorder.WaitRequests(1, 5s));

  // While receiving is paused, a pushed day mask is read by Recv and never reaches the sink.
  server->PauseRecv(1);
  ASSERT_TRUE(recorder.PushDayMask(0x3));
  std::uint8_t reply[128];
  ASSERT_EQ(server->Recv(reply, sizeof reply), 10);
  EXPECT_EQ(reply[0], 203);
  server->PauseRecv(0);
  EXPECT_TRUE(sink.Seen().empty());

  // After unpausing, both pushes reach the sink in the order they were sent.
  ASSERT_TRUE(recorder.PushFileList(kDay));
  ASSERT_TRUE(recorder.PushDayMask(0x5));
  ASSERT_TRUE(WaitFor([&] { return sink.Seen().size() == 2; }));
  const auto seen = sink.Seen();
  EXPECT_EQ(seen[0].first, 201);
  EXPECT_GT(seen[0].second, 30);  // the archive's bytes, read inside the callback
  EXPECT_EQ(seen[1].first, 203);
  server->Disconnect();
}

// Options plus one recording file, stored at the path SimDvfPath builds for kDay.
sim::SimRecorderOptions FileOptions() {
  sim::SimRecorderOptions o = Options();
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 0)] = sim::SimClipRecording(kDay, 8, 0, 0, 60, 0, 10);
  return o;
}

// The file of FileOptions sends three frames, then nothing until the client goes.
sim::SimRecorderOptions StallingFileOptions() {
  sim::SimRecorderOptions o = FileOptions();
  o.mode = sim::SimFileMode::kStall;
  o.mode_frames = 3;
  return o;
}

// Opens a file stream on the recorder's port plus 2 and passes Open's code back through code. The
// start offset is set before Open; the recorder later records it as offset_ms. The deleter is the
// factory's OnDelete.
std::unique_ptr<CStreamInterface, void (*)(void*)> OpenFile(const sim::SimRecorder& recorder,
                                                            const std::string& path,
                                                            int offset, int* code) {
  std::unique_ptr<CStreamInterface, void (*)(void*)> s(
      CRvStreamSDKFactory::OnCreateRvFileStream("127.0.0.1", recorder.port() + 2, 0, path.c_str()),
      CRvStreamSDKFactory::OnDelete);
  s->SetStartOffset(offset);
  *code = s->Open();
  return s;
}

TEST(FileStreamTest, ReadsEveryFrameOfAFileThenEnds) {
  sim::SimRecorder recorder(FileOptions());
  int code = 0;
  auto s = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 0, &code);
  ASSERT_EQ(code, 10000);
  EXPECT_EQ(s->GetWidth(), 176);
  EXPECT_EQ(s->GetHeight(), 144);
  EXPECT_EQ(s->GetAudioType(), 63);
  EXPECT_EQ(s->Start(), 10000);
  int video = 0, audio = 0;
  // Frames are taken for as long as IsFrameReady gives 10000, and each GetFrame is paired with a
  // ReleaseFrame.
  while (s->IsFrameReady() == 10000) {
    unsigned char head[20];
    unsigned char* data = nullptr;
    ASSERT_EQ(s->GetFrame(head, &data), 10000);
    ((head[0] & 0x0F) == 0 ? video : audio)++;
    s->ReleaseFrame();
  }
  // 60 video and 6 audio frames make 66 in all, the count the end-of-file test expects for the
  // whole file.
  EXPECT_EQ(video, 60);
  EXPECT_EQ(audio, 6);
  // Reading the whole file took a single request to the recorder.
  const auto requests = recorder.FileRequests();
  ASSERT_EQ(requests.size(), 1u);
  // Channel 0 is camera 1, the number of the path's "camera 01" folder.
  EXPECT_EQ(requests[0].channel, 1);
  EXPECT_EQ(requests[0].offset_ms, 0);
}

TEST(FileStreamTest, UnknownFileIsNoSuchFileAndTheOffsetTravels) {
  sim::SimRecorder recorder(FileOptions());
  int code = 0;
  // A path the recorder has no file for.
  auto missing = OpenFile(recorder, "C:\\DVRfiles\\nothing.dvf", 0, &code);
  EXPECT_EQ(code, 10104);
  // The same file again, this time from 1500 ms.
  auto later = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 1500, &code);
  ASSERT_EQ(code, 10000);
  ASSERT_EQ(later->IsFrameReady(), 10000);
  unsigned char head[20];
  unsigned char* data = nullptr;
  later->GetFrame(head, &data);
  EXPECT_EQ(head[0], 0x10);  // a key frame
  // The frame's time stamp, little-endian in head bytes 2 to 5.
  const std::uint32_t stamp = head[2] | head[3] << 8 | head[4] << 16 | head[5] << 24;
  EXPECT_EQ(stamp, 100'000u + 1000u);  // the key frame before 1.5 s
  EXPECT_EQ(recorder.FileRequests().back().offset_ms, 1500);
}

TEST(FileStreamTest, StopWakesAReaderOfAStalledFileAndAHalfFrameIsNoFrame) {
  sim::SimRecorder recorder(StallingFileOptions());
  int code = 0;
  auto s = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 0, &code);
  ASSERT_EQ(code, 10000);
  std::atomic<int> frames{0};
  // After the third frame the reader blocks in IsFrameReady, because the stalled file sends
  // nothing more.
  std::thread reader([&] {
    while (s->IsFrameReady() == 10000) {
      s->ReleaseFrame();
      frames++;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return frames.load() == 3; }));
  // Stop from this thread must end the blocked IsFrameReady with a code other than 10000, so the
  // reader's loop ends and join returns.
  s->Stop();
  reader.join();
  EXPECT_EQ(frames.load(), 3);

  // Next the recorder closes inside the third frame: two whole frames are counted and the partial
  // one is not.
  recorder.SetMode(sim::SimFileMode::kCloseMidFrame, 2);
  auto cut = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 0, &code);
  ASSERT_EQ(code, 10000);
  int whole = 0;
  while (cut->IsFrameReady() == 10000) {
    cut->ReleaseFrame();
    ++whole;
  }
  EXPECT_EQ(whole, 2);
}

// The recorder closing the stream after a whole frame is the end of the file (10205); a reset,
// or a close inside a frame, breaks the file off (10104), whatever came before it.
TEST(FileStreamTest, TheEndOfAFileIsToldFromAStreamThatBrokeOff) {
  const struct {
    const char* what;
    sim::SimFileMode mode;
    int frames;
    int code;
  } cases[] = {
      {"the whole file, then a close", sim::SimFileMode::kNormal, 0, 10205},
      {"a close after 20 frames", sim::SimFileMode::kCloseAfter, 20, 10205},
      {"a reset after 20 frames", sim::SimFileMode::kResetAfter, 20, 10104},
      {"a close inside frame 21", sim::SimFileMode::kCloseMidFrame, 20, 10104},
  };
  // One recorder serves every case, and SetMode changes how it sends the next file.
  sim::SimRecorder recorder(FileOptions());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.SetMode(c.mode, c.frames);
    int code = 0;
    auto s = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 0, &code);
    ASSERT_EQ(code, 10000);
    int whole = 0;
    int ended = 0;
    // ended keeps the first code other than 10000, which is the one the case expects.
    while ((ended = s->IsFrameReady()) == 10000) {
      s->ReleaseFrame();
      ++whole;
    }
    EXPECT_EQ(ended, c.code);
    // A frames value of 0 means the whole file, 66 frames.
    EXPECT_EQ(whole, c.frames == 0 ? 66 : c.frames);
  }
}

// A recorder that stops sending without closing (a dead network) ends the stream after 10 s
// of silence, told apart from a close.
TEST(FileStreamTest, ASilentRecorderEndsTheStreamAfterTenSeconds) {
  sim::SimRecorder recorder(StallingFileOptions());
  int code = 0;
  auto s = OpenFile(recorder, sim::SimDvfPath('C', kDay, 0, 8, 0, 0), 0, &code);
  ASSERT_EQ(code, 10000);
  int frames = 0;
  // Takes the three frames the stalled file sends, then times the wait for a fourth.
  while (frames < 3 && s->IsFrameReady() == 10000) {
    s->ReleaseFrame();
    ++frames;
  }
  ASSERT_EQ(frames, 3);
  const auto silent_from = std::chrono::steady_clock::now();
  // After the silence the stream ends with 10507, not the 10205 that a close gives.
  EXPECT_EQ(s->IsFrameReady(), 10507);
  const auto waited = std::chrono::steady_clock::now() - silent_from;
  EXPECT_GE(waited, 9900ms);
  EXPECT_LT(waited, 30s);
}

// The frame rate of a description sizes headers and key-frame intervals: only 1 to 60 is taken.
TEST(FileStreamTest, FrameRatesOutsideOneToSixtyAreTwentyFive) {
  struct Case {
    std::int32_t described;
    int rate;
  } cases[] = {{25, 25}, {30, 30}, {1, 1}, {60, 60}, {0, 25}, {-5, 25}, {61, 25}, {100000, 25}};
  sim::SimRecorderOptions o = FileOptions();
  const std::string path = sim::SimDvfPath('C', kDay, 0, 8, 0, 0);
  for (const Case& c : cases) {
    // Only the file's described rate changes between cases, and a new recorder is built for each
    // case.
    o.files[path].frame_rate = c.described;
    sim::SimRecorder recorder(o);
    int code = 0;
    auto s = OpenFile(recorder, path, 0, &code);
    ASSERT_EQ(code, 10000);
    // The out-of-range rates 0, -5, 61 and 100000 all come back as 25.
    EXPECT_EQ(s->GetFrameRate(), c.rate) << c.described;
  }
}

TEST(FileStreamTest, RequestCarriesAtMost64PathBytes) {
  // An 80-byte path, 16 bytes over the limit.
  const std::string path(80, 'x');
  // BuildRequest is static, so its bytes are checked without a recorder.
  const auto r = platform::streamsdk::CFileStream::BuildRequest(5, 2000, path);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r[2], 5);
  EXPECT_EQ(r[4], 8);
  // The second argument, 2000, sits little-endian in bytes 8 and 9.
  EXPECT_EQ(r[8] | r[9] << 8, 2000);
  // The path starts at byte 12 and is cut to its first 64 bytes, so the request is 76 bytes long.
  EXPECT_EQ(std::string(r.begin() + 12, r.end()), std::string(64, 'x'));
}

TEST(SizeTextTest, OnlyDigitsWithinTheCap) {
  using platform::streamsdk::ParseSizeText;
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"123", 123}, {"0", -1}, {"", -1}, {"12a", -1}, {"-5", -1}, {"99999999999", -1},
               {"1001", -1}};
  for (const auto& c : cases) {
    // Every case uses a cap of 1000. "123" passes, while "0", empty text, a letter, a sign, an
    // 11-digit number and 1001 above the cap all give -1.
    EXPECT_EQ(ParseSizeText(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text), 1000),
              c.value)
        << c.text;
  }
}

}  // namespace
