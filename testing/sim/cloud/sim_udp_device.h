#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/sim/cloud/media_frames.h"
#include "testing/sim/cloud/udp_loop.h"

namespace sim::cloud {

struct SimCloudStreamOptions {
  std::vector<SimFrame> frames;
  std::size_t piece = 1000;          // data bytes per fragment
  std::size_t tail = 0;              // small P-frames after the frames, to fill look-ahead windows
  std::uint32_t first_sequence = 1000;
  std::uint32_t ssrc = 0x5151AAAA;
  std::uint8_t payload_type = 96;
  std::set<std::uint32_t> drop_once;  // fragment sequences lost the first time only
  bool swap_pairs = false;            // every two packets go out in reverse order
  bool duplicate = false;             // every packet goes out twice
  std::size_t foreign_every = 0;      // > 0: a packet of another payload type before every n-th
  std::uint8_t codec = 1;
  std::uint8_t version = 104;
  std::uint16_t sub_width = 352, sub_height = 288, main_width = 704, main_height = 576;
};

struct SimUdpDeviceOptions {
  std::string address = "127.0.0.3";
  std::string user = "admin";
  std::string password = "1234";
  std::int8_t count_a = 4, count_b = 1;
  std::optional<std::uint32_t> online_mask;
  bool absent = false;       // every request is answered by 0xFF
  bool wrong_code = false;   // command answers echo another code
  bool check_login = false;  // a login naming another user or password is refused
  bool silent_login = false;  // a login is kept and never answered
  // Cameras numbered from 1 (count_a x count_b of them): a stream request for camera 0 or one
  // beyond them, or for a file whose "camera NN" folder names another camera, is not answered,
  // and a media start naming such a camera is ignored.
  bool numbered_cameras = false;
  // After the last packet of a recording file, the sender leaves with an RTCP BYE.
  bool bye_after_file = false;
  SimCloudStreamOptions stream;
};

// A cloud device on a loopback UDP port: the short login, 182-byte commands with 14-byte
// answers, the stream answer (live 102, or a recording file 103 started by command 13), and
// RTP media (with losses, resends, reordering) to whoever sent
// the media start; it also answers hole punching. Everything received is kept for tests.
class SimUdpDevice {
 public:
  explicit SimUdpDevice(SimUdpDeviceOptions options);
  ~SimUdpDevice();

  sockaddr_in endpoint() const { return loop_->endpoint(); }
  std::uint16_t port() const { return loop_->port(); }
  // The device's own 'g' towards a client, as the relay server asks it to.
  void PunchTo(const sockaddr_in& client);

  struct Received {
    std::vector<Bytes> logins, commands, media_starts, file_starts, resends, choices, rtcp,
        punches, other;
  };
  Received Log() const;
  // Wait until so many messages of a kind have arrived.
  bool WaitForRtcp(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForResends(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForMediaStart(std::chrono::milliseconds timeout) const;
  // Until a client's RTCP holds a BYE: it left the stream.
  bool WaitForBye(std::chrono::milliseconds timeout) const;

 private:
  void Handle(const Bytes& d, const sockaddr_in& from);
  Bytes LoginAnswer(const Bytes& login) const;
  Bytes CommandAnswer(const Bytes& request) const;
  // Whether a 182-byte request's block names a camera this device has (and, with a path, the
  // path's camera folder the same camera).
  bool NamesACamera(const Bytes& request, bool with_path) const;
  void SendMedia(const sockaddr_in& to);
  void SendBye(const sockaddr_in& to);

  const SimUdpDeviceOptions options_;
  mutable std::mutex lock_;  // guards log_, sent_, media_started_
  Received log_;
  std::map<std::uint32_t, Bytes> sent_;  // fragment sequence -> datagram, for resends
  bool media_started_ = false;
  std::unique_ptr<UdpLoop> loop_;
};

}  // namespace sim::cloud
