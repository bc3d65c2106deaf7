#pragma once

// What a stream channel hands its frames to besides the decoder and the renderer: the owner's
// window (messages), the recording file, and the shared audio outputs of the main window. Each
// is the narrow part the channel uses, so the channel never touches a widget or a sound device.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CHiVoiceDecoder;
class CWaveAudio;

namespace engine {

// Sent when the device closed the stream connection; lParam is the pane.
inline constexpr unsigned WM_CHANNEL_STOPPED = 1724;
// Sent when a stream thread's loop ended through an unexpected fault; lParam is the pane.
inline constexpr unsigned WM_STREAM_THREAD_EXIT = 1726;
// Posted when the first picture of a stream connection has been decoded; lParam is the pane.
// A connection that opens but brings no pictures never sends it.
inline constexpr unsigned WM_CHANNEL_PICTURES = 1727;

// Queues a message for the owner's window (PostMessage); it must not wait for the window.
using ChannelPoster =
    std::function<void(unsigned message, std::uintptr_t wparam, std::intptr_t lparam)>;
// Shows a message box on the owner's thread (text and caption are UTF-8).
using ChannelMessageBox = std::function<void(const std::string& text, const std::string& caption)>;

// One .dvf recording file as the channel drives it.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Opens a new file with a new name; false when it cannot be created.
  virtual bool Create() = 0;
  // Sizes and codec for the header; written by UpdateHeader.
  virtual void SetStream(int width, int height, std::uint8_t stream_version, std::uint8_t codec) = 0;
  virtual void UpdateHeader() = 0;
  // `frame` starts with the live stream's frame header; false on a write error.
  virtual bool WriteFrame(const std::uint8_t* frame, std::size_t size,
                          std::uint8_t stream_version) = 0;
  virtual void Close() = 0;
  // Close, then Create a new file.
  virtual bool Reopen() = 0;
  // The current file's path; empty when none is open.
  virtual std::string Path() const = 0;
};

using RecordFileFactory = std::function<std::unique_ptr<RecordFile>(
    int pane, int camera, const std::string& address, const std::string& record_folder)>;

// The main window's shared audio outputs, written only by the play thread of the listened pane.
struct SharedAudioOutputs {
  std::atomic<int> listened_pane{-1};  // -1: nobody listens
  CHiVoiceDecoder* voice_decoder = nullptr;
  CWaveAudio* voice_player = nullptr;  // 16-bit PCM of voice-kit frames
  CWaveAudio* alaw_player = nullptr;   // 16-bit PCM expanded from G.711 A-law
};

class CLogFile;

// The recording file of the real program: a CDvfFileWriter, which tells `log` what it drops.
RecordFileFactory DvfRecordFiles(CLogFile* log = nullptr);

}  // namespace engine
