#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "clientsdk/file_stream_player.h"
#include "clientsdk/playback_clock.h"
#include "clientsdk/rv_client_sdk.h"

namespace clientsdk {

// The host's playback client of one channel. Everything it does is its player's, which its
// workers share: deleting the client never frees what a worker let go after the stop's wait
// still uses.
class CRvFileStreamClient : public CFileStreamClientInterface {
 public:
  CRvFileStreamClient(_FI_INFO_NEW_* list, CVideoRender* render, HWND window, int id,
                      const char* name);
  ~CRvFileStreamClient() override;

  int Open(const char* ip, int port, int channel, const char* remotePath,
           int startOffsetMs) override;
  int SetSource(const char* ip, int port, int channel, const char* day) override;
  int Play() override { return player_->Play(); }
  void Close() override { player_->Close(); }
  int Start() override { return player_->Start(); }
  void Stop() override { player_->Stop(); }
  void* AllocCapture() override { return player_->AllocCapture(); }
  unsigned char* GetCapture() override { return player_->GetCapture(); }
  void FreeCapture() override { player_->FreeCapture(); }
  bool SeekTo(int secondOfDay) override { return player_->SeekTo(secondOfDay); }
  bool PlaySegmentAt(int secondOfDay) override { return player_->PlaySegmentAt(secondOfDay); }
  bool PlayDueSegment(int secondOfDay) override { return player_->PlayDueSegment(secondOfDay); }
  bool NextSegment() override { return player_->NextSegment(); }
  bool HasRecordingAt(int secondOfDay) override { return player_->HasRecordingAt(secondOfDay); }
  void SetRender(CVideoRender* render) override { player_->SetRender(render); }
  void SetName(const char* name) override { player_->SetName(name); }
  void SetFileList(const char* day, _FI_INFO_NEW_* list) override {
    player_->SetFileList(day, list);
  }
  bool PlayStep() override { return player_->PlayStep(); }
  LRESULT OnPlayEnd() override { return player_->OnPlayEnd(); }
  void SetPlayState(int state) override { player_->SetPlayState(state); }
  int GetPlayState() override { return player_->GetPlayState(); }
  void SetSpeed(int speed) override { player_->SetSpeed(speed); }
  int GetSpeed() override { return player_->GetSpeed(); }
  void SetPlayStateSpeed(int state, int speed) override {
    player_->SetPlayStateSpeed(state, speed);
  }
  int GetId() override { return player_->GetId(); }
  void GetPlayTime(_DATETIME* out) override { player_->GetPlayTime(out); }
  int GetChannel() override { return player_->GetChannel(); }
  void SetDisplay(int show) override { player_->SetDisplay(show); }
  int GetNextSegmentStart() override { return player_->GetNextSegmentStart(); }
  int GetWidth() override { return player_->GetWidth(); }
  int GetHeight() override { return player_->GetHeight(); }
  void SetAudioChannel(int id) override { player_->SetAudioChannel(id); }
  void SetAudioOutputs(CWaveAudio* muLaw, CWaveAudio* hiVoice, CWaveAudio* aLaw,
                       _G711_BUFFER* buffer, CHiVoiceDecoder* decoder) override {
    player_->SetAudioOutputs(muLaw, hiVoice, aLaw, buffer, decoder);
  }

  virtual bool OpenSegment(_FI_INFO_NEW_* node) { return player_->OpenSegment(node); }
  virtual bool ProcessFrame(const unsigned char* head, unsigned char* data) {
    return player_->ProcessFrame(head, data);
  }
  virtual void Reset() { player_->Reset(); }
  virtual bool InitDecoder() { return player_->InitDecoder(); }

  // New lists of the same day (pushed by the recorder): the current segment stays the current
  // one, found again in the new list, and the next one is taken from there.
  void ReplaceFileList(_FI_INFO_NEW_* list) { player_->ReplaceFileList(list); }
  int SetupRender() { return player_->SetupRender(); }
  // The clock this client paces from: the session's, shared by its clients (else its own).
  void SetClock(std::shared_ptr<CPlaybackClock> clock) { player_->SetClock(std::move(clock)); }
  // The wait before a video frame with this time stamp, in ms.
  int GetFrameDelay(std::uint32_t time_stamp) { return player_->GetFrameDelay(time_stamp); }
  // The remote path of a segment.
  static std::string RemotePath(const _FI_INFO_NEW_& node, const std::string& day, int channel) {
    return CFileStreamPlayer::RemotePath(node, day, channel);
  }

 private:
  const std::shared_ptr<CFileStreamPlayer> player_;
};

}  // namespace clientsdk
