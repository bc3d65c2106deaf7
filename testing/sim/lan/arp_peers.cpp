#include "testing/sim/lan/arp_peers.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/shell/process.h"

namespace sim {
namespace {

std::atomic<int> g_networks{0};

// Runs in the forked holder: a fresh namespace in which each interface answers ARP only for its
// own address (otherwise every macvlan would answer for all of them), then waits to be released.
[[noreturn]] void HoldNamespace(int ready_fd, int release_fd) {
  char status = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
  if (status == 1) {
    const int all = open("/proc/sys/net/ipv4/conf/all/arp_ignore", O_WRONLY);
    if (all < 0 || write(all, "1", 1) != 1) status = 0;
    if (all >= 0) close(all);
  }
  if (write(ready_fd, &status, 1) != 1) _exit(1);
  char byte;
  while (read(release_fd, &byte, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

ArpPeerNetwork::ArpPeerNetwork(std::string prefix, std::vector<ArpPeer> peers)
    : prefix_(std::move(prefix)), near_end_("arpnet" + std::to_string(g_networks.fetch_add(1))) {
  int ready[2];
  int release[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  holder_ = fork();
  if (holder_ == 0) {
    close(ready[0]);
    close(release[1]);
    HoldNamespace(ready[1], release[0]);
  }
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char status = 0;
  const bool started = holder_ > 0 && read(ready[0], &status, 1) == 1 && status == 1;
  close(ready[0]);
  if (!started) return;

  const std::string far_end = near_end_ + "p";
  const std::string pid = std::to_string(holder_);
  bool ok = Run({"link", "add", near_end_, "type", "veth", "peer", "name", far_end, "netns", pid}) &&
            Run({"addr", "add", local_address() + "/24", "dev", near_end_}) &&
            Run({"link", "set", near_end_, "up"}) &&
            RunInPeers({"link", "set", far_end, "up"});
  for (const ArpPeer& peer : peers) {
    if (!ok) break;
    const std::string name = "h" + std::to_string(peer.host);
    ok = RunInPeers({"link", "add", "link", far_end, "name", name, "type", "macvlan", "mode",
                     "bridge"}) &&
         RunInPeers({"link", "set", name, "address", peer.mac}) &&
         RunInPeers({"addr", "add", prefix_ + "." + std::to_string(peer.host) + "/24", "dev",
                     name}) &&
         RunInPeers({"link", "set", name, "up"});
  }
  ready_ = ok;
}

ArpPeerNetwork::~ArpPeerNetwork() {
  if (release_fd_ >= 0) close(release_fd_);
  if (holder_ > 0) {
    int status = 0;
    waitpid(holder_, &status, 0);
  }
  // The far end goes with the holder's namespace and takes the near end with it, but the kernel
  // tears namespaces down in the background: wait (bounded) until the near end is gone, so the
  // next test does not see it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (if_nametoindex(near_end_.c_str()) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ArpPeerNetwork::Run(const std::vector<std::string>& arguments) {
  platform::shell::ProgramStart start;
  start.program = "ip";
  start.arguments = arguments;
  return platform::shell::RunProgram(start, std::chrono::seconds(10)) == 0;
}

bool ArpPeerNetwork::RunInPeers(std::vector<std::string> arguments) {
  platform::shell::ProgramStart start;
  start.program = "nsenter";
  start.arguments = {"--net=/proc/" + std::to_string(holder_) + "/ns/net", "ip"};
  start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
  return platform::shell::RunProgram(start, std::chrono::seconds(10)) == 0;
}

}  // namespace sim
