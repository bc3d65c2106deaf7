#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clientsdk/playback_clock.h"
#include "clientsdk/record_file_list.h"
#include "clientsdk/rv_client_sdk.h"
#include "engine/decode/video_decoder.h"
#include "engine/media/osd_text.h"
#include "platform/ui/messages.h"

namespace clientsdk {

// Left edge of the time stamp written on played pictures: 300 pixels from the right edge, or
// the left edge of a picture narrower than that, so the stamp stays inside the picture.
int TimeStampLeft(int pictureWidth);

// Plays the recordings of one channel of one recorder, for one day, into one pane: walks the
// channel's list segment by segment and runs one worker per segment that opens it as a file
// stream (the host's thread never waits on the recorder), then paces its pictures from the
// session's clock, decodes and draws them and plays the sound of the client chosen for
// listening. A segment that cannot be opened ends at once (WM_PLAYBACK_SEGMENT_END).
// The playback client is its face to the host; each worker holds the player too, so that a
// worker let go after the stop's wait finds everything it touches alive after the client is
// deleted.
class CFileStreamPlayer : public std::enable_shared_from_this<CFileStreamPlayer> {
 public:
  CFileStreamPlayer(_FI_INFO_NEW_* list, CVideoRender* render, HWND window, int id,
                    const char* name);
  ~CFileStreamPlayer();
  CFileStreamPlayer(const CFileStreamPlayer&) = delete;
  CFileStreamPlayer& operator=(const CFileStreamPlayer&) = delete;

  int Open(const char* ip, int port, int channel, const char* remotePath,
           int startOffsetMs);
  int SetSource(const char* ip, int port, int channel, const char* day);
  int Play();
  void Close();
  int Start();
  void Stop();
  void* AllocCapture();
  unsigned char* GetCapture();
  void FreeCapture();
  bool SeekTo(int secondOfDay);
  bool PlaySegmentAt(int secondOfDay);
  bool PlayDueSegment(int secondOfDay);
  bool NextSegment();
  bool HasRecordingAt(int secondOfDay);
  void SetRender(CVideoRender* render);
  void SetName(const char* name);
  void SetFileList(const char* day, _FI_INFO_NEW_* list);
  bool PlayStep();
  LRESULT OnPlayEnd();
  void SetPlayState(int state);
  int GetPlayState() { return StateOf(play_.load()); }
  void SetSpeed(int speed);
  int GetSpeed() { return speed_.load(); }
  void SetPlayStateSpeed(int state, int speed);
  int GetId() { return id_; }
  void GetPlayTime(_DATETIME* out);
  int GetChannel() { return channel_; }
  void SetDisplay(int show) { display_.store(show != 0); }
  int GetNextSegmentStart();
  int GetWidth() { return width_.load(); }
  int GetHeight() { return height_.load(); }
  void SetAudioChannel(int id) { audio_channel_.store(id); }
  void SetAudioOutputs(CWaveAudio* muLaw, CWaveAudio* hiVoice, CWaveAudio* aLaw,
                       _G711_BUFFER* buffer, CHiVoiceDecoder* decoder);

  bool OpenSegment(_FI_INFO_NEW_* node);
  bool ProcessFrame(const unsigned char* head, unsigned char* data);
  void Reset();
  bool InitDecoder();

  // New lists of the same day (pushed by the recorder): the current segment stays the current
  // one, found again in the new list, and the next one is taken from there.
  void ReplaceFileList(_FI_INFO_NEW_* list);
  int SetupRender();
  // The clock this client paces from: the session's, shared by its clients (else its own).
  void SetClock(std::shared_ptr<CPlaybackClock> clock);
  // The wait before a video frame with this time stamp, in ms.
  int GetFrameDelay(std::uint32_t time_stamp);
  // The remote path of a segment.
  static std::string RemotePath(const _FI_INFO_NEW_& node, const std::string& day, int channel);

 private:
  // What one worker shares with the host; with the player, it outlives the client when the
  // worker is let go after the stop's wait or the handler of its end message deletes the client.
  struct Run {
    // Leaves the session's time if the worker plays on it; whoever calls it first, the worker
    // or the host stopping it, leaves, so the clock counts each of its players once.
    void LeaveClock();

    // The segment this worker plays: once the host has moved on (a newer segment, a stop),
    // the worker changes nothing of the player's but its own run.
    std::uint32_t serial = 0;
    platform::ui::StopFlag stop;
    std::mutex mutex;  // guards exited and stream
    std::condition_variable changed;
    bool exited = false;
    std::atomic<bool> in_end_message{false};
    std::shared_ptr<CStreamInterface> stream;
    // The worker's schedule, its own: the picture at `position` is due at `start` + `position`.
    std::shared_ptr<CPlaybackClock> clock;
    bool scheduled = false;
    std::chrono::steady_clock::time_point start{};
    std::chrono::milliseconds position{0};
    // The setting of the session's time the worker joined, 0 when it plays on none.
    std::atomic<std::uint64_t> seat{0};
  };
  using StreamPtr = std::shared_ptr<CStreamInterface>;
  using TimePoint = std::chrono::steady_clock::time_point;

  static void PlayFileThread(std::shared_ptr<CFileStreamPlayer> self, std::shared_ptr<Run> run);
  // A worker that first opens `path` at `offset_ms`, then plays it.
  static void OpenAndPlayThread(std::shared_ptr<CFileStreamPlayer> self,
                                std::shared_ptr<Run> run, std::string path, int offset_ms);
  void OpenThenPlay(Run& run, const std::string& path, int offset_ms);
  void PlayLoop(Run& run);
  void StopWorker();
  // Waits (as long as the stop's wait) for a worker let go to leave the host's renderer and
  // sound outputs; its segment was left, so it takes them up no more.
  void LetGoOfOutputs();
  // Ends the current worker and starts `body` on a new one, in state 5 with a fresh schedule.
  template <class... Args>
  void StartWorker(void (*body)(std::shared_ptr<CFileStreamPlayer>, std::shared_ptr<Run>,
                                Args...),
                   Args... args);
  // Everything Open does once the stream exists (the stream becomes the client's on success).
  int OpenStream(const StreamPtr& stream, int startOffsetMs);
  StreamPtr CurrentStream();
  // Sleeps until the picture's place on the schedule, or until the run is stopped.
  void Pace(int delay_ms, std::int64_t recorded_ms);
  bool SleepFor(std::chrono::milliseconds ms);
  // The worker leaves the session's time (stopped, paused or fallen behind).
  void Unschedule();
  // Keeps the host's state for the next segment and applies it to the one playing, if any.
  void ApplyHostState(int state);
  void PlayAudio(const unsigned char* data, std::uint32_t length);
  // The last picture packed, with its time stamp where it was drawn from the planes; under
  // picture_mutex_.
  std::uint8_t* PackedPictureLocked();
  class PackOnDraw;
  // The first segment with a duration after the current one; under list_mutex_.
  _FI_INFO_NEW_* SuccessorLocked() const;
  // The segment the host may open next and its start: the current one, or its successor once
  // it has ended; under list_mutex_.
  std::pair<_FI_INFO_NEW_*, int> NextToPlayLocked() const;
  // Makes `node`, found by NextToPlayLocked, the current segment; under list_mutex_.
  _FI_INFO_NEW_* MoveToLocked(_FI_INFO_NEW_* node);
  // Starts opening `node` at `offset_ms` on a worker, which then plays it.
  void OpenAndPlay(const _FI_INFO_NEW_& node, int offset_ms);
  static int StateOf(std::uint64_t play) { return static_cast<int>(play & 0xFFFFFFFFu); }
  static std::uint32_t SerialOf(std::uint64_t play) {
    return static_cast<std::uint32_t>(play >> 32);
  }
  static std::uint64_t PlayWord(std::uint32_t serial, int state) {
    return (std::uint64_t{serial} << 32) | static_cast<std::uint32_t>(state);
  }
  // Changes the state from `from` (any when negative) to `to` while the segment is `serial`.
  bool ChangeState(std::uint32_t serial, int from, int to);
  // The state the host sets, kept with the current segment's serial; `from_stopped` false
  // leaves a stopped client stopped.
  void SetHostState(int state, bool from_stopped);
  // A new segment (or a stop): every worker before it is stale from here on; under
  // list_mutex_, so that no stale worker marks the new segment ended.
  std::uint32_t SupersedeLocked(int state);
  // The serial of the worker on this thread, else the current one.
  std::uint32_t CallerSerial() const;
  // Off a worker always; on one, while its segment is the current one.
  bool CallerCurrent() const { return CallerSerial() == SerialOf(play_.load()); }

  // Guards list_, segment_, next_start_, ended_ and day_ (the host may replace the list while a
  // worker's end message is handled).
  std::mutex list_mutex_;
  int next_start_ = 90000;
  _FI_INFO_NEW_* list_ = nullptr;
  _FI_INFO_NEW_* segment_ = nullptr;
  // The current segment has ended (or could not be opened) and the host has not moved on yet.
  bool ended_ = false;
  std::string day_;

  int channel_ = -1;
  std::atomic<int> audio_channel_{-1};
  int port_ = 0;
  std::string address_;
  const int id_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<int> audio_type_{0};
  std::atomic<int> stream_type_{0};
  // What the decoder and the pane were made for.
  int decoder_width_ = 0;
  int decoder_height_ = 0;
  int decoder_codec_ = -1;
  // The host's renderer and sound outputs: a worker draws, plays or sizes its pane into them
  // holding it shared, the host hands over new ones holding it exclusive, and a stop that lets
  // a worker go takes it once more, for as long as the stop's wait. So once the host has handed
  // over a renderer, no worker draws into the old one, and once a stop has returned its worker
  // uses none of them (a worker let go still drawing after that is logged).
  std::shared_timed_mutex outputs_mutex_;
  // Guards the pane size the renderer was given (the worker's open and the host's SetRender).
  std::mutex pane_mutex_;
  int pane_width_ = 0;
  int pane_height_ = 0;
  std::atomic<bool> display_{true};
  std::string name_;
  HWND window_;
  std::atomic<int> speed_{1};
  // The play state (low half) and the serial of the segment it belongs to (high half), in one
  // word: a worker changes the state only while its segment is the current one.
  std::atomic<std::uint64_t> play_{0};
  // What the host asked for last: the state a fresh segment starts in, and whether pictures
  // are paced slow (6) or fast.
  std::atomic<int> host_state_{2};

  // Guards the decoder's pictures, last_picture_ and the capture buffer.
  std::mutex picture_mutex_;
  std::unique_ptr<engine::CVideoDecoder> decoder_;
  std::uint8_t* last_picture_ = nullptr;
  std::vector<std::uint8_t> capture_;
  bool capture_requested_ = false;

  std::atomic<CVideoRender*> render_;  // changed and used by workers under outputs_mutex_
  std::unique_ptr<engine::COsdText> overlay_;
  // The stamped luma rows of the picture being drawn (the play thread's alone).
  std::vector<std::uint8_t> stamp_band_;
  // The last picture's time stamp, and whether it is still to be written on the packed
  // picture (it went onto the band only); under picture_mutex_.
  char stamp_text_[64] = {};
  bool stamp_pending_ = false;
  std::mutex stream_mutex_;  // guards stream_ (set by a worker's open, dropped by the host)
  StreamPtr stream_;
  std::atomic<std::uint32_t> last_time_{0};
  std::atomic<std::uint16_t> last_ms_{0};
  // The session's time, handed to each worker.
  std::shared_ptr<CPlaybackClock> clock_ = std::make_shared<CPlaybackClock>();
  std::atomic<std::uint32_t> previous_stamp_{0};

  std::shared_ptr<Run> run_;  // the host's handle on the current worker
  std::thread worker_;
  // The run of the worker on this thread (its thread function holds it alive).
  static thread_local Run* worker_run_;

  // The host's sound outputs; under outputs_mutex_.
  CWaveAudio* mu_law_ = nullptr;
  CWaveAudio* hi_voice_ = nullptr;
  CWaveAudio* a_law_ = nullptr;
  _G711_BUFFER* g711_ = nullptr;
  CHiVoiceDecoder* voice_decoder_ = nullptr;
};

}  // namespace clientsdk
