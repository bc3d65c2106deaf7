/*
 * Lets a second start of a program reach the running one. The constructor binds a listening local
 * socket at an abstract address built from the program name and the folder, then starts a thread
 * that accepts connections, runs on_raise for each one-byte 'R' request and answers 'K'.
 * AskRunningCopyToRaise connects to the same address, sends 'R' and waits for 'K'. The destructor
 * shuts the socket down to end the thread's accept, then joins it.
 */
#include "tools/common/instance_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tools {
namespace {

// An abstract socket name (no file to leave behind), one per program and program folder.
socklen_t AddressOf(const std::filesystem::path& folder, std::string_view program,
                    sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The program name is cut to 32 characters; the folder is normalized before hashing, so "a/./b"
  // and "a/b" give one name.
  const std::string name = "suite-" + std::string(program.substr(0, 32)) + "-" +
                           std::to_string(std::hash<std::string>{}(folder.lexically_normal().string()));
  // sun_path[0] stays zero from the memset, which makes the address abstract.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Only the used bytes are counted, since in an abstract name trailing zeros would belong to the
  // name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

InstanceLink::InstanceLink(const std::filesystem::path& programFolder, std::string_view program,
                           std::function<void()> on_raise)
    : on_raise_(std::move(on_raise)) {
  sockaddr_un address;
  const socklen_t length = AddressOf(programFolder, program, address);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Binding fails when another listener holds the same name; fd_ at -1 then makes listening false
  // and the destructor skip.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

InstanceLink::~InstanceLink() {
  if (fd_ < 0) return;
  // Wakes the accept below; the thread ends on its error.
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

void InstanceLink::Serve() {
  for (;;) {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      // An interrupted accept is retried; any other error, including the one after shutdown, ends
      // the thread.
      if (errno == EINTR) continue;
      return;
    }
    char request = 0;
    const bool asked = ::recv(peer, &request, 1, 0) == 1 && request == 'R';
    if (asked && on_raise_) on_raise_();
    const char answer = 'K';
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE.
    if (asked) (void)::send(peer, &answer, 1, MSG_NOSIGNAL);
    ::close(peer);
  }
}

bool InstanceLink::AskRunningCopyToRaise(const std::filesystem::path& programFolder,
                                         std::string_view program) {
  sockaddr_un address;
  const socklen_t length = AddressOf(programFolder, program, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Bounds the wait for the answer to two seconds.
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    const char request = 'R';
    char answer = 0;
    done = ::send(fd, &request, 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &answer, 1, 0) == 1 &&
           answer == 'K';
  }
  ::close(fd);
  return done;
}

}  // namespace tools
