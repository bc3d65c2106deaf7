/*
 * Checks that a raise request reaches only the listener of the same program and folder, and that a
 * second listener with the same name is refused.
 */
#include "tools/common/instance_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <unistd.h>

namespace tools {
namespace {

std::filesystem::path FreshFolder(const char* name) {
  // The process id in the name keeps concurrent runs of the tests apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(InstanceLink, RaisesOnlyTheCopyOfTheSameProgramAndFolder) {
  const auto folder = FreshFolder("instance-link");
  std::atomic<int> playback{0};
  std::atomic<int> backup{0};
  InstanceLink first(folder, "rewindra", [&] { ++playback; });
  InstanceLink second(folder, "stowbox", [&] { ++backup; });
  ASSERT_TRUE(first.listening());
  ASSERT_TRUE(second.listening());
  EXPECT_TRUE(InstanceLink::AskRunningCopyToRaise(folder, "stowbox"));
  EXPECT_EQ(backup.load(), 1);
  EXPECT_EQ(playback.load(), 0);
  // Another folder gives another address with no listener, so connect fails, nothing is raised,
  // and the count stays 1.
  EXPECT_FALSE(InstanceLink::AskRunningCopyToRaise(folder / "elsewhere", "stowbox"));
  EXPECT_EQ(backup.load(), 1);
  std::filesystem::remove_all(folder);
}

TEST(InstanceLink, SecondListenerOfTheSameNameIsRefused) {
  const auto folder = FreshFolder("instance-link-twice");
  InstanceLink first(folder, "stowbox", [] {});
  // Same program and folder give the same abstract name, so this bind is refused.
  InstanceLink second(folder, "stowbox", [] {});
  EXPECT_TRUE(first.listening());
  EXPECT_FALSE(second.listening());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tools
