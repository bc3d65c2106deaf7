#pragma once
// The recorder's stream library: a logged-in link to a recorder (file-list messages, device
// description) and recorded files read as frames. What the recorder does on the wire beyond the
// login of the private protocol is our convention, served the same way by the simulated recorder:
//
// Login link (the recorder's login port):
//   - The login is the private protocol's login (user and password, channel table). The login
//     reply's header argument carries the recorder's device type (210: per-channel lists of
//     24-byte records); 0 for every other recorder.
//   - After the login every message is a MessageHeader and its payload. A CMD_FILELIST (201) or
//     CMD_CHANNEL_FILELIST (206) whose payload is a size text (decimal digits only, above 0) is
//     followed by a raw block of exactly that many bytes; a size of 0 (a day without
//     recordings) or a text that is no size has no block. A block above its cap
//     (kMaxBlockBytes for a 201, kMaxChannelListBytes for a 206) is read and dropped: the
//     message arrives without it, and its reader refuses the size by the same cap.
// File stream (login port + 2), one connection per file:
//   - The client sends the 76-byte file request: u16 3, u16 channel, i32 channel + 3, i32 start
//     offset in milliseconds into the file, then the first 64 bytes of the remote path.
//   - The recorder answers with a 32-byte StreamDescription: stream version 104, width at 8,
//     height at 12, codec byte (26): 0 MPEG-4 Part 2 video, else H.264, 2 = H.264 with voice-kit
//     audio; device type byte (27): 63 or 64 = the audio is G.711 A-law; the int32 at 28 is the
//     frame rate (outside 1 to 60, e.g. 0: 25).
//   - Then frames, each an 18-byte FrameHeader and its payload, until the recorder closes: its
//     close after a whole frame is the end of the file. A close before the description means
//     the recorder has no such file (10104). A reset, or a close inside a frame, breaks the file
//     off (10104); a recorder silent for 10 s in the middle of a file has gone (10507).

#include <chrono>
#include <cstddef>
#include <cstdint>

// The recorder's description that a logged-in link hands out; 2,434 bytes.
struct _DVR_INFO_CHANNEL {
  std::uint8_t byPresent;  // nonzero: the channel exists
  char szName[37];         // NUL-terminated; empty when unnamed
};
struct _DVR_INFO {
  std::uint8_t byChannelCount;
  std::uint8_t byUnused;
  _DVR_INFO_CHANNEL channels[64];
};
static_assert(sizeof(_DVR_INFO) == 2434);

// Whatever the stream library made; OnDelete destroys it through this base.
class CRvStreamObject {
 public:
  virtual ~CRvStreamObject() = default;
};

// One recorded file read as frames.
class CStreamInterface : public CRvStreamObject {
 public:
  virtual int Open() = 0;
  virtual int Start() = 0;
  // Ends the stream: a reader blocked in IsFrameReady returns at once. Safe from any thread.
  virtual void Stop() = 0;
  // 10000 while a frame can be taken; anything else is the end of the stream: 10205 when the
  // recorder closed it after a whole frame (the end of the file) or the stream was stopped,
  // 10104 when it broke off (a reset, a receive error, a close inside a frame), 10507 when the
  // recorder fell silent for 10 s without closing (a dead network). Blocks until a whole frame
  // has arrived.
  virtual int IsFrameReady() = 0;
  // The 18-byte FrameHeader in head (20 bytes, the last two zero) and the payload, valid until
  // ReleaseFrame.
  virtual int GetFrame(unsigned char head[20], unsigned char** data) = 0;
  virtual void ReleaseFrame() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual int GetAudioType() = 0;
  virtual int GetStreamType() = 0;
  virtual int GetFrameRate() = 0;
  virtual void SetStartOffset(int milliseconds) = 0;
  virtual void OnStopped() = 0;
  virtual int GetAudioCodec() = 0;
};

// The receiver of messages that arrive while replies are not paused.
class CStreamMessageSink {
 public:
  virtual void OnRecvMessage(const char* message) = 0;

 protected:
  ~CStreamMessageSink() = default;
};

// A logged-in link to a recorder.
class CDVRServerInterface : public CRvStreamObject {
 public:
  virtual int Connect(const char* user, const char* password) = 0;
  virtual int Login() = 0;
  virtual void Disconnect() = 0;
  virtual int GetDeviceInfo(_DVR_INFO* info) = 0;
  // Sends one whole message; the bytes sent, below 1 on failure.
  virtual int Send(const void* message, unsigned short length) = 0;
  // Framing-aware: at a message boundary a length of 6 gives the next MessageHeader and later
  // calls that message's payload; a longer length gives the whole next message (cut to the
  // length). After a 201 or 206, the raw block follows in as many reads as wanted. The bytes
  // read, 0 when nothing came in time, -1 when the link is closed.
  virtual int Recv(void* buffer, int length) = 0;
  // 1: received messages go to Recv callers; 0: to the sink. When PauseRecv(1) returns the sink
  // is not running and will not run until PauseRecv(0).
  virtual void PauseRecv(int pause) = 0;
  virtual void SetMessageSink(CStreamMessageSink* sink) = 0;
  virtual int GetDeviceType() = 0;
  virtual void SetRecvTimeout(std::chrono::milliseconds timeout) = 0;
  // Any thread, without waiting: the link gives up for good. A connect, login or receive under
  // way ends at once with its failure (the socket shut down), a Recv returns -1, and none
  // starts after. For an owner that is closing and must not wait for a recorder that does not
  // answer.
  virtual void Cancel() = 0;
};

class CRvStreamSDKFactory {
 public:
  static constexpr int kDefaultFrameRate = 25;
  static constexpr int kMaxFrameRate = 60;
  // A frame rate from a recorder, or the default when it is outside 1 to kMaxFrameRate.
  static constexpr int CheckedFrameRate(int rate) {
    return rate >= 1 && rate <= kMaxFrameRate ? rate : kDefaultFrameRate;
  }
  static constexpr int kDeviceTypeChannelLists = 210;
  static constexpr std::uint32_t kMaxBlockBytes = 64u << 20;
  static constexpr std::uint32_t kMaxChannelListBytes = 4u << 20;
  // What a login link holds for its Recv callers before its reader waits for them.
  static constexpr std::size_t kMaxQueuedBytes = 2 * std::size_t{kMaxBlockBytes};
  static constexpr std::uint32_t kMaxFramePayload = 4u << 20;

  static CStreamInterface* OnCreateRvFileStream(const char* ip, int port, int channel,
                                                const char* remotePath);
  static CDVRServerInterface* OnCreateRvDVRServer(const char* ip, int port);
  static void OnDelete(void* object);
};

namespace platform::streamsdk {

// Recorder messages of the file lists.
inline constexpr std::uint8_t kCmdGetFileList = 200;
inline constexpr std::uint8_t kCmdFileList = 201;
inline constexpr std::uint8_t kCmdGetRecordDays = 202;
inline constexpr std::uint8_t kCmdRecordDays = 203;
inline constexpr std::uint8_t kCmdGetChannelFileLists = 205;
inline constexpr std::uint8_t kCmdChannelFileList = 206;
inline constexpr std::uint8_t kCmdChannelFileListEnd = 207;
inline constexpr std::size_t kFileRequestSize = 76;
inline constexpr std::size_t kFileRequestPathBytes = 64;

// A size text of a 201 or 206: digits only, 1 to `cap`; -1 otherwise.
long long ParseSizeText(const std::uint8_t* text, std::size_t length, std::uint64_t cap);

}  // namespace platform::streamsdk
