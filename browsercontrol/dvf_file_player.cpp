/*
 * Plays a local .dvf file. Open reads the header, prepares the pane and the decoder and starts
 * ReaderThread. ReaderThread calls DecodeFileStream in a loop until the call returns 0 or stop_ is
 * set, and each pass reads one frame, sleeps for its paced gap, then decodes and draws the video
 * or plays the sound. Stop and End both set the shared state to stopped. End posts the end message
 * once, and Stop joins the thread before it frees the decoder. Renderer, screen and drawing
 * changes take draw_mutex_, which the reader also holds while it draws.
 */
#include "browsercontrol/dvf_file_player.h"

#include <chrono>
#include <exception>
#include <span>

#include "browsercontrol/vantor_globals.h"
#include "engine/audio/audio_output.h"
#include "engine/audio/wave_audio.h"
#include "engine/channel/channel_timing.h"
#include "engine/decode/video_decoder.h"
#include "engine/render/video_render.h"

namespace vantor {
namespace {

using std::chrono::milliseconds;

constexpr int kDefaultPauseMs = 40;
constexpr int kMaxPauseMs = 400;
constexpr int kAudioShortOfBlocks = 5;

}  // namespace

CDvfFilePlayer::CDvfFilePlayer(engine::CVideoRender* render, std::string path, int screen)
    : render_(render), path_(std::move(path)), screen_(screen) {}

CDvfFilePlayer::~CDvfFilePlayer() { Stop(); }

void CDvfFilePlayer::SetNotify(engine::ChannelPoster poster) {
  std::lock_guard lock(owner_mutex_);
  poster_ = std::move(poster);
}

int CDvfFilePlayer::FilePauseMs(std::uint32_t previous, std::uint32_t stamp, int divisor,
                                bool audio_seen, int queued_blocks) {
  const int d = divisor > 0 ? divisor : 1;
  // Subtracting as unsigned and then casting to signed makes a step back negative. Previous 1040
  // and stamp 1000 give -40, which becomes 40 ms. Previous 1000, stamp 1080 and divisor 2 give 40.
  int pause = static_cast<std::int32_t>(stamp - previous) / d;
  if (pause < 0 || pause > kMaxPauseMs) pause = kDefaultPauseMs;
  // A queue count of -1 means there is no sound player, so no adjustment is made. With 3 blocks
  // queued, a pause of 40 becomes 20 and a pause of 15 becomes 20.
  if (audio_seen && d == 1 && queued_blocks >= 0 && queued_blocks < kAudioShortOfBlocks) {
    pause = pause >= 20 ? pause - 20 : pause + pause / 3;
  }
  return pause;
}

int CDvfFilePlayer::Open() {
  // If a reader is already running, the call is refused and nothing is reopened.
  if (reader_thread_.joinable()) return 0;
  if (!reader_.Open(engine::record::OpenFileSource(path_))) return 0;
  const auto& description = reader_.header().description;
  width_ = description.main_width;
  height_ = description.main_height;
  codec_ = description.codec;
  device_type_ = engine::protocol::KeptDeviceType(description.device_type);
  duration_ = static_cast<std::uint32_t>(description.duration_ms);
  if (!engine::channel::IsAcceptedPictureSize(width_, height_) || render_ == nullptr) return 0;
  render_->SetPaneSize(width_, height_, screen_.load());
  if (render_->CreateOneSurfaces(screen_.load()) < 0) return 0;
  decoder_ = engine::CreateVideoDecoder(codec_);
  if (!decoder_->InitDecode(width_, height_)) {
    decoder_.reset();
    return 0;
  }
  state = kStatePlaying;
  // The event is cleared after any earlier Stop; otherwise the new reader's first check would end
  // it at once.
  stop_.Reset();
  reader_thread_ = std::thread([this] { ReaderThread(); });
  return 1;
}

void CDvfFilePlayer::Stop() {
  state = kStateStopped;
  // Setting the event wakes a reader sleeping between frames, so the join does not wait out a
  // pause.
  stop_.Set();
  if (reader_thread_.joinable()) reader_thread_.join();
  last_picture_.Clear();
  // The decoder is freed only after the join, because the reader thread decodes with it.
  decoder_.reset();
}

void CDvfFilePlayer::SetRenderer(engine::CVideoRender* render) {
  {
    std::lock_guard lock(draw_mutex_);
    render_ = render;
  }
  // The lock is released first, because SetScreen takes the same non-recursive mutex.
  SetScreen(screen_.load());
}

void CDvfFilePlayer::SetDrawing(bool on) {
  std::lock_guard lock(draw_mutex_);
  display_on_ = on;
}

void CDvfFilePlayer::SetScreen(int screen) {
  std::lock_guard lock(draw_mutex_);
  screen_ = screen;
  if (render_ == nullptr || width_ == 0) return;
  render_->SetPaneSize(width_, height_, screen);
  render_->CreateOneSurfaces(screen);
}

void CDvfFilePlayer::Sleep(int ms) {
  if (ms > 0) stop_.Wait(milliseconds(ms));
}

void CDvfFilePlayer::End() {
  state = kStateStopped;
  duration_ = 0;
  speed_divisor = 1;
  // End may be reached both from the file's end and from a fault, but only the first call posts.
  if (end_posted_.exchange(true)) return;
  engine::ChannelPoster poster;
  {
    std::lock_guard lock(owner_mutex_);
    // The poster is copied under the lock and called after the lock is released, so the lock is
    // not held during the call.
    poster = poster_;
  }
  if (poster) poster(WM_LOCAL_FILE_END, 0, screen_.load());
}

void CDvfFilePlayer::ReaderThread() {
  try {
    // A zero-length wait only tests the event.
    while (!stop_.Wait(milliseconds(0))) {
      if (DecodeFileStream() == 0) break;
    }
  } catch (const std::exception&) {
    End();
  }
}

int CDvfFilePlayer::DecodeFileStream() {
  const int now = state.load();
  // A stopped reader clears duration, last stamp and divisor as it leaves the loop.
  if (now == kStateStopped || now == kStateCreated) {
    duration_ = 0;
    last_stamp_ = 0;
    speed_divisor = 1;
    return 0;
  }
  if (now == kStatePaused) {
    Sleep(10);
    return 1;
  }
  // The reader checks every length against what is left of the file and against the largest
  // payload a player takes: a file that ends inside a frame, or lies about a length, ends
  // playback here as its end does.
  if (reader_.NextFrame(&frame_, &payload_) != engine::record::DvfReader::Next::kFrame) {
    End();
    return 0;
  }
  if (engine::protocol::IsVideoFrame(frame_)) {
    int queued = -1;
    if (ControlAudio* audio = audio_.load(); audio != nullptr && audio->alaw_player != nullptr) {
      // Blocks queued is the total number of buffers minus the free ones. It is measured only when
      // a sound player exists.
      queued = CWaveAudio::kPlaybackBuffers - audio->alaw_player->FreePlaybackBuffers();
    }
    Sleep(FilePauseMs(last_stamp_, frame_.timestamp_ms, speed_divisor.load(), audio_seen_, queued));
    last_stamp_ = frame_.timestamp_ms;
    std::uint8_t* picture = nullptr;
    if (decoder_) {
      // The picture lock covers both the decode and the publish, so CopyPicture takes a finished
      // picture.
      auto lock = last_picture_.Lock();
      decoder_->DecodeFrame(payload_.data(), static_cast<int>(payload_.size()), &picture);
      if (picture != nullptr) last_picture_.PublishLocked(picture, width_, height_);
    }
    std::lock_guard lock(draw_mutex_);
    if (picture != nullptr && display_on_ && render_ != nullptr) {
      render_->DrawFrame(picture, screen_.load(), false, "", false);
      frames_drawn_.fetch_add(1);
    }
  } else {
    audio_seen_ = true;
    PlayAudio(payload_);
  }
  int one_frame = kStateOneFrame;
  // Single-step mode falls back to paused after one frame, whether video or sound. Other states
  // are left as they are.
  state.compare_exchange_strong(one_frame, kStatePaused);
  return 1;
}

void CDvfFilePlayer::PlayAudio(const std::vector<std::uint8_t>& payload) {
  ControlAudio* audio = audio_.load();
  // Only the screen being listened to plays sound.
  if (audio == nullptr || g_ListenScreen.load() != screen_.load()) return;
  const std::span<const std::uint8_t> bytes(payload.data(), payload.size());
  const auto sound = engine::audio::SoundOfStream(device_type_, codec_);
  if (sound == engine::audio::StreamSound::kVoice) {
    if (audio->voice_player != nullptr && audio->voice_decoder != nullptr) {
      engine::audio::PlayVoicePayload(*audio->voice_player, *audio->voice_decoder, bytes);
    }
    return;
  }
  if (audio->alaw_player == nullptr) return;
  engine::audio::PlayG711Payload(*audio->alaw_player, g711_, bytes,
                                 sound == engine::audio::StreamSound::kALaw
                                     ? engine::audio::G711Law::kALaw
                                     : engine::audio::G711Law::kMuLaw);
}

}  // namespace vantor
