#pragma once

// The stream port of a simulated device (command port + 1): answers a stream request with a stream
// description and then sends frames the way a camera or recorder does, with policies for how the
// bytes are cut into writes, how fast they go and how the connection ends. It encodes every record
// byte by byte on its own, so a misreading on the client side shows up as a failed test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace sim {

// What the device says about itself in its stream description.
struct StreamProfile {
  std::uint8_t stream_version = 104;  // below 104 frames carry the 16-byte header
  std::uint16_t main_width = 352;
  std::uint16_t main_height = 288;
  std::uint16_t sub_width = 176;
  std::uint16_t sub_height = 144;
  std::uint8_t codec = 1;         // 0 MPEG-4 Part 2, else H.264
  std::uint8_t device_type = 20;  // 16-29, 61-159, 161-169 are cameras
  std::int32_t description_value = 7;
};

enum class FrameMedia : std::uint8_t { kVideo = 0, kAudio = 1 };

struct SimFrame {
  FrameMedia media = FrameMedia::kVideo;
  bool key = false;
  std::uint32_t time_stamp = 0;
  std::uint8_t stream_index = 0;  // bits 0-1 of the last field of the long header
  std::vector<std::uint8_t> payload;
  // A lying device: the header announces this length instead of the payload's.
  std::int64_t declared_length = -1;
};

// How the byte stream of all frames is cut into socket writes.
enum class Chunking {
  kWholeFrames,   // one write per frame
  kSplitHeaders,  // every header is cut after its 7th byte (inside the length field)
  kHalfFrames,    // a write every `halves_per_write` half frames (5: two and a half frames)
  kOneByte,       // one byte per write
};

enum class Pacing {
  kTimeStamps,  // wait between frames as their time stamps say (25 fps for 40 ms steps)
  kBurst,       // no waiting
};

enum class Ending {
  kHold,   // keep the connection open after the last frame
  kFin,    // orderly close
  kReset,  // abortive close (RST)
};

struct StreamScript {
  StreamProfile profile;
  std::vector<SimFrame> frames;
  Chunking chunking = Chunking::kWholeFrames;
  int halves_per_write = 5;
  Pacing pacing = Pacing::kBurst;
  // Frames sent before the device stops sending and holds the connection (-1: all of them);
  // Resume() sends the rest.
  int stall_after = -1;
  // Send the frames again and again with time stamps that keep growing.
  bool loop = false;
  Ending ending = Ending::kHold;
  // Each frame's time stamp is replaced by the sender's steady clock (milliseconds) when its
  // first byte is written, so a receiver on the same machine can tell how long it took to show
  // it. Pacing still follows the script's stamps.
  bool stamp_send_clock = false;
  // Give up the description (close at once) instead of answering the request.
  bool refuse_request = false;
  // A device with this many cameras, numbered from 1: a request for camera 0 or above the count
  // is refused the same way. 0 takes any number.
  int cameras = 0;
};

// A stream request as the device read it, and any later message the client sent.
struct SeenRequest {
  std::uint16_t camera = 0;
  std::int32_t camera_plus_100 = 0;
  std::uint8_t stream_index = 0;
};
struct SeenMessage {
  std::uint8_t command = 0;
  std::uint8_t sub = 0;
  std::uint16_t argument = 0;
  std::vector<std::uint8_t> body;
};

// The device's bytes for one frame (header + payload) in the form its stream version asks for.
std::vector<std::uint8_t> EncodeSimFrame(const SimFrame& frame, std::uint8_t stream_version);
std::vector<std::uint8_t> EncodeSimDescription(const StreamProfile& profile);

// Audio frames as devices send them: G.711 A-law bytes, or six 168-byte voice-kit frames.
SimFrame AlawAudioFrame(std::uint32_t time_stamp, std::size_t bytes);
SimFrame VoiceKitAudioFrame(std::uint32_t time_stamp);
// Puts one audio frame after every `every` video frames.
std::vector<SimFrame> InterleaveAudio(const std::vector<SimFrame>& video, int every,
                                      const SimFrame& audio);

class StreamPortSim {
 public:
  // Listens on `address` (dotted) at `port` (0: any free port).
  explicit StreamPortSim(StreamScript script, std::uint16_t port = 0,
                         const std::string& address = "127.0.0.1");
  ~StreamPortSim();
  StreamPortSim(const StreamPortSim&) = delete;
  StreamPortSim& operator=(const StreamPortSim&) = delete;

  bool listening() const { return listener_.valid(); }
  std::uint16_t port() const { return port_; }
  // The command port a client is given, so that it finds this stream port at port + 1.
  std::uint16_t command_port() const { return static_cast<std::uint16_t>(port_ - 1); }

  // Applies to connections accepted from now on.
  void SetScript(StreamScript script);
  // Ends every open connection the given way.
  void CloseConnections(Ending how);
  // Stalled connections send the rest of their frames.
  void Resume();

  int connections() const { return accepted_.load(); }
  bool WaitConnections(int count, std::chrono::milliseconds timeout);
  // Connections whose frames no longer go out: all of the script's were sent, or sending gave
  // up (a send failed because the client went, or the connection was ended).
  int streams_ended() const { return ended_.load(); }
  bool WaitStreamsEnded(int count, std::chrono::milliseconds timeout);
  // Frames fully written on all connections so far.
  std::uint64_t frames_sent() const { return frames_sent_.load(); }
  bool WaitFramesSent(std::uint64_t count, std::chrono::milliseconds timeout);
  // Connections the client closed (or broke) while the device still held them.
  int clients_closed() const { return clients_closed_.load(); }
  bool WaitClientsClosed(int count, std::chrono::milliseconds timeout);
  std::vector<SeenRequest> requests() const;
  std::vector<SeenMessage> messages() const;
  bool WaitMessages(std::size_t count, std::chrono::milliseconds timeout);

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection& c, StreamScript script);
  void ReadClient(Connection& c);
  bool SendFrames(Connection& c, const StreamScript& script);
  bool SendRange(Connection& c, const StreamScript& script, std::size_t begin, std::size_t end);

  std::uint16_t port_ = 0;
  platform::net::Socket listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> ended_{0};
  std::atomic<int> clients_closed_{0};
  std::atomic<std::uint64_t> frames_sent_{0};

  mutable std::mutex mutex_;  // guards script_, connections_, requests_, messages_
  std::condition_variable changed_;
  // Apart from changed_: every frame sent would otherwise wake every connection's sender.
  std::condition_variable frames_changed_;  // frames_sent_ grew
  StreamScript script_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<SeenRequest> requests_;
  std::vector<SeenMessage> messages_;
  std::thread acceptor_;
};

}  // namespace sim
