#include "clientsdk/file_stream_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "engine/audio/audio_output.h"
#include "engine/media/stamp_band.h"
#include "engine/protocol/protocol.h"
#include "engine/render/video_render.h"
#include "platform/win/verbose.h"

namespace clientsdk {
namespace {

namespace protocol = engine::protocol;
using namespace std::chrono_literals;

constexpr auto kStopWait = 1000ms;
constexpr auto kPausePass = 10ms;
constexpr auto kBehindLimit = 400ms;
constexpr int kDefaultDelay = 40;
constexpr int kMaxDelay = 400;

using StreamPtr = std::shared_ptr<CStreamInterface>;

// Milliseconds of the day at which a picture was recorded: the time the session's panes share.
std::int64_t RecordedMs(const protocol::FrameHeader& header) {
  const auto t = protocol::UnpackDateTime(header.packed_date_time);
  return ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + header.milliseconds;
}

StreamPtr Own(CStreamInterface* stream) {
  return StreamPtr(stream, [](CStreamInterface* s) { CRvStreamSDKFactory::OnDelete(s); });
}

}  // namespace

int TimeStampLeft(int pictureWidth) { return std::max(0, pictureWidth - 300); }

namespace {

constexpr int kTimeStampTop = 10;

}  // namespace

std::uint8_t* CFileStreamPlayer::PackedPictureLocked() {
  std::uint8_t* packed = decoder_ ? decoder_->Packed() : nullptr;
  if (packed == nullptr) return last_picture_;
  if (stamp_pending_ && overlay_) {
    const int width = width_.load();
    overlay_->DrawText(stamp_text_, packed, TimeStampLeft(width), kTimeStampTop, width,
                       height_.load());
  }
  stamp_pending_ = false;
  return packed;
}

// The packed picture for a pane the planes cannot be drawn into.
class CFileStreamPlayer::PackOnDraw final : public CVideoRender::PackedPicture {
 public:
  explicit PackOnDraw(CFileStreamPlayer& client) : client_(client) {}
  const std::uint8_t* Packed() override {
    std::lock_guard lock(client_.picture_mutex_);
    return client_.PackedPictureLocked();
  }

 private:
  CFileStreamPlayer& client_;
};

thread_local CFileStreamPlayer::Run* CFileStreamPlayer::worker_run_ = nullptr;

CFileStreamPlayer::CFileStreamPlayer(_FI_INFO_NEW_* list, CVideoRender* render, HWND window,
                                     int id, const char* name)
    : list_(list), id_(id), name_(name != nullptr ? std::string(name).substr(0, 47) : ""),
      window_(window), render_(render) {}

CFileStreamPlayer::~CFileStreamPlayer() = default;

std::string CFileStreamPlayer::RemotePath(const _FI_INFO_NEW_& node, const std::string& day,
                                          int channel) {
  char path[160];
  if (node.byStorage == 1) {
    std::snprintf(path, sizeof path, "%c:%s%02d%02d%02d:%lld", node.chDrive, day.c_str(),
                  node.byHour, node.byMinute, node.bySecond,
                  static_cast<long long>(node.i64Offset));
  } else {
    std::snprintf(path, sizeof path, "%c:\\%s\\%s\\camera %02d\\%s-%02d%02d%02d-%02d.dvf",
                  node.chDrive, "DVRfiles", day.c_str(), channel + 1, day.c_str(), node.byHour,
                  node.byMinute, node.bySecond, channel + 1);
  }
  return path;
}

int CFileStreamPlayer::SetSource(const char* ip, int port, int channel, const char* day) {
  if (ip == nullptr) return RV_BAD_ARGUMENT;
  address_ = std::string(ip).substr(0, 47);
  port_ = port;
  channel_ = channel;
  std::lock_guard lock(list_mutex_);
  day_ = day != nullptr ? std::string(day).substr(0, 15) : "";
  return RV_OK;
}

int CFileStreamPlayer::Open(const char* ip, int port, int channel, const char* remotePath,
                            int startOffsetMs) {
  if (render_.load() == nullptr) return RV_BAD_ARGUMENT;
  {
    std::lock_guard lock(list_mutex_);
    SupersedeLocked(GetPlayState());
  }
  StopWorker();
  {
    std::lock_guard lock(stream_mutex_);
    stream_.reset();
  }
  auto stream = Own(CRvStreamSDKFactory::OnCreateRvFileStream(ip, port, channel, remotePath));
  if (!stream) return RV_NOT_CREATED;
  return OpenStream(stream, startOffsetMs);
}

int CFileStreamPlayer::OpenStream(const StreamPtr& stream, int startOffsetMs) {
  {
    std::lock_guard lock(stream_mutex_);
    if (!CallerCurrent()) return RV_FAILED;
    stream_ = stream;
  }
  stream->SetStartOffset(startOffsetMs);
  const int code = stream->Open();
  if (code != RV_OK) return code;
  // A worker whose segment the host left while it opened sets up nothing of the newer one's.
  if (!CallerCurrent() || !InitDecoder()) return RV_FAILED;
  const int render = SetupRender();
  if (render != RV_OK) return render;
  {
    std::lock_guard lock(picture_mutex_);
    if (!overlay_) overlay_ = std::make_unique<engine::COsdText>();
  }
  width_.store(stream->GetWidth());
  height_.store(stream->GetHeight());
  audio_type_ = stream->GetAudioType();
  stream_type_ = stream->GetStreamType();
  return RV_OK;
}

CFileStreamPlayer::StreamPtr CFileStreamPlayer::CurrentStream() {
  std::lock_guard lock(stream_mutex_);
  return stream_;
}

void CFileStreamPlayer::SetClock(std::shared_ptr<CPlaybackClock> clock) {
  if (clock) clock_ = std::move(clock);
}

void CFileStreamPlayer::Run::LeaveClock() {
  if (const std::uint64_t setting = seat.exchange(0); setting != 0) clock->Leave(setting);
}

std::uint32_t CFileStreamPlayer::SupersedeLocked(int state) {
  const std::uint32_t serial = SerialOf(play_.load()) + 1;
  play_.store(PlayWord(serial, state));
  return serial;
}

std::uint32_t CFileStreamPlayer::CallerSerial() const {
  const Run* run = worker_run_;
  return run != nullptr ? run->serial : SerialOf(play_.load());
}

bool CFileStreamPlayer::ChangeState(std::uint32_t serial, int from, int to) {
  std::uint64_t current = play_.load();
  while (SerialOf(current) == serial && (from < 0 || StateOf(current) == from)) {
    if (play_.compare_exchange_weak(current, PlayWord(serial, to))) return true;
  }
  return false;
}

void CFileStreamPlayer::SetHostState(int state, bool from_stopped) {
  std::uint64_t current = play_.load();
  while ((from_stopped || StateOf(current) != 0) &&
         !play_.compare_exchange_weak(current, PlayWord(SerialOf(current), state))) {
  }
}

template <class... Args>
void CFileStreamPlayer::StartWorker(
    void (*body)(std::shared_ptr<CFileStreamPlayer>, std::shared_ptr<Run>, Args...),
    Args... args) {
  StopWorker();
  previous_stamp_.store(0);
  run_ = std::make_shared<Run>();
  run_->clock = clock_;
  {
    std::lock_guard lock(list_mutex_);
    run_->serial = SupersedeLocked(5);
  }
  worker_ = std::thread(body, shared_from_this(), run_, std::move(args)...);
}

int CFileStreamPlayer::Start() {
  const StreamPtr stream = CurrentStream();
  if (!stream) return RV_NOT_CONNECTED;
  const int code = stream->Start();
  if (code != RV_OK) return code;
  StartWorker(&CFileStreamPlayer::PlayFileThread);
  std::lock_guard lock(run_->mutex);
  run_->stream = stream;
  return RV_OK;
}

int CFileStreamPlayer::Play() {
  // Only an open that is still wanted starts playing; a stop in between keeps state 0.
  ChangeState(CallerSerial(), 5, host_state_.load());
  return RV_OK;
}

void CFileStreamPlayer::StopWorker() {
  std::shared_ptr<Run> run = std::move(run_);
  if (!run) return;
  run->stop.Set();
  StreamPtr stream;
  {
    std::lock_guard lock(run->mutex);
    stream = run->stream;
  }
  if (stream) stream->Stop();
  run->changed.notify_all();
  // Asked from the handler of the worker's own end message: the worker has left its loop and
  // ends when the handler returns; waiting here would wait for ourselves.
  if (run->in_end_message.load() && platform::ui::OnGuiThread()) {
    worker_.detach();
    LetGoOfOutputs();
  } else {
    std::unique_lock lock(run->mutex);
    if (run->changed.wait_for(lock, kStopWait, [&] { return run->exited; })) {
      lock.unlock();
      worker_.join();
    } else {
      // It holds its run state (and the stream) itself; nothing it uses is freed under it.
      std::fprintf(stderr, "CRvFileStreamClient %d: worker did not end in time\n", id_);
      lock.unlock();
      worker_.detach();
      LetGoOfOutputs();
    }
  }
  // A worker let go may still be on its way out: it leaves the session's time here or there,
  // once.
  run->LeaveClock();
}

void CFileStreamPlayer::LetGoOfOutputs() {
  std::unique_lock lock(outputs_mutex_, std::defer_lock);
  if (!lock.try_lock_for(kStopWait)) {
    std::fprintf(stderr, "CRvFileStreamClient %d: worker let go is still drawing\n", id_);
  }
}

void CFileStreamPlayer::Stop() {
  {
    std::lock_guard lock(list_mutex_);
    SupersedeLocked(0);
  }
  StopWorker();
  {
    std::lock_guard lock(stream_mutex_);
    stream_.reset();
  }
  FreeCapture();
  Reset();
}

void CFileStreamPlayer::Close() {
  Stop();
  std::lock_guard lock(picture_mutex_);
  decoder_.reset();
  last_picture_ = nullptr;
  decoder_width_ = decoder_height_ = 0;
  decoder_codec_ = -1;
}

void CFileStreamPlayer::Reset() {
  width_.store(0);
  height_.store(0);
  {
    std::lock_guard lock(picture_mutex_);
    last_picture_ = nullptr;
    capture_requested_ = false;
  }
  previous_stamp_.store(0);
  last_time_.store(0);
  last_ms_.store(0);
}

void CFileStreamPlayer::PlayFileThread(std::shared_ptr<CFileStreamPlayer> self,
                                       std::shared_ptr<Run> run) {
  platform::ui::StopFlagScope scope(run->stop);
  worker_run_ = run.get();
  self->PlayLoop(*run);
}

void CFileStreamPlayer::OpenAndPlayThread(std::shared_ptr<CFileStreamPlayer> self,
                                          std::shared_ptr<Run> run, std::string path,
                                          int offset_ms) {
  platform::ui::StopFlagScope scope(run->stop);
  worker_run_ = run.get();
  self->OpenThenPlay(*run, path, offset_ms);
}

void CFileStreamPlayer::OpenThenPlay(Run& run, const std::string& path, int offset_ms) {
  auto stream = Own(CRvStreamSDKFactory::OnCreateRvFileStream(address_.c_str(), port_, channel_,
                                                              path.c_str()));
  bool stopped = false;
  if (stream) {
    // Registered before it connects, so that a stop reaches it; a stop already asked is seen.
    std::lock_guard lock(run.mutex);
    run.stream = stream;
    stopped = run.stop.IsSet();
  }
  int code = stopped ? RV_FAILED : stream ? OpenStream(stream, offset_ms) : RV_NOT_CREATED;
  if (code == RV_OK) code = stream->Start();
  if (code == RV_OK) {
    Play();
    PlayLoop(run);
    return;
  }
  // The segment could not be opened: it ends at once, as a played one does (no message after a
  // stop the host asked for, nor from a worker whose segment the host has left).
  {
    std::lock_guard lock(stream_mutex_);
    if (CallerCurrent()) stream_.reset();
  }
  if (!run.stop.IsSet() && GetPlayState() != 0) {
    // A segment the recorder lacks is skipped as a matter of course: said only when asked for.
    if (platform::win::Verbose()) {
      std::fprintf(stderr, "CRvFileStreamClient %d: %s not opened (%d)\n", id_, path.c_str(),
                   code);
    }
    OnPlayEnd();
  }
  worker_run_ = nullptr;
  std::lock_guard lock(run.mutex);
  run.exited = true;
  run.changed.notify_all();
}

void CFileStreamPlayer::PlayLoop(Run& run) {
  try {
    while (!run.stop.IsSet() && PlayStep()) {
    }
  } catch (...) {
    Unschedule();
    OnPlayEnd();
  }
  run.LeaveClock();
  worker_run_ = nullptr;
  std::lock_guard lock(run.mutex);
  run.exited = true;
  run.changed.notify_all();
}

bool CFileStreamPlayer::PlayStep() {
  // A worker whose segment the host has left takes no more frames.
  if (!CallerCurrent()) return false;
  const int state = GetPlayState();
  if (state == 1) {
    // A paused client keeps no place on the session's time.
    Unschedule();
    SleepFor(kPausePass);
    return true;
  }
  const StreamPtr current = CurrentStream();
  if (state == 0 || !current) {
    Unschedule();
    return false;
  }
  CStreamInterface& stream = *current;
  if (stream.IsFrameReady() != RV_OK) {
    Unschedule();
    // A stop the host asked for ends quietly; only the stream's own end is reported.
    if (GetPlayState() == 0 || (worker_run_ != nullptr && worker_run_->stop.IsSet())) {
      return false;
    }
    OnPlayEnd();
    return false;
  }
  unsigned char head[20];
  unsigned char* data = nullptr;
  if (stream.GetFrame(head, &data) != RV_OK) {
    stream.ReleaseFrame();
    return true;
  }
  const bool video = (head[0] & 0x0F) == 0;
  const bool ok = ProcessFrame(head, data);
  stream.ReleaseFrame();
  if (video) ChangeState(CallerSerial(), 4, 1);
  return ok;
}

LRESULT CFileStreamPlayer::OnPlayEnd() {
  {
    // Only the current segment ends: a worker the host has left says nothing.
    std::lock_guard lock(list_mutex_);
    const std::uint32_t serial = CallerSerial();
    if (serial != SerialOf(play_.load())) return 0;
    ended_ = true;
    ChangeState(serial, -1, 0);
  }
  const HWND window = window_;
  const int id = id_;
  Run* run = worker_run_;
  if (run == nullptr) return SendMessage(window, WM_PLAYBACK_SEGMENT_END, 0, id);
  if (run->stop.IsSet()) return 0;
  run->in_end_message.store(true);
  const LRESULT result = SendMessage(window, WM_PLAYBACK_SEGMENT_END, 0, id);
  // The handler may have stopped or deleted the client: the worker holds the player.
  run->in_end_message.store(false);
  return result;
}

bool CFileStreamPlayer::SleepFor(std::chrono::milliseconds ms) {
  Run* run = worker_run_;
  if (run == nullptr) {
    std::this_thread::sleep_for(ms);
    return true;
  }
  std::unique_lock lock(run->mutex);
  return !run->changed.wait_for(lock, ms, [&] { return run->stop.IsSet(); });
}

void CFileStreamPlayer::Pace(int delay_ms, std::int64_t recorded_ms) {
  Run* run = worker_run_;
  if (run == nullptr) {
    // Off a worker there is no session's time to keep.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return;
  }
  // A stopped worker takes no place on the session's time.
  if (run->stop.IsSet()) return;
  const TimePoint now = std::chrono::steady_clock::now();
  if (run->scheduled) {
    run->position += std::chrono::milliseconds(delay_ms);
    // Far behind (a pause, a slow decode): the schedule is taken afresh from the session.
    if (now - (run->start + run->position) > kBehindLimit) Unschedule();
  }
  if (!run->scheduled) {
    const int speed = std::max(1, speed_.load());
    const CPlaybackClock::Rate rate = host_state_.load() == 6 ? CPlaybackClock::Rate{speed, 1}
                                                              : CPlaybackClock::Rate{1, speed};
    const CPlaybackClock::Place place = run->clock->Join(recorded_ms, rate, now);
    run->seat.store(place.setting);
    run->start = place.due;
    run->position = std::chrono::milliseconds(0);
    run->scheduled = true;
  }
  const TimePoint due = run->start + run->position;
  if (due <= now) return;
  std::unique_lock lock(run->mutex);
  run->changed.wait_until(lock, due, [&] { return run->stop.IsSet(); });
}

void CFileStreamPlayer::Unschedule() {
  Run* run = worker_run_;
  if (run == nullptr || !run->scheduled) return;
  run->scheduled = false;
  run->LeaveClock();
}

int CFileStreamPlayer::GetFrameDelay(std::uint32_t time_stamp) {
  std::uint32_t d = time_stamp - previous_stamp_.exchange(time_stamp);
  const auto speed = static_cast<std::uint32_t>(std::max(1, speed_.load()));
  d = host_state_.load() == 6 ? d * speed : d / speed;
  if (d == 0 || d > static_cast<std::uint32_t>(kMaxDelay)) return kDefaultDelay;
  return static_cast<int>(d);
}

bool CFileStreamPlayer::ProcessFrame(const unsigned char* head, unsigned char* data) {
  const auto header = protocol::DecodeFrameHeader({head, protocol::kFrameHeaderSize});
  // A worker whose segment the host has left plays nothing more (its host may be gone).
  if (!header || !CallerCurrent()) return true;
  if (!protocol::IsVideoFrame(*header)) {
    if (audio_channel_.load() == id_) {
      std::shared_lock outputs(outputs_mutex_);
      if (CallerCurrent()) PlayAudio(data, header->payload_length);
    }
    return true;
  }
  Pace(GetFrameDelay(header->timestamp_ms), RecordedMs(*header));
  last_time_.store(header->packed_date_time);
  last_ms_.store(header->milliseconds);
  std::uint8_t* picture = nullptr;
  const bool show = display_.load();
  platform::gfx::PlanarPicture planes;
  bool planar = false;
  {
    std::lock_guard lock(picture_mutex_);
    // The decoder goes on from the current segment's pictures alone.
    if (!decoder_ || !CallerCurrent()) return true;
    try {
      decoder_->DecodeFrame(data, static_cast<int>(header->payload_length), &picture);
    } catch (...) {
      picture = nullptr;  // the decoder's fault costs this one frame
    }
    if (picture == nullptr) return true;
    last_picture_ = picture;
    stamp_pending_ = false;
    const std::size_t bytes = static_cast<std::size_t>(width_.load()) * height_.load() * 2;
    if (capture_requested_ && capture_.size() == bytes) {
      std::memcpy(capture_.data(), PackedPictureLocked(), bytes);
      capture_requested_ = false;
    }
    // The pane is drawn from the codec's own planes where it can be, the stamped rows beside
    // them (the planes stay the codec's: later pictures are predicted from them); the picture
    // is packed, and stamped, only where something needs it packed.
    planar = show && decoder_->LastPlanes(&planes) && planes.size.width == width_.load() &&
             planes.size.height == height_.load();
    if (!planar) picture = PackedPictureLocked();
    if (show && overlay_) {
      const auto t = protocol::UnpackDateTime(header->packed_date_time);
      std::snprintf(stamp_text_, sizeof stamp_text_, "%02d/%02d/%02d %02d:%02d:%02d.%d",
                    t.year - 2000, t.month, t.day, t.hour, t.minute, t.second,
                    header->milliseconds);
      if (planar) {
        engine::StampLumaBand(*overlay_, stamp_text_, TimeStampLeft(planes.size.width),
                              kTimeStampTop, stamp_band_, &planes);
        stamp_pending_ = true;
      } else {
        const int width = width_.load();
        overlay_->DrawText(stamp_text_, picture, TimeStampLeft(width), kTimeStampTop, width,
                           height_.load());
      }
    }
  }
  if (!show) return true;
  // The renderer is the one the host handed over last, and stays alive while it is drawn into.
  std::shared_lock outputs(outputs_mutex_);
  CVideoRender* render = render_.load();
  if (render != nullptr && CallerCurrent()) {
    if (planar) {
      PackOnDraw packed(*this);
      render->DrawFrame(planes, packed, id_, false, name_.c_str(), false);
    } else {
      render->DrawFrame(picture, nullptr, id_, false, name_.c_str(), false);
    }
  }
  return true;
}

void CFileStreamPlayer::PlayAudio(const unsigned char* data, std::uint32_t length) {
  const std::span<const std::uint8_t> payload(data, length);
  switch (engine::audio::SoundOfStream(audio_type_, stream_type_)) {
    case engine::audio::StreamSound::kALaw:
      if (g711_ != nullptr && a_law_ != nullptr) {
        engine::audio::PlayG711Payload(*a_law_, *g711_, payload, engine::audio::G711Law::kALaw);
      }
      break;
    case engine::audio::StreamSound::kVoice:
      if (voice_decoder_ != nullptr && hi_voice_ != nullptr) {
        engine::audio::PlayVoicePayload(*hi_voice_, *voice_decoder_, payload);
      }
      break;
    case engine::audio::StreamSound::kMuLaw:
      if (g711_ != nullptr && mu_law_ != nullptr) {
        engine::audio::PlayG711Payload(*mu_law_, *g711_, payload, engine::audio::G711Law::kMuLaw);
      }
      break;
  }
}

bool CFileStreamPlayer::InitDecoder() {
  const StreamPtr stream = CurrentStream();
  if (!stream) return false;
  const int width = stream->GetWidth();
  const int height = stream->GetHeight();
  const int codec = stream->GetStreamType();
  std::lock_guard lock(picture_mutex_);
  if (!CallerCurrent()) return false;
  if (decoder_ && width == decoder_width_ && height == decoder_height_ &&
      (codec == 0) == (decoder_codec_ == 0)) {
    return true;
  }
  decoder_.reset();
  last_picture_ = nullptr;
  auto decoder = engine::CreateVideoDecoder(static_cast<std::uint8_t>(codec));
  if (!decoder) {
    std::printf("CRvFileStreamClient new decoder failed!\n");
    return false;
  }
  if (!decoder->InitDecode(width, height)) {
    std::printf("CRvFileStreamClient init decoder failed!");
    return false;
  }
  // Pictures drawn from the codec's planes are packed only for a snapshot or a pane the
  // planes cannot be drawn into.
  decoder->PackOnDemand();
  decoder_ = std::move(decoder);
  decoder_width_ = width;
  decoder_height_ = height;
  decoder_codec_ = codec;
  return true;
}

int CFileStreamPlayer::SetupRender() {
  const StreamPtr stream = CurrentStream();
  std::shared_lock outputs(outputs_mutex_);
  CVideoRender* render = render_.load();
  if (!stream || render == nullptr) return RV_BAD_ARGUMENT;
  const int width = stream->GetWidth();
  const int height = stream->GetHeight();
  std::lock_guard lock(pane_mutex_);
  if (!CallerCurrent()) return RV_BAD_ARGUMENT;
  if (width == pane_width_ && height == pane_height_) return RV_OK;
  render->SetPaneSize(width, height, id_);
  if (render->CreateOneSurfaces(id_) < 0) return RV_SURFACE_FAILED;
  pane_width_ = width;
  pane_height_ = height;
  return RV_OK;
}

void CFileStreamPlayer::SetRender(CVideoRender* render) {
  if (render == nullptr) return;
  // Waits for a picture being drawn into the old renderer: the host may free it after this.
  std::unique_lock outputs(outputs_mutex_);
  render_.store(render);
  const int width = width_.load();
  const int height = height_.load();
  if (width <= 0) return;
  std::lock_guard lock(pane_mutex_);
  render->SetPaneSize(width, height, id_);
  render->CreateOneSurfaces(id_);
  pane_width_ = width;
  pane_height_ = height;
}

void CFileStreamPlayer::SetName(const char* name) {
  if (name != nullptr) name_ = std::string(name).substr(0, 47);
}

void CFileStreamPlayer::SetFileList(const char* day, _FI_INFO_NEW_* list) {
  std::lock_guard lock(list_mutex_);
  day_ = day != nullptr ? std::string(day).substr(0, 15) : "";
  list_ = list;
  next_start_ = 0;
  segment_ = nullptr;
  ended_ = false;
}

void CFileStreamPlayer::ReplaceFileList(_FI_INFO_NEW_* list) {
  std::lock_guard lock(list_mutex_);
  list_ = list;
  if (segment_ == nullptr) return;  // nothing chosen yet, or past the last segment
  // The remembered segment is found again by its start (the old nodes go with the old list);
  // without it, the last one before it, so that the next one follows it.
  _FI_INFO_NEW_* found = nullptr;
  for (_FI_INFO_NEW_* n = list; n != nullptr; n = n->pNext) {
    const int start = StartOf(*n);
    if (start > next_start_) break;
    found = n;
    if (start == next_start_ && n->wDuration != 0) break;
  }
  segment_ = found;
}

void CFileStreamPlayer::ApplyHostState(int state) {
  // One frame leaves the client paused.
  host_state_.store(state == 4 ? 1 : state);
  // A client between segments stays stopped (the host opens its next one when it is due); the
  // state takes effect when that segment starts. The exchange keeps a worker's end, which
  // stops the client, from being overwritten.
  SetHostState(state, false);
}

void CFileStreamPlayer::SetPlayState(int state) {
  if (state != 0) {
    ApplyHostState(state);
    return;
  }
  SetHostState(0, true);
  // The worker may wait for a frame: wake it so that it leaves at once.
  if (!run_) return;
  StreamPtr stream;
  {
    std::lock_guard lock(run_->mutex);
    stream = run_->stream;
  }
  if (stream) stream->OnStopped();
}

void CFileStreamPlayer::SetSpeed(int speed) { speed_.store(std::max(1, speed)); }

void CFileStreamPlayer::SetPlayStateSpeed(int state, int speed) {
  SetSpeed(speed);
  if (state == 0) {
    SetPlayState(0);
  } else {
    ApplyHostState(state);
  }
}

void CFileStreamPlayer::GetPlayTime(_DATETIME* out) {
  if (out == nullptr) return;
  out->dwTime = last_time_.load();
  out->wMilliSec = last_ms_.load();
}

int CFileStreamPlayer::GetNextSegmentStart() {
  std::lock_guard lock(list_mutex_);
  return NextToPlayLocked().second;
}

void CFileStreamPlayer::SetAudioOutputs(CWaveAudio* muLaw, CWaveAudio* hiVoice,
                                        CWaveAudio* aLaw, _G711_BUFFER* buffer,
                                        CHiVoiceDecoder* decoder) {
  std::unique_lock outputs(outputs_mutex_);
  mu_law_ = muLaw;
  hi_voice_ = hiVoice;
  a_law_ = aLaw;
  g711_ = buffer;
  voice_decoder_ = decoder;
}

void* CFileStreamPlayer::AllocCapture() {
  std::lock_guard lock(picture_mutex_);
  const std::size_t bytes = static_cast<std::size_t>(width_.load()) * height_.load() * 2;
  capture_.assign(bytes, 0);
  if (bytes == 0) return nullptr;
  // A paused client gets no new picture: the last one is taken now, under the picture lock.
  capture_requested_ = last_picture_ == nullptr;
  if (last_picture_ != nullptr) std::memcpy(capture_.data(), PackedPictureLocked(), bytes);
  return capture_.data();
}

unsigned char* CFileStreamPlayer::GetCapture() {
  std::lock_guard lock(picture_mutex_);
  return capture_.empty() ? nullptr : capture_.data();
}

void CFileStreamPlayer::FreeCapture() {
  std::lock_guard lock(picture_mutex_);
  capture_requested_ = false;
  capture_.clear();
  capture_.shrink_to_fit();
}

// Segment selection.

void CFileStreamPlayer::OpenAndPlay(const _FI_INFO_NEW_& node, int offset_ms) {
  std::string day;
  {
    std::lock_guard lock(list_mutex_);
    day = day_;
  }
  StartWorker(&CFileStreamPlayer::OpenAndPlayThread, RemotePath(node, day, channel_), offset_ms);
}

bool CFileStreamPlayer::SeekTo(int secondOfDay) {
  _FI_INFO_NEW_ copy{};
  _FI_INFO_NEW_* node = nullptr;
  int offset = 0;
  {
    std::lock_guard lock(list_mutex_);
    next_start_ = kNoSegment;
    segment_ = nullptr;
    ended_ = false;
    for (_FI_INFO_NEW_* n = list_; n != nullptr; n = n->pNext) {
      const int start = StartOf(*n);
      if (start > secondOfDay) {
        next_start_ = start;
        segment_ = n;
        return false;
      }
      if (secondOfDay < start + n->wDuration) {
        next_start_ = start;
        segment_ = n;
        node = n;
        copy = *n;
        offset = (secondOfDay - start) * 1000;
        SupersedeLocked(5);
        break;
      }
    }
  }
  if (node == nullptr) return false;
  OpenAndPlay(copy, offset);
  return true;
}

bool CFileStreamPlayer::OpenSegment(_FI_INFO_NEW_* node) {
  if (node == nullptr) return false;
  _FI_INFO_NEW_ copy;
  {
    std::lock_guard lock(list_mutex_);
    copy = *node;
  }
  OpenAndPlay(copy, 0);
  return true;
}

_FI_INFO_NEW_* CFileStreamPlayer::SuccessorLocked() const {
  if (segment_ == nullptr) return nullptr;
  _FI_INFO_NEW_* next = segment_->pNext;
  while (next != nullptr && next->wDuration == 0) next = next->pNext;
  return next;
}

std::pair<_FI_INFO_NEW_*, int> CFileStreamPlayer::NextToPlayLocked() const {
  if (!ended_) return {segment_, next_start_};
  // The host has not handled the end yet: the segment after it is the one to offer. Opening it
  // moves on, and the stop of the ended worker drops its end message.
  _FI_INFO_NEW_* next = SuccessorLocked();
  return {next, next != nullptr ? StartOf(*next) : kNoSegment};
}

bool CFileStreamPlayer::PlaySegmentAt(int secondOfDay) {
  _FI_INFO_NEW_* node = nullptr;
  {
    std::lock_guard lock(list_mutex_);
    const auto [next, start] = NextToPlayLocked();
    if (next != nullptr && secondOfDay == start) node = MoveToLocked(next);
    if (node != nullptr) SupersedeLocked(5);
  }
  return OpenSegment(node);
}

bool CFileStreamPlayer::PlayDueSegment(int secondOfDay) {
  _FI_INFO_NEW_* node = nullptr;
  {
    std::lock_guard lock(list_mutex_);
    const auto [next, start] = NextToPlayLocked();
    if (next != nullptr && secondOfDay >= start && GetPlayState() == 0) {
      node = MoveToLocked(next);
      SupersedeLocked(5);
    }
  }
  return OpenSegment(node);
}

_FI_INFO_NEW_* CFileStreamPlayer::MoveToLocked(_FI_INFO_NEW_* node) {
  if (ended_) {
    segment_ = node;
    next_start_ = StartOf(*node);
    ended_ = false;
  }
  return node;
}

bool CFileStreamPlayer::NextSegment() {
  _FI_INFO_NEW_* next = nullptr;
  {
    std::lock_guard lock(list_mutex_);
    if (segment_ == nullptr) return false;
    const int current = StartOf(*segment_);
    next = SuccessorLocked();
    if (next == nullptr) {
      next_start_ = kNoSegment;
      segment_ = nullptr;
      ended_ = false;
      return false;
    }
    segment_ = next;
    next_start_ = StartOf(*next);
    ended_ = false;
    if (next_start_ - current >= 3) return false;
    SupersedeLocked(5);
  }
  return OpenSegment(next);
}

bool CFileStreamPlayer::HasRecordingAt(int secondOfDay) {
  std::lock_guard lock(list_mutex_);
  for (_FI_INFO_NEW_* n = list_; n != nullptr; n = n->pNext) {
    const int start = StartOf(*n);
    if (start > secondOfDay) return false;
    if (secondOfDay < start + n->wDuration) return true;
  }
  return false;
}

}  // namespace clientsdk
