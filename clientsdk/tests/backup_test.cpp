// Backups of the simulated recorder's recordings into AVI files, read back with libavformat and
// decoded again: the pictures, their key-frame flags, the sound, and how jobs end and stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "clientsdk/backup_avi_writer.h"
#include "clientsdk/backup_h264_encoder.h"
#include "clientsdk/backup_server.h"
#include "clientsdk/backup_stream.h"
#include "clientsdk/rv_client_sdk.h"
#include "engine/decode/video_decoder.h"
#include "engine/protocol/frame_header.h"
#include "engine/protocol/result_codes.h"
#include "platform/shell/process.h"
#include "platform/streamsdk/file_stream.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/wnd.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/alaw_tone.h"
#include "testing/media/avi_read_back.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace clientsdk {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
namespace uitest = platform::ui::test;

constexpr const char* kDay = "20261212";
constexpr int kA = 8 * 3600;       // channel 1: H.264 with A-law, 75 pictures (3 s), 0..74
constexpr int kB = kA + 10;        // channel 1: the same, 100..174
constexpr int kM = 9 * 3600;       // channel 2: MPEG-4 with mu-law, 50 pictures (2 s)
constexpr int kJobId = 3;

// ITU-T G.711's expansions, written out here so the check does not lean on the code it checks.
int AlawToLinear(std::uint8_t code) {
  code ^= 0x55;
  int t = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  t += segment == 0 ? 8 : 0x108;
  if (segment > 1) t <<= segment - 1;
  return (code & 0x80) != 0 ? t : -t;
}
int MulawToLinear(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int t = ((code & 0x0F) << 3) + 0x84;
  t <<= (code & 0x70) >> 4;
  return (code & 0x80) != 0 ? 0x84 - t : t - 0x84;
}
std::vector<std::int16_t> Samples(const Bytes& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

struct Message {
  UINT message;
  WPARAM code;
  LPARAM id;
};

class BackupWindow : public CWnd {
 public:
  BackupWindow() { Create("backup", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr); }
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg != WM_BACKUP_SEGMENT_END && msg != WM_BACKUP_TIME_END) {
      return CWnd::WindowProc(msg, w, l);
    }
    messages.push_back({msg, w, l});
    if (on_message) on_message(messages.back());
    return 0;
  }
  std::vector<Message> messages;
  std::function<void(const Message&)> on_message;
};

Bytes ListOf(std::initializer_list<std::pair<int, int>> segments) {
  Bytes list;
  for (const auto& [start, duration] : segments) {
    const Bytes r = sim::SimListRecord(start / 3600, start / 60 % 60, start % 60, duration, false);
    list.insert(list.end(), r.begin(), r.end());
  }
  return list;
}

sim::SimClipSpec H264Spec(int first) {
  sim::SimClipSpec spec;
  spec.frames = 75;
  spec.first_number = first;
  spec.sound_every = 5;
  return spec;
}

sim::SimClipSpec Mpeg4Spec() {
  sim::SimClipSpec spec;
  spec.frames = 50;
  spec.codec = test_media::VideoCodec::kMpeg4;
  spec.sound_every = 5;
  spec.mu_law = true;
  spec.width = 352;
  spec.height = 288;
  spec.moving_scene = true;
  return spec;
}

sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.lists[kDay][0] = ListOf({{kB, 3}, {kA, 3}});
  o.lists[kDay][1] = ListOf({{kM, 2}});
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 0)] = sim::SimClipRecording(kDay, 8, 0, 0, H264Spec(0));
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 10)] =
      sim::SimClipRecording(kDay, 8, 0, 10, H264Spec(100));
  o.files[sim::SimDvfPath('C', kDay, 1, 9, 0, 0)] = sim::SimClipRecording(kDay, 9, 0, 0, Mpeg4Spec());
  return o;
}

// The pictures of an AVI's H.264 stream as the engine's decoder gives them (YUY2).
std::vector<Bytes> DecodePictures(const std::vector<test_media::AviPacket>& video,
                                  std::uint8_t codec, int width, int height) {
  auto decoder = engine::CreateVideoDecoder(codec);
  std::vector<Bytes> out;
  if (!decoder->InitDecode(width, height)) return out;
  for (const auto& p : video) {
    std::uint8_t* picture = nullptr;
    decoder->DecodeFrame(p.bytes.data(), static_cast<int>(p.bytes.size()), &picture);
    if (picture != nullptr) out.emplace_back(picture, picture + width * height * 2);
  }
  return out;
}

std::vector<int> Numbers(const std::vector<Bytes>& pictures, int width, int height) {
  std::vector<int> out;
  for (const auto& p : pictures) {
    out.push_back(test_media::ReadFrameNumberYuy2(p.data(), width, height).value_or(-1));
  }
  return out;
}

double LumaPsnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i += 2, ++n) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (n == 0) return 0;
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Holds the worker that takes the next frame until let go, and tells when the stream it held
// is gone (its worker has let its run go).
class WorkerHold {
 public:
  void HoldNext() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    held_ = let_go_ = gone_ = false;
  }
  bool WaitHeld() { return WaitFor(held_); }
  void LetGo() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  bool WaitGone() { return WaitFor(gone_); }

  // True when this caller was held.
  bool Pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return false;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return let_go_; });
    return true;
  }
  void Gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
  }

 private:
  bool WaitFor(const bool& flag) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return flag; });
  }

  std::mutex mutex_;  // guards the flags
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool let_go_ = false;
  bool gone_ = false;
};

// The recorder's stream, whose reader may be held as it takes a frame.
class HeldFileStream : public platform::streamsdk::CFileStream {
 public:
  HeldFileStream(std::shared_ptr<WorkerHold> hold, const char* ip, int port, int channel,
                 const char* path)
      : CFileStream(ip, port, channel, path), hold_(std::move(hold)) {}
  ~HeldFileStream() override {
    if (held_) hold_->Gone();
  }
  int GetFrame(unsigned char head[20], unsigned char** data) override {
    if (hold_->Pass()) held_ = true;
    return CFileStream::GetFrame(head, data);
  }

 private:
  const std::shared_ptr<WorkerHold> hold_;
  bool held_ = false;
};

class HeldBackupJob : public CRvFileBackupStream {
 public:
  HeldBackupJob(std::shared_ptr<WorkerHold> hold, _FI_INFO_NEW_* list, HWND window)
      : CRvFileBackupStream(kJobId, list, window), hold_(std::move(hold)) {}

 protected:
  std::shared_ptr<CStreamInterface> CreateFileStream(const char* ip, int port, int channel,
                                                     const char* path) override {
    return std::make_shared<HeldFileStream>(hold_, ip, port, channel, path);
  }

 private:
  const std::shared_ptr<WorkerHold> hold_;
};

class BackupTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    recorder_ = std::make_unique<sim::SimRecorder>(recordings_);
    ASSERT_EQ(session_.Connect("127.0.0.1", recorder_->port(), "admin", "pw"), RV_OK);
    ASSERT_EQ(session_.Login(), RV_OK);
    lists_ = session_.SetDate(kDay);
    ASSERT_NE(lists_, nullptr);
    out_ = folder() / "out";
    if (const char* small = std::getenv("SUITE_SMALL_DISK")) out_ = small;
  }

  void TearDown() override {
    job_.reset();
    session_.Disconnect();
    ProgramFolderTest::TearDown();
  }

  struct JobDeleter {
    void operator()(CFileBackupInterface* job) const { delete job; }
  };

  // From the fixture's recorder, or from the one on `loginPort`.
  int StartJob(int channel, int start, int end, int loginPort = 0) {
    job_.reset(CRvClientSDKFacotry::OnCreateFileBackupStream(kJobId, lists_[channel], window_));
    if (!job_) return -1;
    const int port = (loginPort != 0 ? loginPort : recorder_->port()) + 2;
    return job_->Start("127.0.0.1", port, channel, "camera", out_.c_str(), kDay, start, end);
  }

  // Runs the job as the backup program does: on to the next segment after each segment's end,
  // stopped at the end of the range or after the last segment or a failure.
  bool RunToTheEnd() {
    bool done = false;
    window_.on_message = [&](const Message& m) {
      if (m.message == WM_BACKUP_SEGMENT_END && m.code == 0 && job_->OpenNextFile()) return;
      job_->Stop();
      done = true;
    };
    if (job_->Run() != RV_OK) return false;
    return uitest::ProcessEventsUntil([&] { return done; }, 20'000);
  }

  fs::path FileOf(int channel, int start) const {
    char name[64];
    std::snprintf(name, sizeof name, "camera %02d/%s-%02d%02d%02d-%02d.avi", channel + 1, kDay,
                  start / 3600, start / 60 % 60, start % 60, channel + 1);
    return out_ / "127.0.0.1" / kDay / name;
  }

  std::vector<fs::path> FilesWritten() const {
    std::vector<fs::path> out;
    if (!fs::exists(out_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  const sim::SimRecorderOptions recordings_ = Recordings();
  uitest::UiTestScope ui_;
  BackupWindow window_;
  std::unique_ptr<sim::SimRecorder> recorder_;
  CRvFileBackupServer session_;
  _FI_INFO_NEW_** lists_ = nullptr;
  fs::path out_;
  std::unique_ptr<CFileBackupInterface, JobDeleter> job_;
};

TEST_F(BackupTest, SessionKeepsItsListsApartFromThePlaybackLists) {
  EXPECT_NE(session_.ListFolder().find("/backup-filelist/"), std::string::npos);
  EXPECT_EQ(session_.ListFolder().find("/filelist/"), std::string::npos);
  EXPECT_TRUE(fs::exists(session_.ListFolder()));
  EXPECT_FALSE(fs::exists(folder() / "filelist"));
  CRvFileBackupServer unconnected;
  EXPECT_EQ(unconnected.SetDate(kDay), nullptr);
  EXPECT_EQ(unconnected.Login(), RV_NOT_CONNECTED);
  ASSERT_NE(lists_[0], nullptr);
  EXPECT_EQ(StartOf(*lists_[0]), kA);
}

TEST_F(BackupTest, ARecorderWithPerChannelListsIsAskedOnlyForThose) {
  sim::SimRecorderOptions options = recordings_;
  options.device_type = CRvStreamSDKFactory::kDeviceTypeChannelLists;
  options.lists[kDay][0] = Bytes();
  for (int start : {kA, kB}) {
    const Bytes r = sim::SimListRecord(start / 3600, start / 60 % 60, start % 60, 3, true);
    options.lists[kDay][0].insert(options.lists[kDay][0].end(), r.begin(), r.end());
  }
  sim::SimRecorder recorder(options);
  CRvFileBackupServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(), RV_OK);
  _FI_INFO_NEW_** lists = session.SetDate(kDay);
  ASSERT_NE(lists, nullptr);
  ASSERT_NE(lists[0], nullptr);
  EXPECT_EQ(StartOf(*lists[0]), kA);
  std::vector<int> commands;
  for (const auto& r : recorder.Requests()) commands.push_back(r.command);
  EXPECT_EQ(commands, (std::vector<int>{0, platform::streamsdk::kCmdGetChannelFileLists}));
  session.Disconnect();
  EXPECT_EQ(session.GetFileLists(), nullptr);
}

TEST_F(BackupTest, H264RangeInsideOneSegmentIsStoredFrameForFrameAndEndsAtTheEndSecond) {
  ASSERT_EQ(StartJob(0, kA + 1, kA + 1), RV_OK);
  ASSERT_FALSE(recorder_->FileRequests().empty());
  EXPECT_EQ(recorder_->FileRequests().back().offset_ms, 1000);
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].message, WM_BACKUP_TIME_END);
  EXPECT_EQ(window_.messages[0].code, 0u);
  EXPECT_EQ(window_.messages[0].id, kJobId);
  ASSERT_EQ(FilesWritten(), std::vector<fs::path>{FileOf(0, kA)});

  const auto back = test_media::ReadAvi(FileOf(0, kA));
  ASSERT_TRUE(back.opened);
  EXPECT_EQ(back.video_tag, platform::avi::FourCc('X', '2', '6', '4'));
  EXPECT_EQ(back.frame_rate, 25.0);
  const auto video = back.Video();
  // From the key frame at the offset (picture 25) through the end second's last (49).
  ASSERT_EQ(video.size(), 25u);
  const auto& source = recordings_.files.at(sim::SimDvfPath('C', kDay, 0, 8, 0, 0)).frames;
  std::vector<Bytes> stored;
  std::vector<bool> source_keys, keys;
  for (const auto& f : source) {
    if (!f.audio && f.time_stamp >= sim::kSimRecordingClockStart + 1000 &&
        f.time_stamp < sim::kSimRecordingClockStart + 2000) {
      stored.push_back(f.payload);
      source_keys.push_back(f.key);
    }
  }
  for (std::size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].bytes, stored[i]) << i;
    keys.push_back(video[i].key);
  }
  EXPECT_EQ(keys, source_keys);
  const auto numbers = Numbers(DecodePictures(video, 1, 176, 144), 176, 144);
  ASSERT_EQ(numbers.size(), 25u);
  EXPECT_EQ(numbers.front(), 25);
  EXPECT_EQ(numbers.back(), 49);

  // Five A-law frames of 320 bytes (after pictures 29, 34, ... 49), each 640 bytes of samples.
  const auto tone = test_media::MakeAlawTone(1000.0, 320, 8000);
  const auto samples = Samples(back.Audio());
  ASSERT_EQ(samples.size(), 5u * 320);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i], AlawToLinear(tone[i % 320])) << i;
  }
}

TEST_F(BackupTest, Mpeg4IsEncodedAgainWithKeyFramesEachSecondAndMuLawBlocksAreWholeBlocks) {
  ASSERT_EQ(StartJob(1, kM, kM + 60), RV_OK);
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].message, WM_BACKUP_SEGMENT_END);
  EXPECT_EQ(window_.messages[0].code, 0u);
  const auto back = test_media::ReadAvi(FileOf(1, kM));
  ASSERT_TRUE(back.opened);
  EXPECT_EQ(back.video_tag, platform::avi::FourCc('X', '2', '6', '4'));
  EXPECT_EQ(back.width, 352);
  const auto video = back.Video();
  ASSERT_EQ(video.size(), 50u);
  int since_key = 1000;
  for (std::size_t i = 0; i < video.size(); ++i) {
    since_key = video[i].key ? 0 : since_key + 1;
    ASSERT_LT(since_key, 25) << "no key frame for a second of pictures at " << i;
  }
  EXPECT_TRUE(video[0].key);

  // The encoded pictures against the recorder's pictures, both decoded.
  std::vector<test_media::AviPacket> source;
  for (const auto& f : recordings_.files.at(sim::SimDvfPath('C', kDay, 1, 9, 0, 0)).frames) {
    if (!f.audio) source.push_back({true, f.key, f.payload});
  }
  const auto original = DecodePictures(source, 0, 352, 288);
  const auto encoded = DecodePictures(video, 1, 352, 288);
  ASSERT_EQ(original.size(), 50u);
  ASSERT_EQ(encoded.size(), 50u);
  double worst = 99;
  for (std::size_t i = 0; i < encoded.size(); ++i) worst = std::min(worst, LumaPsnr(original[i], encoded[i]));
  EXPECT_GT(worst, 30.0);
  EXPECT_EQ(Numbers(encoded, 352, 288), Numbers(original, 352, 288));

  // Ten mu-law frames of 320 bytes, each a whole block of 1,024 samples, silent past the frame.
  const auto tone = test_media::MakeMulawTone(1000.0, 320, 8000);
  const auto samples = Samples(back.Audio());
  ASSERT_EQ(samples.size(), 10u * 1024);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t at = i % 1024;
    ASSERT_EQ(samples[i], at < 320 ? MulawToLinear(tone[at]) : 0) << i;
  }
}

TEST_F(BackupTest, RangesAcrossBetweenAndOutsideTheSegments) {
  // Two segments: two files named by their start times.
  ASSERT_EQ(StartJob(0, kA, kB + 1), RV_OK);
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_EQ(window_.messages.size(), 2u);
  EXPECT_EQ(window_.messages[0].message, WM_BACKUP_SEGMENT_END);
  EXPECT_EQ(window_.messages[1].message, WM_BACKUP_TIME_END);
  EXPECT_EQ(FilesWritten(), (std::vector<fs::path>{FileOf(0, kA), FileOf(0, kB)}));
  EXPECT_EQ(test_media::ReadAvi(FileOf(0, kA)).Video().size(), 75u);
  EXPECT_EQ(test_media::ReadAvi(FileOf(0, kB)).Video().size(), 50u);

  // Between the two: the later one from its start.
  fs::remove_all(out_);
  window_.messages.clear();
  ASSERT_EQ(StartJob(0, kA + 5, kB + 60), RV_OK);
  EXPECT_EQ(recorder_->FileRequests().back().text, sim::SimDvfPath('C', kDay, 0, 8, 0, 10));
  EXPECT_EQ(recorder_->FileRequests().back().offset_ms, 0);
  EXPECT_EQ(job_->GetSegmentStart(), kB);
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(FilesWritten(), std::vector<fs::path>{FileOf(0, kB)});

  // Nothing recorded in the range, before it ends, or at all.
  EXPECT_EQ(StartJob(0, kB + 100, kB + 200), RV_NO_RECORDING);
  EXPECT_EQ(StartJob(0, kA - 100, kA - 50), RV_NO_RECORDING);
  EXPECT_EQ(StartJob(0, kA + 5, kB), RV_NO_RECORDING);
  EXPECT_EQ(StartJob(3, kA, kB), RV_NO_RECORDING);
}

// At a segment's end the job opens the next one: its result tells the end of the range (10501)
// from a segment that could not be opened (the code the opening failed with), and the segment it
// names is the one that failed.
TEST_F(BackupTest, TheNextSegmentsOpeningTellsTheEndOfTheRangeFromAFailure) {
  sim::SimRecorderOptions without_b = Recordings();
  without_b.files.erase(sim::SimDvfPath('C', kDay, 0, 8, 0, 10));
  sim::SimRecorder missing(without_b);
  sim::SimRecorder leaving(Recordings());
  const struct {
    const char* what;
    sim::SimRecorder* recorder;
    int end;
    bool opened;
    int result;
    int segment;
  } cases[] = {
      {"the next segment", recorder_.get(), kB + 5, true, RV_OK, kB},
      {"none left in the range", recorder_.get(), kA + 5, false, RV_NO_RECORDING, kA},
      {"no such file", &missing, kB + 5, false, RV_NO_SUCH_FILE, kB},
      {"the recorder gone", &leaving, kB + 5, false, engine::protocol::kResultConnectFailed, kB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(StartJob(0, kA, c.end, c.recorder->port()), RV_OK);
    EXPECT_EQ(job_->GetOpenResult(), RV_OK);
    std::optional<bool> opened;
    window_.on_message = [&](const Message&) {
      if (opened) return;
      if (c.recorder == &leaving) leaving.Stop();
      opened = job_->OpenNextFile();
    };
    ASSERT_EQ(job_->Run(), RV_OK);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return opened.has_value(); }, 20'000));
    EXPECT_EQ(*opened, c.opened);
    EXPECT_EQ(job_->GetOpenResult(), c.result);
    EXPECT_EQ(job_->GetSegmentStart(), c.segment);
    job_->Stop();
    window_.on_message = nullptr;
  }
}

TEST_F(BackupTest, FieldsAreCutOnCharacterBoundariesAndOnlyHostTextsAndDaysBecomeFolders) {
  job_.reset(CRvClientSDKFacotry::OnCreateFileBackupStream(kJobId, lists_[0], window_));
  const int port = recorder_->port() + 2;
  EXPECT_EQ(job_->Start(nullptr, port, 0, "n", out_.c_str(), kDay, kA, kA + 1), RV_BAD_ARGUMENT);
  EXPECT_EQ(job_->Start("127.0.0.1", port, 0, "n", nullptr, kDay, kA, kA + 1), RV_BAD_ARGUMENT);
  for (const char* address : {"../..", "-x", "a/b", "127.0.0.1 "}) {
    EXPECT_EQ(job_->Start(address, port, 0, "n", out_.c_str(), kDay, kA, kA + 1), RV_BAD_ARGUMENT)
        << address;
  }
  for (const char* day : {"2026121", "202612123", "../x/../", "2026121a"}) {
    EXPECT_EQ(job_->Start("127.0.0.1", port, 0, "n", out_.c_str(), day, kA, kA + 1),
              RV_BAD_ARGUMENT)
        << day;
  }
  EXPECT_FALSE(fs::exists(out_));
  // 40 characters keep their first 35; a two-byte character across the cut goes whole.
  const std::string forty(40, 'n');
  ASSERT_EQ(job_->Start("127.0.0.1", port, 0, forty.c_str(), out_.c_str(), kDay, kA, kA + 1),
            RV_OK);
  EXPECT_EQ(std::string(job_->GetName()), forty.substr(0, 35));
  const std::string cut = std::string(34, 'n') + "é";
  ASSERT_EQ(job_->Start("127.0.0.1", port, 0, cut.c_str(), out_.c_str(), kDay, kA, kA + 1), RV_OK);
  EXPECT_EQ(std::string(job_->GetName()), std::string(34, 'n'));
  ASSERT_NE(job_->GetOutputPath(), nullptr);
  // The first start's unfinished file was given up: its name is free for the second.
  EXPECT_EQ(fs::path(job_->GetOutputPath()), FileOf(0, kA));
}

// A recorder that stops sending without closing: after 10 s of silence the segment ends and the
// job with it, failed with the silence's code; its short file is not kept.
TEST_F(BackupTest, ASilentRecorderEndsTheJobFailedAfterTenSeconds) {
  recorder_->SetMode(sim::SimFileMode::kStall, 20);
  ASSERT_EQ(StartJob(0, kA, kA + 2), RV_OK);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 9900ms);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].message, static_cast<UINT>(WM_BACKUP_SEGMENT_END));
  EXPECT_EQ(window_.messages[0].code, static_cast<WPARAM>(engine::protocol::kResultNoAnswer));
  EXPECT_EQ(window_.messages[0].id, kJobId);
  EXPECT_TRUE(FilesWritten().empty());
}

// The recorder closing a segment's stream is the end of that file, however early; a reset in
// the middle of it fails the segment, whose short file is not kept under any name.
TEST_F(BackupTest, ASegmentCutShortFailsAndLeavesNoFileWhileAnEarlyCloseEndsIt) {
  const struct {
    const char* what;
    sim::SimFileMode mode;
    std::vector<WPARAM> codes;  // of the segment end messages
    std::vector<fs::path> files;
  } cases[] = {
      {"a reset after 30 frames", sim::SimFileMode::kResetAfter,
       {engine::protocol::kResultRecvFailed}, {}},
      {"a close after 30 frames", sim::SimFileMode::kCloseAfter, {0, 0},
       {FileOf(0, kA), FileOf(0, kB)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    window_.messages.clear();
    recorder_->SetMode(c.mode, 30);
    ASSERT_EQ(StartJob(0, kA, kB + 2), RV_OK);
    ASSERT_TRUE(RunToTheEnd());
    std::vector<WPARAM> codes;
    for (const Message& m : window_.messages) {
      EXPECT_EQ(m.message, static_cast<UINT>(WM_BACKUP_SEGMENT_END));
      codes.push_back(m.code);
    }
    EXPECT_EQ(codes, c.codes);
    ASSERT_EQ(FilesWritten(), c.files);
    // 30 frames: 25 pictures and 5 sound frames.
    for (const fs::path& file : c.files) EXPECT_EQ(test_media::ReadAvi(file).Video().size(), 25u);
  }
}

// A segment stopped before its end is not a file of the backup: nothing is left under its name
// (nor its temporary one), and the window hears nothing.
TEST_F(BackupTest, StopMidSegmentLeavesNoFileAndNoMessage) {
  recorder_->SetMode(sim::SimFileMode::kStall, 40);
  ASSERT_EQ(StartJob(0, kA, kA + 2), RV_OK);
  ASSERT_EQ(job_->Run(), RV_OK);
  ASSERT_TRUE(uitest::ProcessEventsUntil(
      [&] {
        _DATETIME t;
        job_->GetProgress(&t);
        // Picture 33, 1,320 ms into the segment, is the last the recorder sends.
        return recorder_->FramesSent() >= 40 &&
               engine::protocol::UnpackDateTime(t.dwTime).second == 1 && t.wMilliSec == 320;
      },
      20'000));
  job_->Stop();
  job_.reset();  // through the interface pointer
  uitest::ProcessEventsUntilIdle();
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_EQ(FilesWritten(), std::vector<fs::path>{});
}

// A stop from another thread while the job waits on the recorder to open a segment shuts the
// opening down: the opening returns at once, failed, and the stopped job never opens, runs or
// writes anything after it; a segment it finished before stays whole.
TEST_F(BackupTest, AStopWhileTheJobOpensShutsTheOpeningDownAndTheJobWritesNothingAfterIt) {
  for (const bool next : {false, true}) {
    SCOPED_TRACE(next ? "next segment" : "first segment");
    fs::remove_all(out_);
    window_.messages.clear();
    recorder_->HoldOpenings(sim::SimDvfPath('C', kDay, 0, 8, 0, next ? 10 : 0), 1);
    bool opened = true;
    std::thread opener;
    if (next) {
      ASSERT_EQ(StartJob(0, kA, kB + 2), RV_OK);
      ASSERT_EQ(job_->Run(), RV_OK);
      ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !window_.messages.empty(); }, 20'000));
      opener = std::thread([&] { opened = job_->OpenNextFile(); });
    } else {
      opener = std::thread([&] { opened = StartJob(0, kA, kB + 2) == RV_OK; });
    }
    ASSERT_TRUE(recorder_->WaitHeldOpenings(1, 20s));
    const auto stopping = std::chrono::steady_clock::now();
    job_->Stop();
    opener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(recorder_->WaitHeldOpeningsGivenUp(next ? 2 : 1, 2s));
    EXPECT_NE(job_->Run(), RV_OK);
    EXPECT_FALSE(job_->OpenNextFile());
    job_.reset();
    uitest::ProcessEventsUntilIdle();
    EXPECT_EQ(window_.messages.size(), next ? 1u : 0u);
    const std::vector<fs::path> whole = next ? std::vector<fs::path>{FileOf(0, kA)}
                                             : std::vector<fs::path>{};
    EXPECT_EQ(FilesWritten(), whole);
  }
}

TEST_F(BackupTest, StopOrDeleteFromTheHandlerOfTheJobsOwnMessageDoesNotWaitForItsWorker) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "stop");
    window_.messages.clear();
    ASSERT_EQ(StartJob(0, kA + 2, kA + 2), RV_OK);
    std::chrono::steady_clock::duration took{};
    window_.on_message = [&](const Message&) {
      const auto begin = std::chrono::steady_clock::now();
      if (remove) {
        job_.reset();
      } else {
        job_->Stop();
      }
      took = std::chrono::steady_clock::now() - begin;
    };
    ASSERT_EQ(job_->Run(), RV_OK);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !window_.messages.empty(); }, 20'000));
    // The bounded wait would last a second: the handler never enters it.
    EXPECT_LT(took, 900ms);
    EXPECT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(test_media::ReadAvi(FileOf(0, kA)).Video().size(), 25u);
  }
}

// A worker held past the stop's wait (a frame being taken) goes on after its job is deleted, or
// after the job has moved on to the next segment, and touches neither the job nor what the job
// shows of the newer segment.
TEST_F(BackupTest, AWorkerHeldPastTheStopsWaitOutlivesItsJobAndLeavesTheNextSegmentAlone) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "deleted" : "next segment");
    window_.messages.clear();
    auto hold = std::make_shared<WorkerHold>();
    job_.reset(new HeldBackupJob(hold, lists_[0], window_));
    ASSERT_EQ(job_->Start("127.0.0.1", recorder_->port() + 2, 0, "camera", out_.c_str(), kDay,
                          kA, kB + 2),
              RV_OK);
    hold->HoldNext();
    ASSERT_EQ(job_->Run(), RV_OK);
    ASSERT_TRUE(hold->WaitHeld());
    testing::internal::CaptureStderr();
    // Moving on to the next segment stops the worker of this one first, as deleting the job does.
    const bool next = remove ? (job_.reset(), false) : job_->OpenNextFile();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("did not end in time"), std::string::npos) << said;
    if (!remove) {
      ASSERT_TRUE(next);
      ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !window_.messages.empty(); }, 20'000));
    }
    hold->LetGo();
    ASSERT_TRUE(hold->WaitGone());
    uitest::ProcessEventsUntilIdle();
    if (remove) {
      EXPECT_TRUE(window_.messages.empty());
      continue;
    }
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0].message, static_cast<UINT>(WM_BACKUP_SEGMENT_END));
    EXPECT_EQ(window_.messages[0].code, 0u);
    // B's last picture, 2,960 ms into it, stays the progress shown.
    _DATETIME t;
    job_->GetProgress(&t);
    const auto shown = engine::protocol::UnpackDateTime(t.dwTime);
    EXPECT_EQ((shown.hour * 60 + shown.minute) * 60 + shown.second, kB + 2);
    EXPECT_EQ(t.wMilliSec, 960);
    EXPECT_EQ(test_media::ReadAvi(FileOf(0, kB)).Video().size(), 75u);
  }
}

TEST_F(BackupTest, AFullDiskIsReportedAsAFailureNeverAsSuccess) {
  if (std::getenv("SUITE_SMALL_DISK") == nullptr) {
    // Run again inside a private mount namespace whose output folder is a small tmpfs.
    platform::shell::ProgramStart start;
    start.program = SUITE_SMALL_DISK_SCRIPT;
    start.arguments = {"32k", fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=BackupTest.AFullDiskIsReportedAsAFailureNeverAsSuccess"};
    start.output_file = folder() / "small-disk.log";
    const int status = platform::shell::RunProgram(start, 60s);
    if (status == 77) GTEST_SKIP() << "no private mount namespace here";
    std::ifstream log(start.output_file);
    EXPECT_EQ(status, 0) << std::string(std::istreambuf_iterator<char>(log), {});
    return;
  }
  ASSERT_EQ(StartJob(1, kM, kM + 60), RV_OK);
  ASSERT_TRUE(RunToTheEnd());
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].message, WM_BACKUP_SEGMENT_END);
  EXPECT_EQ(window_.messages[0].code, static_cast<WPARAM>(RV_FAILED));
  // Neither a file that looks complete nor its remains.
  EXPECT_TRUE(FilesWritten().empty());
}

// The writer alone.

class AviWriterTest : public testing_support::ProgramFolderTest {};

TEST_F(AviWriterTest, PositionsCountApartAndSoundBlocksFollowTheStreamsSound) {
  struct Case {
    int audio_type;
    int mode;
    std::size_t payload;
    int blocks;
    std::size_t bytes;
  };
  // A-law expands what came, in blocks of at most 1,024; mu-law always writes whole blocks.
  for (const Case c : {Case{63, 1, 320, 1, 640}, Case{63, 1, 2500, 3, 5000},
                       Case{0, 1, 320, 1, 2048}, Case{0, 1, 1500, 2, 4096}}) {
    SCOPED_TRACE(testing::Message() << c.audio_type << " " << c.payload);
    const fs::path path = folder() / "w.avi";
    fs::remove(path);  // a file of that name would stay and this one take the next name
    CAviFileWriter writer(path.c_str());
    writer.SetAudioType(c.audio_type);
    ASSERT_EQ(writer.Open(c.mode, 176, 144, 0, 0, 1), RV_OK);
    EXPECT_EQ(writer.frame_rate(), 25);
    const Bytes picture(500, 7);
    const Bytes sound(c.payload, 0xD5);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer.WriteVideo(picture.data(), 500, i == 0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.WriteAudio(sound.data(), static_cast<int>(c.payload), 1));
    EXPECT_EQ(writer.video_position(), 10);
    EXPECT_EQ(writer.audio_position(), 3 * c.blocks);
    EXPECT_FALSE(writer.WriteVideo(nullptr, 10, 0));
    ASSERT_TRUE(writer.Close());
    const auto back = test_media::ReadAvi(path);
    EXPECT_EQ(back.frame_rate, 25.0);
    EXPECT_EQ(back.Video().size(), 10u);
    EXPECT_EQ(back.Audio().size(), 3 * c.bytes);
  }
}

TEST_F(AviWriterTest, FrameRatesOutsideOneToSixtyAreTwentyFive) {
  struct Case {
    int asked, rate;
  };
  for (const Case c : {Case{30, 30}, Case{60, 60}, Case{1, 1}, Case{0, 25}, Case{-3, 25},
                       Case{61, 25}, Case{100000, 25}}) {
    SCOPED_TRACE(c.asked);
    const fs::path path = folder() / "r.avi";
    fs::remove(path);
    CAviFileWriter writer(path.c_str());
    ASSERT_EQ(writer.Open(0, 176, 144, c.asked, 0, 1), RV_OK);
    EXPECT_EQ(writer.frame_rate(), c.rate);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(test_media::ReadAvi(path).frame_rate, c.rate);
  }
}

// The encoder's rate control holds the average bit rate asked for only when it knows each
// picture's place in time: a clip of busy pictures comes out at that rate.
TEST(H264EncoderTest, KeepsTheAverageBitRateAskedFor) {
  constexpr int kWidth = 352, kHeight = 288, kRate = 25, kSeconds = 20, kBitRate = 1000;
  std::vector<std::uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::vector<std::uint8_t> output(0x200000);
  H264EncParam p;
  p.width = kWidth;
  p.height = kHeight;
  p.input_size = static_cast<int>(picture.size());
  p.input = picture.data();
  p.output = output.data();
  p.output_capacity = static_cast<int>(output.size());
  p.frame_rate = p.key_interval = kRate;
  p.bitrate = kBitRate;
  ASSERT_EQ(H264EncOpen(&p), 0);
  std::uint32_t noise = 12345;
  std::size_t bytes = 0;
  for (int i = 0; i < kRate * kSeconds; ++i) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1664525u + 1013904223u;
        picture[y * kWidth + x] =
            static_cast<std::uint8_t>(((x + y + 3 * i) & 0x7F) + (noise >> 27) * 2);
      }
    }
    std::fill(picture.begin() + kWidth * kHeight, picture.end(), 128);
    ASSERT_EQ(H264EncEncode(&p), 0);
    bytes += static_cast<std::size_t>(p.output_length);
  }
  H264EncClose(&p);
  const double kbit_per_second = static_cast<double>(bytes) * 8 / 1000 / kSeconds;
  EXPECT_NEAR(kbit_per_second, kBitRate, kBitRate / 10);
}

TEST_F(AviWriterTest, PicturesOfAnotherSizeThanAnnouncedAreScaledNeverWrittenPast) {
  test_media::ClipOptions clip;
  clip.codec = test_media::VideoCodec::kMpeg4;
  clip.width = 352;
  clip.height = 288;
  clip.frame_count = 10;
  const auto frames = test_media::EncodeClip(clip);
  const fs::path path = folder() / "s.avi";
  CAviFileWriter writer(path.c_str());
  ASSERT_EQ(writer.Open(0, 176, 144, 25, 0, 1), RV_OK);
  for (const auto& f : frames) {
    ASSERT_TRUE(writer.WriteVideo(f.bytes.data(), static_cast<int>(f.bytes.size()), f.key));
  }
  ASSERT_TRUE(writer.Close());
  const auto back = test_media::ReadAvi(path);
  EXPECT_EQ(back.width, 176);
  const auto numbers = Numbers(DecodePictures(back.Video(), 1, 176, 144), 176, 144);
  std::vector<int> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(numbers, expected);
  CAviFileWriter odd((folder() / "o.avi").c_str());
  EXPECT_EQ(odd.Open(0, 175, 144, 25, 0, 1), RV_FAILED) << "the encoder takes even sizes only";
}

}  // namespace
}  // namespace clientsdk
