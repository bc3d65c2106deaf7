/*
 * Answers the multicast probe on a background thread: listen_ is bound to the probe group and port
 * and joined to the group on every multicast-capable local address, and each answer is sent from
 * reply_, on a system-chosen port, back to the probe's source. Run polls with 100 ms receives, so
 * it sees stop_ soon after the destructor shuts listen_ down.
 */
#include "testing/sim/lan/sim_lan_device.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace sim {
namespace {

constexpr std::uint16_t kProbePort = 5250;
constexpr const char* kProbeGroup = "233.0.0.1";
const std::uint8_t kProbe[6] = {0x0A, 0x00, 0x00, 0x00, 0x06, 0x00};

}  // namespace

SimLanDevice::SimLanDevice(Options options) : options_(std::move(options)) {
  const in_addr group = *platform::net::ParseIPv4(kProbeGroup);
  listen_ = platform::net::OpenUdp(group, kProbePort, true);
  if (listen_) {
    for (const platform::net::LocalAddress& local : platform::net::LocalIPv4Addresses()) {
      if (local.multicast) platform::net::JoinMulticast(listen_.fd(), group, local.address);
    }
  }
  reply_ = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, 0);
  if (ready()) thread_ = std::thread([this] { Run(); });
}

SimLanDevice::~SimLanDevice() {
  stop_ = true;
  listen_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

void SimLanDevice::Run() {
  while (!stop_) {
    std::uint8_t in[64];
    sockaddr_in from{};
    const auto got = platform::net::RecvFrom(listen_.fd(), in, sizeof in, &from,
                                             std::chrono::milliseconds(100));
    // Only a datagram exactly equal to kProbe counts; anything else gets no reply.
    if (!got || *got != sizeof kProbe || std::memcmp(in, kProbe, sizeof kProbe) != 0) continue;
    ++probes_;
    // Built at 80 bytes or more so the fixed offsets fit, then cut or zero-padded to answer_size:
    // 40 sends the first 40 bytes, 100 adds 20 zeros.
    std::vector<std::uint8_t> answer(std::max<std::size_t>(options_.answer_size, 80), 0);
    answer[0] = options_.first_byte;
    answer[1] = options_.network_byte;
    // Type code little-endian: 181 gives 0xB5, 0x00.
    answer[2] = static_cast<std::uint8_t>(options_.type_code & 0xFF);
    answer[3] = static_cast<std::uint8_t>(options_.type_code >> 8);
    // At most 73 name bytes, so at least one NUL stays before byte 80.
    const std::size_t name_size = std::min<std::size_t>(options_.name.size(), 73);
    std::memcpy(answer.data() + 6, options_.name.data(), name_size);
    // Overwrites everything from byte 6 to the end with 'N', leaving no NUL after the name.
    if (options_.fill_name_field) std::memset(answer.data() + 6, 'N', answer.size() - 6);
    answer.resize(options_.answer_size);
    platform::net::SendTo(reply_.fd(), from, answer.data(), answer.size());
  }
}

}  // namespace sim
