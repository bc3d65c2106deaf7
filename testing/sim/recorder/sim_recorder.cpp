/*
 * Simulates a recorder for tests on up to three TCP ports. The login port reads framed commands
 * and answers logins, day list requests (as a .7z or .tar.gz built by running the 7zz or tar
 * program, or as per-channel lists), month masks and browser-control traffic. The file port, at
 * login port + 2, streams a stored recording from a key frame, and an optional live stream port
 * sits at + 1. ServeLogin and ServeFile log each request they read through Log into requests_
 * under mutex_ and wake logged_, so tests call a Wait method before reading Requests, PtzCommands
 * or the counters. Login links register in links_ so the Push and SendToControls methods can write
 * to them, each message under its link's send mutex. Options pick the injected faults (cut or
 * reset lists, stalled or cut streams, held openings, hostile or forged archives), and SetMode and
 * LeaveListRequestsUnanswered change some of them while the recorder runs.
 */
#include "testing/sim/recorder/sim_recorder.h"

#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/net/tcp.h"
#include "platform/shell/process.h"
#include "testing/media/alaw_tone.h"
#include "testing/media/video_clip.h"
#include "testing/sim/recorder/gzip_bomb.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes the low `width` bytes of value at `at`, least significant first; for example 0x1234 with
// width 2 gives 34 12. The caller must have sized `out` to hold them.
void PutLe(RecBytes& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// Reads `width` little-endian bytes, starting with the highest address so each earlier byte is
// shifted in last; bytes 34 12 give 0x1234.
std::uint32_t GetLe(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Builds a 6-byte header (command, sub, 2-byte param, 2-byte total length including the header)
// followed by the body; a 4-byte mask body gives a length of 10.
RecBytes Message(std::uint8_t command, std::uint16_t param, const RecBytes& body,
                 std::uint8_t sub = 0) {
  RecBytes out(6 + body.size());
  out[0] = command;
  out[1] = sub;
  PutLe(out, 2, param, 2);
  PutLe(out, 4, out.size(), 2);
  std::copy(body.begin(), body.end(), out.begin() + 6);
  return out;
}

RecBytes TextBytes(const std::string& s) { return RecBytes(s.begin(), s.end()); }

// Gives the whole buffer 30 s to go out, and counts only a complete kOk send as success.
bool SendBytes(int fd, const RecBytes& bytes) {
  return platform::net::SendAll(fd, bytes.data(), bytes.size(), 30s) ==
         platform::net::IoStatus::kOk;
}

// Reads exactly n bytes, waiting as long as the peer keeps the connection.
bool ReadBytes(int fd, std::uint8_t* out, std::size_t n) {
  // A recv result of 0 (the peer closed) or an error ends the read with false, and the bytes
  // already read are dropped by the caller.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Creates any missing parent folders first, so ArchiveOf can write NN/filelist paths directly.
void WriteFile(const fs::path& path, const RecBytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RecBytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return RecBytes(std::istreambuf_iterator<char>(in), {});
}

// A file request names the camera by its number from 1, the number of the path's "camera NN"
// folder; a path by time and offset has no such folder.
bool NamesItsCamera(const std::string& path, int camera) {
  // Camera numbers below 1 never match, even for a path that has no camera folder.
  if (camera < 1) return false;
  const auto at = path.find("\\camera ");
  // The 8 skipped characters are "\camera ", and atoi stops at the following backslash:
  // "...\camera 02\x.dvf" with camera 2 parses 2 and matches.
  return at == std::string::npos || std::atoi(path.c_str() + at + 8) == camera;
}

// Ends a connection with a reset (RST) instead of a close, once the peer has taken everything
// sent before it (a reset drops what is still queued): the socket is disconnected at once and
// the descriptor stays with the server.
void ResetConnection(int fd) {
  // Polls the unsent send-queue size (SIOCOUTQ) every 10 ms for at most 500 rounds, about 5 s, and
  // gives up waiting early if the ioctl fails.
  for (int i = 0; i < 500; ++i) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  // Connecting a TCP socket to an AF_UNSPEC address dissolves its association on Linux, which
  // aborts the connection with a reset.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd, &unspecified, sizeof unspecified);
}

// A 4-byte little-endian body, used for the day and month masks of 203, 207 and 127 and for the
// login reply's online mask.
RecBytes Mask(std::uint32_t mask) {
  RecBytes b(4);
  PutLe(b, 0, mask, 4);
  return b;
}

}  // namespace

// A login connection's state. It lives on ServeLogin's stack and is reachable by others only
// through links_ while registered there.
struct SimRecorder::Link {
  int fd = -1;
  std::mutex send;  // one message (and its block) at a time
  // A browser control's link: its commands come in 64-byte frames whatever their length says.
  std::atomic<bool> control{false};
};

// Layout: byte 0 is 1, then hour, minute, second, drive letter and storage, and the duration as 2
// bytes at offset 6. A wide record adds the 8-byte offset at 16; the rest is zero.
RecBytes SimListRecord(int hour, int minute, int second, int duration, bool wide, char drive,
                       int storage, std::uint64_t offset) {
  RecBytes r(wide ? 24 : 12, 0);
  r[0] = 1;
  r[1] = static_cast<std::uint8_t>(hour);
  r[2] = static_cast<std::uint8_t>(minute);
  r[3] = static_cast<std::uint8_t>(second);
  r[4] = static_cast<std::uint8_t>(drive);
  r[5] = static_cast<std::uint8_t>(storage);
  PutLe(r, 6, static_cast<std::uint32_t>(duration), 2);
  if (wide) PutLe(r, 16, offset, 8);
  return r;
}

// `channel` is 0-based and appears 1-based twice: channel 1 at 07:08:09 on day D gives
// "C:\DVRfiles\D\camera 02\D-070809-02.dvf".
std::string SimDvfPath(char drive, const std::string& day, int channel, int hour, int minute,
                       int second) {
  char text[160];
  std::snprintf(text, sizeof text, "%c:\\DVRfiles\\%s\\camera %02d\\%s-%02d%02d%02d-%02d.dvf",
                drive, day.c_str(), channel + 1, day.c_str(), hour, minute, second, channel + 1);
  return text;
}

// Bit fields from low to high: year minus 2000 in bits 0-5, month 6-9, day 10-14, hour 15-19,
// minute 20-25 and second 26-31. Each value is masked, so out-of-range parts wrap within their
// field; for example hour 7 contributes 7 << 15 = 229376.
std::uint32_t SimPackTime(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>((year - 2000) & 63) | static_cast<std::uint32_t>(month & 15) << 6 |
         static_cast<std::uint32_t>(day & 31) << 10 | static_cast<std::uint32_t>(hour & 31) << 15 |
         static_cast<std::uint32_t>(minute & 63) << 20 |
         static_cast<std::uint32_t>(second & 63) << 26;
}

SimRecording SimClipRecording(const std::string& day, int hour, int minute, int second,
                              const SimClipSpec& spec) {
  test_media::ClipOptions clip;
  clip.codec = spec.codec;
  clip.width = spec.width;
  clip.height = spec.height;
  clip.frame_count = spec.frames;
  // One key frame every 25 pictures, at 40 ms apart, makes one key frame per second.
  clip.gop = 25;
  clip.first_number = spec.first_number;
  if (spec.moving_scene) clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  SimRecording rec;
  rec.width = static_cast<std::uint16_t>(spec.width);
  rec.height = static_cast<std::uint16_t>(spec.height);
  rec.codec = spec.codec == test_media::VideoCodec::kMpeg4 ? 0 : 1;
  // Device type 63 marks A-law sound; mu-law sound and silent recordings keep 0.
  rec.device_type = spec.sound_every > 0 && !spec.mu_law ? 63 : 0;
  // `day` is read as YYYYMMDD, and a shorter or non-numeric string makes stoi throw.
  const int y = std::stoi(day.substr(0, 4)), mo = std::stoi(day.substr(4, 2)),
            d = std::stoi(day.substr(6, 2));
  const auto tone = spec.mu_law ? test_media::MakeMulawTone(1000.0, 320, 8000)
                                : test_media::MakeAlawTone(1000.0, 320, 8000);
  for (const auto& e : test_media::EncodeClip(clip)) {
    // Picture n is n * 40 ms into the recording. Starting at 10:59:59, index 30 is 1200 ms in, so
    // its packed time is 11:00:00 and its milliseconds are 200.
    const int ms_in = e.index * 40;
    const int s = hour * 3600 + minute * 60 + second + ms_in / 1000;
    SimRecFrame f;
    f.key = e.key;
    f.time_stamp = kSimRecordingClockStart + static_cast<std::uint32_t>(ms_in);
    f.packed_time = SimPackTime(y, mo, d, s / 3600, s / 60 % 60, s % 60);
    f.milliseconds = static_cast<std::uint16_t>(ms_in % 1000);
    f.payload = e.bytes;
    rec.frames.push_back(f);
    // The sound frame copies its picture's timing and follows it. With sound_every 5 it comes
    // after indices 4, 9, 14 and so on.
    if (spec.sound_every > 0 && (e.index + 1) % spec.sound_every == 0) {
      SimRecFrame a = f;
      a.audio = true;
      a.key = false;
      a.payload.assign(tone.begin(), tone.end());
      rec.frames.push_back(std::move(a));
    }
  }
  return rec;
}

SimRecording SimClipRecording(const std::string& day, int hour, int minute, int second,
                              int frames, int first_number, int alaw_every, int width,
                              int height, test_media::VideoCodec codec) {
  SimClipSpec spec;
  spec.codec = codec;
  spec.frames = frames;
  spec.first_number = first_number;
  spec.sound_every = alaw_every;
  spec.width = width;
  spec.height = height;
  return SimClipRecording(day, hour, minute, second, spec);
}

SimRecorder::SimRecorder(SimRecorderOptions options) : options_(std::move(options)) {
  // If mkdtemp fails, work_ stays empty; the destructor then removes nothing, and ArchiveOf builds
  // under relative paths.
  char pattern[] = "/tmp/sim-recorder-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) work_ = pattern;
  // A live script that leaves its camera count at 0 serves one camera per recorder channel.
  if (options_.live && options_.live->cameras == 0) options_.live->cameras = options_.channels;
  // The stream and file ports follow the command port, and either may be taken (a loopback
  // connection's port lingers after it closes): all three are chosen again until they listen.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Each attempt drops the previous file and live servers, and assigning login_ destroys the
    // previous login server, so a failed attempt leaves no ports open.
    live_.reset();
    files_.reset();
    login_ = std::make_unique<TcpServer>(options_.address, options_.port,
                                         [this](int fd) { ServeLogin(fd); });
    // If the login port itself cannot listen, retrying does not help and the loop stops;
    // listening() then reports false.
    if (!login_->listening()) break;
    files_ = std::make_unique<TcpServer>(options_.address,
                                         static_cast<std::uint16_t>(login_->port() + 2),
                                         [this](int fd) { ServeFile(fd); });
    if (files_->listening() && options_.live) {
      live_ = std::make_unique<StreamPortSim>(*options_.live,
                                              static_cast<std::uint16_t>(login_->port() + 1),
                                              options_.address);
    }
    const bool all = files_->listening() && (!live_ || live_->listening());
    // A caller-chosen login port is tried only once, since its + 1 and + 2 ports cannot change.
    if (all || options_.port != 0) break;
  }
}

SimRecorder::~SimRecorder() {
  // Stops the servers before removing the work folder.
  Stop();
  std::error_code ignored;
  if (!work_.empty()) fs::remove_all(work_, ignored);
}

void SimRecorder::Stop() {
  if (login_) login_->Stop();
  if (files_) files_->Stop();
  live_.reset();
}

// Every counter and list that a Wait method watches is changed under mutex_ followed by notify_all
// on logged_, so one condition variable serves all the waits.
void SimRecorder::Log(SimRecorderRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  logged_.notify_all();
}

std::vector<SimRecorderRequest> SimRecorder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Picks out the entries whose command, read from the first two bytes of a file-port request, is 3.
std::vector<SimRecorderRequest> SimRecorder::FileRequests() const {
  std::vector<SimRecorderRequest> out;
  for (auto& r : Requests()) {
    if (r.command == 3) out.push_back(r);
  }
  return out;
}

std::size_t SimRecorder::AcceptedLogins() const {
  std::size_t count = 0;
  for (const auto& r : Requests()) {
    if (r.command == 0 && r.accepted) ++count;
  }
  return count;
}

// Returns false when the timeout passes before `count` requests have been logged, and true at once
// if they already have been.
bool SimRecorder::WaitRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::uint64_t SimRecorder::FramesSent() const { return frames_sent_.load(); }

bool SimRecorder::WaitStalledStreamsClosed(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return stalled_closed_ >= count; });
}

// Read by ServeFile when a stream starts, so streams already running keep their old mode.
void SimRecorder::SetMode(SimFileMode mode, int frames) {
  std::lock_guard lock(mutex_);
  options_.mode = mode;
  options_.mode_frames = frames;
}

void SimRecorder::HoldOpenings(const std::string& path, int count) {
  std::lock_guard lock(mutex_);
  // Replaces any remaining count for this path instead of adding to it.
  holds_[path] = count;
}

void SimRecorder::ReleaseHeldOpenings() {
  std::lock_guard lock(mutex_);
  // A generation bump releases every hold that began before it. A hold that begins afterwards
  // waits for the next release.
  ++release_generation_;
  logged_.notify_all();
}

std::size_t SimRecorder::HeldOpenings() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool SimRecorder::WaitHeldOpenings(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

bool SimRecorder::WaitHeldOpeningsGivenUp(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return held_given_up_ >= count; });
}

bool SimRecorder::TakeHold(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = holds_.find(path);
  if (it == holds_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// Counts itself in held_ before waiting so WaitHeldOpenings can see it. The mutex is dropped while
// polling so a release can get in.
bool SimRecorder::HoldOpening(int fd) {
  std::unique_lock lock(mutex_);
  const unsigned generation = release_generation_;
  ++held_;
  logged_.notify_all();
  bool released = false;
  for (;;) {
    released = release_generation_ != generation;
    if (released) break;
    lock.unlock();
    // The client closing its end (or the recorder stopping) ends the hold.
    pollfd watch{fd, POLLIN, 0};
    std::uint8_t sink;
    // Polls for up to 20 ms. A readable socket whose non-blocking recv returns 0 or fails counts
    // as the client gone.
    const bool gone = ::poll(&watch, 1, 20) > 0 && ::recv(fd, &sink, 1, MSG_DONTWAIT) <= 0;
    lock.lock();
    if (gone) break;
  }
  --held_;
  // Only holds that ended because the client left count as given up.
  if (!released) ++held_given_up_;
  logged_.notify_all();
  return released;
}

std::uint32_t SimRecorder::MonthMask(const std::string& day) const {
  // Every day of the month is answered with the month's mask.
  std::uint32_t mask = 0;
  for (const auto& [known, bits] : options_.day_masks) {
    // Only the first six characters (YYYYMM) are compared, and the masks of all matching days are
    // ORed. With entries for two days of one month holding bits 1 and 4, any day of that month
    // gets 5.
    if (known.size() >= 6 && day.compare(0, 6, known, 0, 6) == 0) mask |= bits;
  }
  return mask;
}

SimArchiveKind SimRecorder::KindOf(const std::string& day) const {
  const auto it = options_.archive_of_day.find(day);
  return it != options_.archive_of_day.end() ? it->second : options_.archive;
}

RecBytes SimRecorder::ArchiveOf(const std::string& day, SimArchiveKind kind) {
  // Each call gets its own "aN" folder under work_, so concurrent list requests do not share build
  // files.
  static std::atomic<int> serial{0};
  const fs::path root = work_ / ("a" + std::to_string(serial.fetch_add(1)));
  const fs::path tree = root / "tree";
  const fs::path channels = tree / day;  // the NN folders
  fs::create_directories(channels);
  if (auto it = options_.lists.find(day); it != options_.lists.end()) {
    for (const auto& [channel, bytes] : it->second) {
      char nn[16];
      std::snprintf(nn, sizeof nn, "%02d", channel + 1);
      // Channel keys are 0-based and their folders 1-based: channel 0 becomes 01/filelist.
      WriteFile(channels / nn / "filelist", bytes);
    }
  }
  if (options_.extra_archive_files) {
    WriteFile(channels / "99" / "filelist", SimListRecord(1, 0, 0, 60, false));
    WriteFile(channels / "01" / "notes", TextBytes("not a list"));
    // A 5 MiB list of 0x01 bytes (5u << 20) for channel 03, replacing any list written for it
    // above.
    WriteFile(channels / "03" / "filelist", RecBytes(5u << 20, 1));
  }
  const bool tar = kind == SimArchiveKind::kTarGz;
  // The .tar.gz is made in the session folder's place (it holds the day folder); the .7z in the
  // day folder's (it holds the NN folders).
  const fs::path top = tar ? tree : channels;
  if (options_.hostile_archive) {
    // Sources of the hostile entries are removed once archived: a client that honours the names
    // makes them appear again.
    WriteFile(top.parent_path() / "escape", SimListRecord(2, 0, 0, 60, false));
    WriteFile(root / "absolute", SimListRecord(3, 0, 0, 60, false));
    WriteFile(root / "target", SimListRecord(4, 0, 0, 60, false));
    fs::create_directories(channels / "02");
    fs::remove(channels / "02" / "filelist");
    // A symlink whose target lies outside the tree stands in place of 02's list. 7zz's -snl stores
    // it as a link rather than as the file's contents.
    fs::create_symlink(root / "target", channels / "02" / "filelist");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
  // Sorting fixes the entry order, since directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  if (options_.hostile_archive) {
    // Added after the sort and only as arguments; they resolve from the working folder `top` to
    // the files written above. tar's -P keeps the leading "../" and "/" in their stored names.
    names.push_back("../escape");
    names.push_back((root / "absolute").string());
  }
  const fs::path archive = root / (tar ? "out.tar.gz" : "out.7z");
  platform::shell::ProgramStart start;
  start.working_folder = top;
  // A forged .tar.gz is built as a plain .tar first, then wrapped by SimGzipWithStatedSize with
  // the zero tail and the stated size.
  const bool forged = tar && options_.tar_zero_tail > 0;
  const fs::path plain_tar = root / "out.tar";
  if (tar) {
    start.program = "tar";
    start.arguments = {"-P", forged ? "-cf" : "-czf", (forged ? plain_tar : archive).string()};
  } else {
    start.program = "7zz";
    start.arguments = {"a", "-t7z", "-snl", archive.string()};
  }
  start.arguments.insert(start.arguments.end(), names.begin(), names.end());
  RecBytes bytes;
  // The archive is read only on a zero result; otherwise the empty block is returned, and
  // SendListArchive then sends size 0 with nothing after it.
  if (platform::shell::RunProgram(start, 60s) == 0) {
    bytes = forged ? SimGzipWithStatedSize(ReadFile(plain_tar), options_.tar_zero_tail,
                                           options_.gz_stated_size)
                   : ReadFile(archive);
  }
  std::error_code ignored;
  // The build folder is removed whether or not the build succeeded, so only the returned bytes
  // remain.
  fs::remove_all(root, ignored);
  return bytes;
}

bool SimRecorder::SendListArchive(Link& link, const std::string& day) {
  const auto lists = options_.lists.find(day);
  const bool recorded = lists != options_.lists.end() && !lists->second.empty();
  const SimArchiveKind kind = KindOf(day);
  // A day without recordings: size 0 and nothing after it.
  const RecBytes archive = recorded ? ArchiveOf(day, kind) : RecBytes{};
  // An overriding size text is sent as is, and no archive follows it.
  const std::string size = options_.size_text.value_or(std::to_string(archive.size()));
  // The 201's param tells the client the archive format: 7 for .tar.gz, 6 for .7z.
  const std::uint16_t param = kind == SimArchiveKind::kTarGz ? 7 : 6;
  // The send lock is held across both the 201 and its block so that a pushed message cannot fall
  // between them.
  std::lock_guard lock(link.send);
  if (!SendBytes(link.fd, Message(201, param, TextBytes(size)))) return false;
  return options_.size_text.has_value() || archive.empty() || SendBlock(link, archive);
}

bool SimRecorder::SendBlock(Link& link, const RecBytes& block) {
  const SimListFault fault = options_.list_fault;
  if (fault != SimListFault::kCutByClose && fault != SimListFault::kCutByReset) {
    return SendBytes(link.fd, block);
  }
  // A cut sends the first half rounded down (500 of 1001 bytes), ends the link and reports false,
  // so the serving loop stops.
  const auto half = block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2);
  SendBytes(link.fd, RecBytes(block.begin(), half));
  if (fault == SimListFault::kCutByReset) {
    ResetConnection(link.fd);
  } else {
    ::shutdown(link.fd, SHUT_RDWR);
  }
  return false;
}

bool SimRecorder::PushFileList(const std::string& day) {
  std::lock_guard lock(mutex_);
  // Reports true only if there is at least one link and every send succeeded. The call comes
  // before `&& sent`, so a failure on one link does not skip the others.
  bool sent = !links_.empty();
  for (Link* link : links_) sent = SendListArchive(*link, day) && sent;
  return sent;
}

bool SimRecorder::PushDayMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  bool sent = !links_.empty();
  for (Link* link : links_) {
    std::lock_guard send(link->send);
    sent = SendBytes(link->fd, Message(203, 0, Mask(mask))) && sent;
  }
  return sent;
}

void SimRecorder::ServeLogin(int fd) {
  Link link;
  link.fd = fd;
  {
    std::lock_guard lock(mutex_);
    // Registering the stack Link lets pushes reach it. It is erased under mutex_ before it goes
    // out of scope, and pushes hold mutex_ while they use it.
    links_.push_back(&link);
  }
  constexpr std::size_t kControlFrame = 64;
  constexpr std::size_t kIdentityAnswer = 128;
  bool first = true;
  for (;;) {
    RecBytes message(6);
    if (!ReadBytes(fd, message.data(), 6)) break;
    // Only links already marked as controls have identity answers and PTZ commands read at fixed
    // sizes. On other links commands 4 and 1 go through the length field.
    if (link.control && message[0] == 4) {
      // The identity answer: 128 bytes whose length field is not set.
      message.resize(kIdentityAnswer);
      if (!ReadBytes(fd, message.data() + 6, kIdentityAnswer - 6)) break;
      std::lock_guard lock(mutex_);
      identity_answers_.push_back(message);
      requests_.push_back(SimRecorderRequest{4, {}, -1, 0, true});
      logged_.notify_all();
      continue;
    }
    if (link.control && message[0] == 1) {
      // PTZ: 24 bytes whatever the length field says.
      constexpr std::size_t kPtzSize = 24;
      message.resize(kPtzSize);
      if (!ReadBytes(fd, message.data() + 6, kPtzSize - 6)) break;
      SimPtzCommand ptz;
      ptz.camera = message[1];
      ptz.code = static_cast<int>(GetLe(message.data() + 2, 2));
      ptz.length_field = static_cast<int>(GetLe(message.data() + 4, 2));
      ptz.zero_tail = std::all_of(message.begin() + 6, message.end(), [](std::uint8_t b) { return b == 0; });
      ptz.bytes = message;
      std::lock_guard lock(mutex_);
      ptz_.push_back(std::move(ptz));
      logged_.notify_all();
      continue;
    }
    const std::uint32_t length = GetLe(message.data() + 4, 2);
    // A length below the header size cannot be framed and ends the connection.
    if (length < 6) break;
    // The login marks the link as a control before its body is read, so this same login also has
    // its padding read: length 38 reads 32 more bytes and then 26 bytes of padding up to 64.
    if (message[0] == 0 && length == 38) link.control = true;
    // The control's recording search asks for file lists on a link of its own, without a login.
    if (first && message[0] == 2 && message[1] == 11) link.control = true;
    first = false;
    message.resize(length);
    if (!ReadBytes(fd, message.data() + 6, length - 6)) break;
    if (link.control && length < kControlFrame) {
      RecBytes padding(kControlFrame - length);
      if (!ReadBytes(fd, padding.data(), padding.size())) break;
    }
    // Answer returning false (a failed send, a cut list or too short a login) ends the connection.
    if (!Answer(link, message)) break;
  }
  std::lock_guard lock(mutex_);
  links_.erase(std::find(links_.begin(), links_.end(), &link));
}

bool SimRecorder::Answer(Link& link, const RecBytes& message) {
  const std::uint8_t command = message[0];
  const std::string text(message.begin() + 6, message.end());
  SimRecorderRequest request{command, text, -1, 0, true};
  if (command == 0) {
    // User and password fields take 12 bytes each at offsets 6 and 18, so a login needs at least
    // 30 bytes.
    if (message.size() < 30) return false;
    auto field = [&](std::size_t at) {
      std::string s;
      // Each field stops at its first NUL or after 12 bytes, whichever comes first.
      for (std::size_t i = at; i < at + 12 && message[i] != 0; ++i) s.push_back(static_cast<char>(message[i]));
      return s;
    };
    request.text = field(6);
    request.accepted = request.text == options_.user && field(18) == options_.password;
    Log(request);
    // An unanswered login is still logged, with its accepted flag, and the link stays open.
    if (options_.unanswered_login) return true;
    std::lock_guard lock(link.send);
    if (!SendBytes(link.fd, LoginReply(request.accepted))) return false;
    // The drop happens only after an accepted login's reply; a refused login keeps its link.
    if (request.accepted && options_.list_fault == SimListFault::kDropAfterLogin) {
      ::shutdown(link.fd, SHUT_RDWR);
      return false;
    }
    if (link.control && options_.ask_identity) return SendBytes(link.fd, Message(4, 0, {}));
    return true;
  }
  if (link.control && command == 2) {
    // On a control link, command 2's param is the camera number, and its day text is cut at the
    // first NUL.
    request.channel = GetLe(message.data() + 2, 2);
    Log(request);
    std::lock_guard lock(link.send);
    return SendBytes(link.fd, ControlFileList(request.channel, text.substr(0, text.find('\0'))));
  }
  Log(request);
  // The request is logged before this check, so unanswered list requests still show up in
  // Requests.
  if ((command == 200 || command == 205) &&
      (options_.list_fault == SimListFault::kUnanswered || lists_unanswered_.load())) {
    return true;
  }
  switch (command) {
    case 200:
      return SendListArchive(link, text);
    case 202: {
      std::lock_guard lock(link.send);
      return SendBytes(link.fd, Message(203, 0, Mask(MonthMask(text))));
    }
    case 205: {
      std::lock_guard lock(link.send);
      if (auto it = options_.lists.find(text); it != options_.lists.end()) {
        for (const auto& [channel, bytes] : it->second) {
          // A cut comes in the last channel's list.
          const bool last = channel == it->second.rbegin()->first;
          if (!SendBytes(link.fd, Message(206, static_cast<std::uint16_t>(channel),
                                          TextBytes(std::to_string(bytes.size())))) ||
              !(last ? SendBlock(link, bytes) : SendBytes(link.fd, bytes))) {
            return false;
          }
        }
      }
      // The extra list is labelled channel 64 and holds one wide record.
      if (options_.channel_64) {
        const RecBytes list = SimListRecord(5, 0, 0, 60, true);
        if (!SendBytes(link.fd, Message(206, 64, TextBytes(std::to_string(list.size())))) ||
            !SendBytes(link.fd, list)) {
          return false;
        }
      }
      // Per-channel lists always end with the month's mask in a 207, including on days that have
      // no lists.
      return SendBytes(link.fd, Message(207, 0, Mask(MonthMask(text))));
    }
    case 103: {
      std::lock_guard lock(link.send);
      return SendBytes(link.fd, Message(103, 0, TextBytes(std::string("V00.00.02.25") + '\0')));
    }
    case 127: {
      std::lock_guard lock(link.send);
      return SendBytes(link.fd, Message(127, 0, Mask(0)));
    }
    case 210: {
      // A recorder answers the configuration query (with an empty block) and nothing else.
      if (message[1] != 213) return true;
      std::lock_guard lock(link.send);
      return SendBytes(link.fd, Message(210, 0, {}, 213));
    }
    default:
      return true;  // no answer to commands it does not know
  }
}

RecBytes SimRecorder::LoginReply(bool accepted) const {
  // By default count A is the channel count, truncated to a byte, and count B is 1.
  const auto counts = options_.login_counts.value_or(
      std::pair<std::uint8_t, std::uint8_t>{static_cast<std::uint8_t>(options_.channels), 1});
  RecBytes body{counts.first, counts.second, static_cast<std::uint8_t>(accepted ? 1 : 0)};
  std::vector<std::string> names;
  if (options_.channel_names) {
    names = *options_.channel_names;
  } else {
    // Four channels give "Camera 1" through "Camera 4". The body is then 3 + 4 × 36 = 147 bytes,
    // or 153 with the header.
    for (int n = 0; n < options_.channels; ++n) names.push_back("Camera " + std::to_string(n + 1));
  }
  for (const std::string& s : names) {
    RecBytes name(36, 0);
    // Names longer than 36 bytes are truncated; shorter ones are zero-padded.
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 36), name.begin());
    body.insert(body.end(), name.begin(), name.end());
  }
  if (options_.online_mask) {
    body.push_back(2);
    const RecBytes mask = Mask(*options_.online_mask);
    body.insert(body.end(), mask.begin(), mask.end());
  }
  // The device type goes in the header's param field, not in the body.
  return Message(0, options_.device_type, body);
}

RecBytes SimRecorder::ControlFileList(int camera, const std::string& day) const {
  // The recordings of that camera and day, each as its drive letter and its file name.
  char folder[64];
  // `camera` is used as given, matching the 1-based folder number that SimDvfPath writes.
  std::snprintf(folder, sizeof folder, "\\%s\\camera %02d\\", day.c_str(), camera);
  RecBytes body;
  for (const auto& entry : options_.files) {
    const std::string& path = entry.first;
    if (path.find(folder) == std::string::npos) continue;
    // Each entry is the path's first character (the drive letter) joined to the text after its
    // last backslash, ending with a NUL. Entries come in path order.
    const std::string text = path.substr(0, 1) + path.substr(path.rfind('\\') + 1);
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
  }
  return Message(2, static_cast<std::uint16_t>(camera), body);
}

bool SimRecorder::SendToControls(const RecBytes& message) {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (Link* link : links_) {
    if (!link->control) continue;
    std::lock_guard send(link->send);
    // Reports true if at least one control link took the whole message; links that are not
    // controls are skipped.
    any = SendBytes(link->fd, message) || any;
  }
  return any;
}

bool SimRecorder::AskIdentity() { return SendToControls(Message(4, 0, {})); }

bool SimRecorder::SayGoodbye() { return SendToControls(Message(6, 0, TextBytes(options_.address))); }

std::vector<RecBytes> SimRecorder::IdentityAnswers() const {
  std::lock_guard lock(mutex_);
  return identity_answers_;
}

std::vector<SimPtzCommand> SimRecorder::PtzCommands() const {
  std::lock_guard lock(mutex_);
  return ptz_;
}

bool SimRecorder::WaitPtzCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return ptz_.size() >= count; });
}

std::size_t SimRecorder::OpenLinks() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

void SimRecorder::ServeFile(int fd) {
  // The server keeps the socket until it stops; the end of a file is a close the client sees.
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::shutdown(fd, SHUT_RDWR); }
  } close_at_end{fd};
  RecBytes request(76);
  // Request layout: command in bytes 0-1, channel in 2-3, offset in ms in 8-11, and the path in
  // 12-75, which ends at the first NUL or after 64 bytes.
  if (!ReadBytes(fd, request.data(), request.size())) return;
  SimRecorderRequest logged;
  logged.command = static_cast<std::uint8_t>(GetLe(request.data(), 2));
  logged.channel = static_cast<int>(GetLe(request.data() + 2, 2));
  logged.offset_ms = static_cast<int>(GetLe(request.data() + 8, 4));
  for (std::size_t i = 12; i < 76 && request[i] != 0; ++i) logged.text.push_back(static_cast<char>(request[i]));
  const auto it = options_.files.find(logged.text);
  logged.accepted = it != options_.files.end() && NamesItsCamera(logged.text, logged.channel);
  SimFileMode mode;
  int mode_frames;
  {
    // The mode is copied once, so a SetMode made during the stream does not affect it.
    std::lock_guard lock(mutex_);
    mode = options_.mode;
    mode_frames = options_.mode_frames;
  }
  // The request is logged before any hold, so WaitRequests sees openings that are being held.
  Log(logged);
  if (!logged.accepted) return;  // closing before the description: no such file
  // A hold that ends because the client left sends nothing more. A released hold goes on to the
  // description.
  if (TakeHold(logged.text) && !HoldOpening(fd)) return;
  const SimRecording& rec = it->second;
  RecBytes description(32, 0);
  // The description is 32 bytes: a constant 104 in byte 3, width at 8, height at 12, codec at 26,
  // device type at 27 and frame rate at 28.
  description[3] = 104;
  PutLe(description, 8, rec.width, 2);
  PutLe(description, 12, rec.height, 2);
  description[26] = rec.codec;
  description[27] = rec.device_type;
  PutLe(description, 28, static_cast<std::uint32_t>(rec.frame_rate), 4);
  if (!SendBytes(fd, description)) return;
  // Start at the last key frame at or before the offset.
  std::size_t first = 0;
  const std::uint32_t base = rec.frames.empty() ? 0 : rec.frames.front().time_stamp;
  for (std::size_t i = 0; i < rec.frames.size(); ++i) {
    const auto& f = rec.frames[i];
    // Times are taken relative to the first frame, and a negative offset counts as 0. With key
    // frames every 1000 ms, an offset of 1500 starts at the key frame at 1000 ms; with no key
    // frame that early, streaming starts at frame 0.
    if (f.time_stamp - base > static_cast<std::uint32_t>(std::max(0, logged.offset_ms))) break;
    if (!f.audio && f.key) first = i;
  }
  int sent = 0;
  for (std::size_t i = first; i < rec.frames.size(); ++i) {
    const SimRecFrame& f = rec.frames[i];
    RecBytes bytes(18 + f.payload.size(), 0);
    // Flag byte: bit 0 marks audio and bit 4 marks a key frame. The 18-byte header then holds the
    // time stamp at 2, the payload size at 6, the packed time at 10 and the milliseconds at 14.
    bytes[0] = static_cast<std::uint8_t>((f.audio ? 1 : 0) | ((f.key ? 1 : 0) << 4));
    PutLe(bytes, 2, f.time_stamp, 4);
    PutLe(bytes, 6, f.payload.size(), 4);
    PutLe(bytes, 10, f.packed_time, 4);
    PutLe(bytes, 14, f.milliseconds, 2);
    std::copy(f.payload.begin(), f.payload.end(), bytes.begin() + 18);
    // The fault triggers before the frame numbered mode_frames is sent, so mode_frames 0 sends no
    // frame at all. Once the fault triggers, no more frames count in frames_sent_.
    if (mode != SimFileMode::kNormal && sent == mode_frames) {
      if (mode == SimFileMode::kCloseMidFrame) {
        bytes.resize(18 + f.payload.size() / 2);
        SendBytes(fd, bytes);
        return;
      }
      if (mode == SimFileMode::kResetAfter) {
        ResetConnection(fd);
        return;
      }
      if (mode == SimFileMode::kCloseAfter) return;
      // Stall: hold the connection until the client closes it.
      std::uint8_t sink;
      // The wait blocks until recv returns 0 or an error, that is until the client closes or the
      // recorder stops.
      while (::recv(fd, &sink, 1, 0) > 0) {
      }
      std::lock_guard lock(mutex_);
      ++stalled_closed_;
      logged_.notify_all();
      return;
    }
    if (!SendBytes(fd, bytes)) return;
    ++sent;
    frames_sent_.fetch_add(1);
  }
}

}  // namespace sim
