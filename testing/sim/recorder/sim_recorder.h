#pragma once
// A recorder that serves its recordings: the login port (login, device type, file lists of a day
// as .7z or .tar.gz archives or as per-channel lists, record-day masks, pushed lists and masks)
// and the file-stream port (login port + 2: file request, stream description, frames, close).
// It writes every byte with its own encoders and logs every request it reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/media/video_clip.h"
#include "testing/sim/device/tcp_server.h"
#include "testing/sim/stream_port.h"

namespace sim {

using RecBytes = std::vector<std::uint8_t>;

// One frame of a recording as the recorder stores it.
struct SimRecFrame {
  bool audio = false;
  bool key = false;
  std::uint32_t time_stamp = 0;  // ms, the recorder's clock
  std::uint32_t packed_time = 0;
  std::uint16_t milliseconds = 0;
  RecBytes payload;
};

struct SimRecording {
  std::uint16_t width = 352;
  std::uint16_t height = 288;
  std::uint8_t codec = 1;        // 0 MPEG-4 Part 2, else H.264 (2: with voice-kit audio)
  std::uint8_t device_type = 0;  // 63 or 64: A-law audio
  std::int32_t frame_rate = 25;  // as the description carries it
  std::vector<SimRecFrame> frames;
};

enum class SimFileMode {
  kNormal,         // every frame from the offset on, then close
  kStall,          // `mode_frames` frames, then nothing until the client goes
  kCloseMidFrame,  // `mode_frames` frames, then half a frame and close
  kResetAfter,     // `mode_frames` frames, then a reset (RST) in place of the close
  kCloseAfter,     // `mode_frames` frames, then close: a file that ends there
};

// How the login link answers a request for a day's lists (200 or 205).
enum class SimListFault {
  kNone,
  kDropAfterLogin,  // the link is closed right after the login reply
  kCutByClose,      // the last list block stops halfway and the link is closed
  kCutByReset,      // the same, ended with a reset (RST)
  kUnanswered,      // list requests get no answer; the link stays
};

enum class SimArchiveKind { k7z, kTarGz };

struct SimRecorderRequest {
  std::uint8_t command = 0;  // 0 login, 200, 202, 205 ..., 3 for a file request
  std::string text;          // user, day or remote path
  int channel = -1;
  int offset_ms = 0;
  bool accepted = false;
};

// A PTZ command read on a browser control's link, decoded byte by byte.
struct SimPtzCommand {
  int camera = 0;
  int code = 0;
  int length_field = 0;
  bool zero_tail = false;  // bytes 6-23 all zero
  RecBytes bytes;          // the 24 bytes as read
};

struct SimRecorderOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // login port; 0 picks one whose + 2 is free too
  std::string user = "admin";
  std::string password;
  std::uint16_t device_type = 0;  // sent in the login reply's header argument
  int channels = 4;
  // A .7z holds the day's NN folders at its top; a .tar.gz holds DAY/NN/filelist.
  SimArchiveKind archive = SimArchiveKind::k7z;
  // Days whose archive is of the other kind than `archive`.
  std::map<std::string, SimArchiveKind> archive_of_day;
  // day -> 0-based channel -> the bytes of the channel's list file. A day without lists is
  // answered with the size "0" and no archive.
  std::map<std::string, std::map<int, RecBytes>> lists;
  // day -> bits of its month's mask; a request for any day of that month gets them.
  std::map<std::string, std::uint32_t> day_masks;
  // remote path -> recording.
  std::map<std::string, SimRecording> files;
  SimFileMode mode = SimFileMode::kNormal;
  int mode_frames = 0;
  SimListFault list_fault = SimListFault::kNone;
  // Logins are read and logged but never answered; the link stays.
  bool unanswered_login = false;
  // Archives also hold entries named "../escape", an absolute name, and a link in place of
  // channel 02's list.
  bool hostile_archive = false;
  // Archives also hold files that are not lists: 99/filelist, 01/notes, a huge list for 03.
  bool extra_archive_files = false;
  // A .tar.gz's .tar is followed by this many zero bytes, and its gzip trailer states
  // `gz_stated_size` as the .tar's size.
  std::uint64_t tar_zero_tail = 0;
  std::uint32_t gz_stated_size = 10 * 1024;
  // Per-channel lists end with a list for channel 64.
  bool channel_64 = false;
  // The 201's size text instead of the real size.
  std::optional<std::string> size_text;
  // When set, live streams on login port + 1.
  std::optional<StreamScript> live;
  // The login reply's counts A and B (by default the channel count and 1), the names it carries
  // (by default "Camera n" for each channel) and, when set, the marker 2 and this mask after them.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> login_counts;
  std::optional<std::vector<std::string>> channel_names;
  std::optional<std::uint32_t> online_mask;
  // A browser control's link (its login says length 38 in a 64-byte frame): after the login
  // reply the recorder asks it to identify itself.
  bool ask_identity = false;
};

// A list record: 24 bytes, or its first 12.
RecBytes SimListRecord(int hour, int minute, int second, int duration, bool wide,
                       char drive = 'C', int storage = 0, std::uint64_t offset = 0);
// The recorder's file of a segment, as its clients name it.
std::string SimDvfPath(char drive, const std::string& day, int channel, int hour, int minute,
                       int second);
std::uint32_t SimPackTime(int year, int month, int day, int hour, int minute, int second);
// The recorder's clock at the first frame of a recording.
inline constexpr std::uint32_t kSimRecordingClockStart = 100'000;

// What a recording made by SimClipRecording holds.
struct SimClipSpec {
  int frames = 50;
  int first_number = 0;
  test_media::VideoCodec codec = test_media::VideoCodec::kH264;
  // With sound_every > 0, a 320-byte sound frame after every that many pictures: A-law (the
  // recorder's device type 63) or mu-law (device type 0).
  int sound_every = 0;
  bool mu_law = false;
  int width = 176;
  int height = 144;
  bool moving_scene = false;
};

// A recording of numbered pictures 40 ms apart, key frames once a second, that begins at the
// given time.
SimRecording SimClipRecording(const std::string& day, int hour, int minute, int second,
                              const SimClipSpec& spec);
// The same from plain arguments; with `alaw_every` > 0, an A-law frame after every that many.
SimRecording SimClipRecording(const std::string& day, int hour, int minute, int second,
                              int frames, int first_number = 0, int alaw_every = 0,
                              int width = 176, int height = 144,
                              test_media::VideoCodec codec = test_media::VideoCodec::kH264);

class SimRecorder {
 public:
  explicit SimRecorder(SimRecorderOptions options);
  ~SimRecorder();
  SimRecorder(const SimRecorder&) = delete;
  SimRecorder& operator=(const SimRecorder&) = delete;

  bool listening() const {
    return login_ && files_ && login_->listening() && files_->listening() &&
           (!live_ || live_->listening());
  }
  std::uint16_t port() const { return login_->port(); }

  std::vector<SimRecorderRequest> Requests() const;
  bool WaitRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // File requests only.
  std::vector<SimRecorderRequest> FileRequests() const;
  // Logins it accepted so far.
  std::size_t AcceptedLogins() const;
  // Frames fully sent on file streams so far.
  std::uint64_t FramesSent() const;
  // File streams held stalled (SimFileMode::kStall) whose connection ended: the client closed
  // it (or the recorder stopped).
  bool WaitStalledStreamsClosed(std::size_t count, std::chrono::milliseconds timeout) const;
  // Sends an unasked 201 with the day's archive, or a 203 with the mask, on every login link.
  bool PushFileList(const std::string& day);
  // On every browser control's link: the identity request (4), or the goodbye (6) that carries
  // the recorder's address.
  bool AskIdentity();
  bool SayGoodbye();
  // The PTZ commands read so far, and a wait for at least `count` of them.
  std::vector<SimPtzCommand> PtzCommands() const;
  bool WaitPtzCommands(std::size_t count, std::chrono::milliseconds timeout) const;
  // The 128-byte identity answers received so far.
  std::vector<RecBytes> IdentityAnswers() const;
  // Links open now.
  std::size_t OpenLinks() const;
  // The live stream port (login port + 1), when the recorder serves live streams.
  StreamPortSim* Live() const { return live_.get(); }
  bool PushDayMask(std::uint32_t mask);
  void SetMode(SimFileMode mode, int frames);
  // From now on list requests (200, 205) get no answer, as with SimListFault::kUnanswered.
  void LeaveListRequestsUnanswered() { lists_unanswered_.store(true); }
  // A recorder slow to open a file: the next `count` requests for `path` are read and logged,
  // and their stream description is held back until ReleaseHeldOpenings (or the client goes).
  void HoldOpenings(const std::string& path, int count);
  void ReleaseHeldOpenings();
  // Openings held now, and a wait until that many are held.
  std::size_t HeldOpenings() const;
  bool WaitHeldOpenings(std::size_t count, std::chrono::milliseconds timeout) const;
  // Held openings whose client closed the link before they were released, and a wait for them.
  bool WaitHeldOpeningsGivenUp(std::size_t count, std::chrono::milliseconds timeout) const;
  // The folder where the recorder builds its archives (hostile entries point around it).
  std::filesystem::path WorkFolder() const { return work_; }
  void Stop();

 private:
  struct Link;
  void ServeLogin(int fd);
  void ServeFile(int fd);
  bool Answer(Link& link, const RecBytes& message);
  RecBytes ArchiveOf(const std::string& day, SimArchiveKind kind);
  SimArchiveKind KindOf(const std::string& day) const;
  std::uint32_t MonthMask(const std::string& day) const;
  bool SendListArchive(Link& link, const std::string& day);
  // The block sent as the list fault says: whole (true), or cut and the link ended (false).
  bool SendBlock(Link& link, const RecBytes& block);
  RecBytes LoginReply(bool accepted) const;
  RecBytes ControlFileList(int camera, const std::string& day) const;
  bool SendToControls(const RecBytes& message);
  void Log(SimRecorderRequest request);
  // True when the opening of `path` is to be held (one of the held count is taken).
  bool TakeHold(const std::string& path);
  // Holds the opening on `fd` until released (true) or the client goes (false).
  bool HoldOpening(int fd);

  SimRecorderOptions options_;
  std::filesystem::path work_;
  // Guards requests_, identity_answers_, ptz_, links_, stalled_closed_, options_.mode,
  // mode_frames and the holds of openings.
  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::vector<SimRecorderRequest> requests_;
  std::vector<RecBytes> identity_answers_;
  std::vector<SimPtzCommand> ptz_;
  std::vector<Link*> links_;
  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<bool> lists_unanswered_{false};
  std::size_t stalled_closed_ = 0;
  std::map<std::string, int> holds_;  // path -> openings still to hold
  std::size_t held_ = 0;
  std::size_t held_given_up_ = 0;
  unsigned release_generation_ = 0;
  std::unique_ptr<TcpServer> login_;
  std::unique_ptr<TcpServer> files_;
  std::unique_ptr<StreamPortSim> live_;
};

}  // namespace sim
