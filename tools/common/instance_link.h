#pragma once
// The running copy of a program listens on a local socket named after the program and its
// program folder; a second start finds the single-instance lock held, asks the running copy
// through the socket to bring its window to the front, and ends.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tools {

class InstanceLink {
 public:
  // on_raise runs on the link's own thread for every request.
  InstanceLink(const std::filesystem::path& programFolder, std::string_view program,
               std::function<void()> on_raise);
  ~InstanceLink();
  InstanceLink(const InstanceLink&) = delete;
  InstanceLink& operator=(const InstanceLink&) = delete;

  bool listening() const { return fd_ >= 0; }

  // From the second copy: true when the running copy took the request.
  static bool AskRunningCopyToRaise(const std::filesystem::path& programFolder,
                                    std::string_view program);

 private:
  void Serve();

  int fd_ = -1;
  std::function<void()> on_raise_;
  std::thread thread_;
};

}  // namespace tools
