// The device session's reading of replies as a device (or whatever answers on its port) may
// send them: the session's requests run one after another over a stream socket whose peer
// writes the fuzzer's bytes in pieces, each written only once the session has read everything
// before it, so headers and bodies arrive split over several receives. The session checks each
// reply's command and length and never reads past a body; at the end of the bytes the peer
// closes, so a read still waiting ends at once.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/device.h"
#include "fuzz/fuzz_pieces.h"

namespace {

using namespace std::chrono_literals;

engine::protocol::DeviceRecord Record() {
  engine::protocol::DeviceRecord record;
  record.device_type = engine::protocol::kDeviceTypeNvr;
  engine::protocol::SetText(record.address, "127.0.0.1");
  record.port = 8000;
  engine::protocol::SetText(record.user, "admin");
  engine::protocol::SetText(record.password, "secret");
  return record;
}

// A session whose command connection is one end of a socket pair instead of a TCP connect.
class PairedDevice : public engine::CDevice {
 public:
  explicit PairedDevice(int fd) : CDevice(Record(), nullptr) {
    SetTimeouts({1s, 2s});
    socket_ = platform::net::Socket(fd);
  }
};

// Bytes written on `fd` that the other end has not read yet.
int Unread(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  platform::net::Socket peer(fds[1]);
  std::atomic<bool> done{false};
  const auto pieces = fuzz::Pieces(data, size);
  std::thread device([&] {
    for (const auto& piece : pieces) {
      if (::send(peer.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(piece.size())) {
        break;
      }
      while (!done.load() && Unread(peer.fd()) > 0) std::this_thread::sleep_for(20us);
      if (done.load()) break;
    }
    ::shutdown(peer.fd(), SHUT_WR);
  });
  {
    PairedDevice session(fds[0]);
    session.Login();
    const auto table = session.GetChannelTable();
    if (table.count > engine::protocol::kMaxChannels) __builtin_trap();
    std::string version;
    session.GetVersion(&version);
    std::vector<engine::protocol::ListItem> items;
    session.QueryList(1, "list", &items);
    session.HasSdCard();
    engine::CDevice::DeviceConfig config;
    session.QueryDeviceConfig(&config);
    session.Login();
    done = true;
  }
  device.join();
  return 0;
}
