/*
 * Tests recording search from end to end. Plain helpers are checked first: date-range checks and
 * day lists, texts for times, camera entries and recording names, and the parsing of recorder list
 * replies into bounded paths. A temporary folder tree filled by the real file writer then drives
 * the local search over several drives. Last, CRecorderSearch runs over TCP against both a
 * simulated recorder and a raw loopback socket whose byte timing the test controls. Search results
 * reach the test through the Outcomes collector, which waits on a condition variable for the
 * worker thread.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "browsercontrol/record_folders.h"
#include "browsercontrol/recording_search.h"
#include "engine/record/dvf_writer.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

using namespace std::chrono_literals;
using vantor::SearchResult;
using vantor::SearchTime;

// Builds a SearchTime field by field with no validation, so impossible dates such as February 30
// reach the code under test unchanged, which the refusal cases rely on.
SearchTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SearchTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  return t;
}

// Every calendar day from the start day through the end day is listed inclusively, whatever the
// time of day, across month ends, leap days and year ends. For example, 2013-01-30 08:00 to
// 2013-02-02 07:00 gives four day folders.
TEST(SearchRange, DaysRunFromTheStartDayToTheEndDay) {
  struct Case {
    SearchTime start;
    SearchTime end;
    std::vector<std::string> days;
  } cases[] = {
      {At(2013, 1, 30, 8), At(2013, 2, 2, 7), {"20130130", "20130131", "20130201", "20130202"}},
      {At(2012, 2, 29, 1), At(2012, 2, 29, 23), {"20120229"}},
      {At(2013, 2, 27), At(2013, 3, 1), {"20130227", "20130228", "20130301"}},
      {At(2012, 2, 28), At(2012, 3, 1), {"20120228", "20120229", "20120301"}},
      {At(2012, 12, 30, 12), At(2013, 1, 2, 12), {"20121230", "20121231", "20130101", "20130102"}},
      // Six days less a second from late on the first day reach a seventh day folder.
      {At(2013, 1, 1, 23), At(2013, 1, 7, 22, 59, 59),
       {"20130101", "20130102", "20130103", "20130104", "20130105", "20130106", "20130107"}},
      // Ranges the checks refuse give no days, so no loop runs past a week.
      {At(2013, 1, 1), At(2013, 1, 7, 0, 0, 1), {}},
      {At(2013, 1, 2), At(2013, 1, 1), {}},
      {At(2013, 2, 30), At(2013, 3, 1), {}},
  };
  // The formatted start time tags each failure with its case.
  for (const Case& c : cases) {
    EXPECT_EQ(vantor::SearchDays(c.start, c.end), c.days) << vantor::FormatSearchTime(c.start);
  }
}

// CheckSearchRange returns 0 when it accepts and a refusal code otherwise. Exactly six days and a
// zero-length range pass, while one second over six days is too long.
TEST(SearchRange, ChecksRefuseWithTheirTexts) {
  const SearchTime now = At(2013, 1, 15, 12);
  struct Case {
    SearchTime start;
    SearchTime end;
    unsigned refusal;
  } cases[] = {
      {At(2013, 1, 8, 12), At(2013, 1, 14, 12), 0},  // exactly six days
      {At(2013, 1, 8, 12), At(2013, 1, 14, 12, 0, 1), vantor::kSearchSpanTooLong},
      {At(2012, 1, 1), At(2013, 1, 1), vantor::kSearchSpanTooLong},
      {At(2013, 1, 15, 12, 0, 1), At(2013, 1, 15, 12, 0, 2), vantor::kSearchStartAfterNow},
      {At(2013, 1, 15, 11), At(2013, 1, 16), vantor::kSearchEndAfterNow},
      {At(2013, 1, 10), At(2013, 1, 9), vantor::kSearchEndBeforeStart},
      {At(2013, 1, 15, 12), At(2013, 1, 15, 12), 0},
      {At(2013, 2, 29), At(2013, 3, 1), vantor::kSearchEndBeforeStart},  // no such day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantor::CheckSearchRange(c.start, c.end, now), c.refusal)
        << vantor::FormatSearchTime(c.start) << " .. " << vantor::FormatSearchTime(c.end);
  }
  // Pins the numeric value of the span refusal, so renumbering that constant fails here.
  EXPECT_EQ(vantor::kSearchSpanTooLong, 153u);
}

// Camera entries must be "Cam " plus exactly two digits, no more than the limit, which is
// inclusive: "Cam 64" passes with limit 64. Extra digits, signs, letters, path text and
// overflowing numbers all give no number.
TEST(SearchTexts, TimesCameraEntriesAndNames) {
  EXPECT_EQ(vantor::FormatSearchTime(At(2013, 1, 15, 8, 31, 37)), "2013-01-15 08:31:37");
  EXPECT_EQ(vantor::CameraEntryText(3), "Cam 03");
  struct Case {
    const char* entry;
    int limit;
    std::optional<int> number;
  } cases[] = {
      {"Cam 03", 99, 3},     {"Cam 00", 99, 0},     {"Cam 64", 64, 64},      {"Cam 65", 64, std::nullopt},
      {"Cam 100", 99, std::nullopt}, {"Cam", 99, std::nullopt}, {"Cam ", 99, std::nullopt},
      {"Cam -1", 99, std::nullopt},  {"Cam 3a", 99, std::nullopt}, {"Cam 0003", 99, std::nullopt},
      {"Cam 99999999999", 99, std::nullopt}, {"Cam ../03", 99, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vantor::CameraNumberOf(c.entry, c.limit), c.number) << c.entry;
  // The name time comes from the leading digits in either naming form. Month 13, minute 61 or a
  // name too short give nothing.
  EXPECT_EQ(vantor::RecordingNameTime("20130115-083137-03.dvf"), At(2013, 1, 15, 8, 31, 37));
  EXPECT_EQ(vantor::RecordingNameTime("20130115_083137.264"), At(2013, 1, 15, 8, 31, 37));
  EXPECT_FALSE(vantor::RecordingNameTime("20131315-083137-03.dvf"));
  EXPECT_FALSE(vantor::RecordingNameTime("20130115-086137-03.dvf"));
  EXPECT_FALSE(vantor::RecordingNameTime("2013011"));
}

// Builds a reply frame: a six-byte header starting 2,0,1,0, whose bytes 4 and 5 hold the whole
// frame length little-endian, header included, then each text with a NUL after it. One text "ab"
// gives 6+3=9 bytes, so r[4]=9 and r[5]=0.
std::vector<std::uint8_t> Reply(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> r = {2, 0, 1, 0, 0, 0};
  for (const std::string& t : texts) {
    r.insert(r.end(), t.begin(), t.end());
    r.push_back(0);
  }
  r[4] = static_cast<std::uint8_t>(r.size() & 0xFF);
  r[5] = static_cast<std::uint8_t>(r.size() >> 8);
  return r;
}

// Each text's first character is the drive letter and the rest is the file name. Only the two
// well-formed names for this day and camera become paths under the drive's DVRfiles\day\camera NN
// folder; the other five texts are dropped.
TEST(RecorderReply, FilesAreReadWithinTheReplyAndBoundedBeforeTheyBecomePaths) {
  const auto reply = Reply({"C20130115-083137-02.dvf", "short-twenty-chars!!",
                            "D20130115-090000-02.dvf", "E20130115-0900\\..\\x-02.dvf",
                            "120130115-090000-02.dvf", "C20130115-090000-02-and-a-name-far-too-long.dvf",
                            "Cnot-a-recording-name-at-all"});
  const auto files = vantor::RecorderFilesOf(reply, "20130115", 2);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "20130115-083137-02.dvf");
  EXPECT_EQ(files[0].path, "C:\\DVRfiles\\20130115\\camera 02\\20130115-083137-02.dvf");
  EXPECT_EQ(files[0].drive, 'C');
  EXPECT_EQ(files[0].time, At(2013, 1, 15, 8, 31, 37));
  EXPECT_EQ(files[0].kind, SearchResult::Kind::kRecorder);
  EXPECT_EQ(files[1].path, "D:\\DVRfiles\\20130115\\camera 02\\20130115-090000-02.dvf");

  // A reply cut inside a text, or a camera out of range, gives nothing past what is there.
  auto cut = reply;
  // The header still claims the full length, but the 12 bytes kept end inside the first text with
  // no NUL, and they yield no file.
  cut.resize(6 + 12);
  EXPECT_TRUE(vantor::RecorderFilesOf(cut, "20130115", 2).empty());
  // Cameras 0 and 65 yield nothing even though the reply itself is well formed.
  EXPECT_TRUE(vantor::RecorderFilesOf(reply, "20130115", 0).empty());
  EXPECT_TRUE(vantor::RecorderFilesOf(reply, "20130115", 65).empty());
}

class LocalSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vantor-search-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer in place, giving each test its own fresh root.
    root_ = ::mkdtemp(name);
  }
  // Removes the whole tree, including the symlink and folder the tests add.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A recording as the control's writer makes it, begun at that time.
  std::string Record(const std::string& drive, const std::string& server, int camera, const char* kind,
                     SearchTime t, const std::string& tree = vantor::kRecordRootName) {
    // Drives are plain folders under root_; an empty tree puts recordings directly in the drive
    // folder instead of the record tree.
    const std::string folder = (root_ / drive / tree).string();
    // The clock lambda returns t, so the file name the writer picks carries that start time.
    CDvfFileWriter writer(0, camera, server, folder, [t] {
      return engine::protocol::DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
    });
    writer.SetKindFolder(kind);
    EXPECT_TRUE(writer.Create());
    // The path is read before Close while the writer still holds it.
    const std::string path = writer.path();
    writer.Close();
    return path;
  }
  std::string Drive(const std::string& drive) const { return (root_ / drive).string(); }

  std::filesystem::path root_;
};

// Results run in drive-list order, then by day, then by kind folder (live before remote here),
// then by name. So d4 on drive c, Feb 1, comes before d5 on drive d, Jan 31. The empty drive
// string and the missing drive e are passed over.
TEST_F(LocalSearchTest, ResultsComeByDriveDayKindAndName) {
  using vantor::kLiveKindFolder;
  using vantor::kRemoteKindFolder;
  const std::string d1 = Record("c", "dvr1", 3, kRemoteKindFolder, At(2013, 1, 30, 9, 0, 0));
  const std::string d2 = Record("c", "dvr1", 3, kLiveKindFolder, At(2013, 1, 30, 10, 0, 0));
  const std::string d3 = Record("c", "dvr1", 3, kLiveKindFolder, At(2013, 1, 30, 8, 0, 0));
  const std::string d4 = Record("c", "dvr1", 3, kLiveKindFolder, At(2013, 2, 1, 7, 0, 0));
  const std::string d5 = Record("d", "dvr1", 3, kLiveKindFolder, At(2013, 1, 31, 7, 0, 0));
  // Same second: the writer's collision name is a recording too.
  const std::string d6 = Record("c", "dvr1", 3, kLiveKindFolder, At(2013, 1, 30, 8, 0, 0));
  // Not asked for: another camera, another server, a day outside the range.
  Record("c", "dvr1", 4, kLiveKindFolder, At(2013, 1, 30, 8, 0, 0));
  Record("c", "dvr2", 3, kLiveKindFolder, At(2013, 1, 30, 8, 0, 0));
  Record("c", "dvr1", 3, kLiveKindFolder, At(2013, 2, 2, 8, 0, 0));
  // Not recordings: another file, a link to a recording, a folder named like one.
  const std::filesystem::path live = std::filesystem::path(d3).parent_path();
  std::ofstream(live / "notes.txt") << "x";
  // Neither a link to a real recording nor a folder with a recording's name is returned, so only
  // real files count.
  std::filesystem::create_symlink(d4, live / "20130130-120000-03.dvf");
  std::filesystem::create_directory(live / "20130130-130000-03.dvf");

  const auto results = vantor::SearchLocalRecordings({Drive("c"), "", Drive("d"), Drive("e")}, "dvr1", 3,
                                                     {"20130130", "20130131", "20130201"});
  std::vector<std::string> paths;
  for (const SearchResult& r : results) paths.push_back(r.path);
  // d6 got the writer's "_1" collision suffix and sorts after d3 by name.
  EXPECT_EQ(paths, (std::vector<std::string>{d3, d6, d2, d1, d4, d5}));
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].name, "20130130-080000-03.dvf");
  EXPECT_EQ(results[0].time, At(2013, 1, 30, 8, 0, 0));
  EXPECT_EQ(results[1].name, "20130130-080000-03_1.dvf");
  EXPECT_EQ(results[0].kind, SearchResult::Kind::kLocal);
}

TEST_F(LocalSearchTest, AServerNameOrCameraCannotLeadOutOfTheTree) {
  // A recording beside the record tree, where "<root>/DVF Media/../x" would lead.
  Record("c", "x", 3, vantor::kLiveKindFolder, At(2013, 1, 30, 8, 0, 0), "");
  // The recording made just before sits where "../x" would lead, so an empty result shows the name
  // itself is refused, not merely unmatched. The next two lines show the same server inside the
  // tree is found.
  EXPECT_TRUE(vantor::SearchLocalRecordings({Drive("c")}, "../x", 3, {"20130130"}).empty());
  Record("c", "x", 3, vantor::kLiveKindFolder, At(2013, 1, 30, 8, 0, 0));
  EXPECT_EQ(vantor::SearchLocalRecordings({Drive("c")}, "x", 3, {"20130130"}).size(), 1u);
  EXPECT_TRUE(vantor::SearchLocalRecordings({Drive("c")}, "x", 100, {"20130130"}).empty());
  EXPECT_TRUE(vantor::SearchLocalRecordings({Drive("c")}, "x", -1, {"20130130"}).empty());
}

// ---- the recorder search -------------------------------------------------------------------

class Outcomes {
 public:
  // The callback captures this, so Outcomes must outlive the search holding it. Each test declares
  // it before the search for that reason. The callback may run on the search's worker thread, so
  // it appends under the mutex and then wakes any waiter.
  vantor::CRecorderSearch::Done Sink() {
    return [this](vantor::CRecorderSearch::Outcome o) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(o));
      arrived_.notify_all();
    };
  }
  // Returns a copy of the first outcome without removing it, or nullopt if none arrives within the
  // timeout.
  std::optional<vantor::CRecorderSearch::Outcome> Wait(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !outcomes_.empty(); })) return std::nullopt;
    return outcomes_.front();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

 private:
  std::mutex mutex_;  // guards outcomes_
  std::condition_variable arrived_;
  std::vector<vantor::CRecorderSearch::Outcome> outcomes_;
};

TEST(RecorderSearch, AsksDayByDayOnItsOwnConnectionAndKeepsTheDaysInOrder) {
  sim::SimRecorderOptions options;
  options.password = "secret";
  // Camera 2 is the recorder's channel 1.
  for (const auto& [day, hour] : std::vector<std::pair<std::string, int>>{
           {"20130131", 9}, {"20130130", 8}, {"20130130", 12}, {"20130202", 1}}) {
    // The sim keys its file list by full recorder path. The channel-0 file added next and the Feb
    // 2 file outside the days must not be reported.
    options.files[sim::SimDvfPath('C', day, 1, hour, 0, 0)] = sim::SimRecording{};
  }
  options.files[sim::SimDvfPath('C', "20130130", 0, 7, 0, 0)] = sim::SimRecording{};
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(recorder.listening());

  Outcomes outcomes;
  // The constructor starts the search at once. The arguments are address, port, camera and the
  // days to ask for.
  vantor::CRecorderSearch search({"127.0.0.1", recorder.port(), 2, {"20130130", "20130131", "20130201"}},
                                 outcomes.Sink());
  const auto outcome = outcomes.Wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->connected);
  EXPECT_EQ(outcome->error, "");
  std::vector<std::string> paths;
  for (const SearchResult& r : outcome->files) paths.push_back(r.path);
  // Files come back day by day in the asked order, sorted within a day.
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\DVRfiles\\20130130\\camera 02\\20130130-080000-02.dvf",
                                             "C:\\DVRfiles\\20130130\\camera 02\\20130130-120000-02.dvf",
                                             "C:\\DVRfiles\\20130131\\camera 02\\20130131-090000-02.dvf"}));
  std::vector<std::string> asked;
  // Each request carries command 2 and camera 2. Every day is asked, even 20130201, which has no
  // files.
  for (const auto& r : recorder.Requests()) {
    EXPECT_EQ(r.command, 2);
    EXPECT_EQ(r.channel, 2);
    asked.push_back(r.text.substr(0, r.text.find('\0')));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"20130130", "20130131", "20130201"}));
}

TEST(RecorderSearch, ARefusedConnectionIsToldAndNothingIsAsked) {
  // A port that was just free: nobody listens there.
  int port = 0;
  {
    sim::SimRecorderOptions options;
    sim::SimRecorder gone(options);
    port = gone.port();
  }
  Outcomes outcomes;
  vantor::CRecorderSearch search({"127.0.0.1", port, 1, {"20130130"}}, outcomes.Sink());
  const auto outcome = outcomes.Wait();
  ASSERT_TRUE(outcome);
  // A refused connection still produces one outcome, marked not connected and with no files.
  EXPECT_FALSE(outcome->connected);
  EXPECT_TRUE(outcome->files.empty());
}

// A recorder of our own on loopback, to say exactly which bytes arrive when.
class RawRecorder {
 public:
  // Binding loopback port 0 lets the kernel choose a free port, which getsockname then reads back.
  RawRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RawRecorder() {
    if (link_ >= 0) ::close(link_);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Takes the search's connection and reads one query frame of it.
  std::string ReadQuery() {
    // Accepts lazily on the first read and keeps that one connection for every later call.
    if (link_ < 0) link_ = ::accept(fd_, nullptr, nullptr);
    std::uint8_t frame[64];
    // Query frames are a fixed 64 bytes. MSG_WAITALL waits for all of them, and the text starts
    // after the six-byte header and runs to its first NUL.
    if (::recv(link_, frame, sizeof frame, MSG_WAITALL) != 64) return {};
    return std::string(reinterpret_cast<const char*>(frame) + 6);
  }
  // The identity answer the search's session gives by itself.
  std::vector<std::uint8_t> ReadIdentityAnswer() {
    std::vector<std::uint8_t> answer(128);
    if (::recv(link_, answer.data(), answer.size(), MSG_WAITALL) != 128) answer.clear();
    return answer;
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE that kills the test
    // run.
    ASSERT_EQ(::send(link_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_ = -1;
  int link_ = -1;
  int port_ = 0;
};

// The search must split frames by their header lengths, not by receive boundaries. It has to
// answer an identity request that arrives with half a list.
TEST(RecorderSearch, RepliesAreTakenByTheirLengthsNotByReceives) {
  RawRecorder recorder;
  Outcomes outcomes;
  vantor::CRecorderSearch search({"127.0.0.1", recorder.port(), 1, {"20130130", "20130131"}}, outcomes.Sink());
  ASSERT_EQ(recorder.ReadQuery(), "20130130");
  // An identity request and the first half of the list in one write, the rest in another.
  const auto first = Reply({"C20130130-080000-01.dvf", "C20130130-090000-01.dvf"});
  // An identity request whose length of 6 covers only its header, followed by the first 20 bytes
  // of the list reply.
  std::vector<std::uint8_t> bytes = {4, 0, 0, 0, 6, 0};
  bytes.insert(bytes.end(), first.begin(), first.begin() + 20);
  recorder.Send(bytes);
  const auto identity = recorder.ReadIdentityAnswer();
  ASSERT_FALSE(identity.empty());
  // The answer echoes command byte 4.
  EXPECT_EQ(identity[0], 4);
  recorder.Send(std::vector<std::uint8_t>(first.begin() + 20, first.end()));
  // The second day is asked only after the first list completes.
  ASSERT_EQ(recorder.ReadQuery(), "20130131");
  // The second day's list and a goodbye after it arrive in one write.
  bytes = Reply({"D20130131-070000-01.dvf"});
  const std::vector<std::uint8_t> goodbye = {6, 0, 0, 0, 6, 0};
  bytes.insert(bytes.end(), goodbye.begin(), goodbye.end());
  recorder.Send(bytes);
  // The outcome arrives only after the goodbye, holding both days' files in order.
  const auto outcome = outcomes.Wait();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->files.size(), 3u);
  EXPECT_EQ(outcome->files[0].name, "20130130-080000-01.dvf");
  EXPECT_EQ(outcome->files[1].name, "20130130-090000-01.dvf");
  EXPECT_EQ(outcome->files[2].path, "D:\\DVRfiles\\20130131\\camera 01\\20130131-070000-01.dvf");
}

TEST(RecorderSearch, AStopWakesAWorkerWaitingForASilentRecorder) {
  RawRecorder recorder;
  Outcomes outcomes;
  {
    vantor::CRecorderSearch search({"127.0.0.1", recorder.port(), 1, {"20130130"}}, outcomes.Sink());
    // The query has arrived: the worker now waits for its answer, which never comes.
    ASSERT_EQ(recorder.ReadQuery(), "20130130");
    // The worker is blocked waiting on a recorder that never answers. The test ends rather than
    // hangs only if Stop wakes it.
    search.Stop();
  }
  // A stopped search delivers no outcome at all.
  EXPECT_EQ(outcomes.Count(), 0u);
}

}  // namespace
