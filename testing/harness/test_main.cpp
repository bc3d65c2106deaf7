#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/outbound_policy.h"

namespace {

// Every test process may send only to loopback, or to the private namespace it runs in; a send
// anywhere else is refused by the socket layer and counted, and the count must stay zero.
class OutboundGuardCheck : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (platform::net::OutboundPolicy::DeniedCount() != 0 &&
        !platform::net::OutboundPolicy::DenialsExpected()) {
      fprintf(stderr, "outbound policy refused %llu sends during the tests\n",
              static_cast<unsigned long long>(platform::net::OutboundPolicy::DeniedCount()));
      fflush(stderr);
      _exit(3);
    }
  }
};

// The user's settings and data folders of a test process (and of the programs it starts) are
// folders of its own, removed at the end: no test writes into the home of whoever runs it.
class TestUserFolders {
 public:
  TestUserFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "suite-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  }
  ~TestUserFolders() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TestUserFolders(const TestUserFolders&) = delete;
  TestUserFolders& operator=(const TestUserFolders&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  testing::UnitTest::GetInstance()->listeners().Append(new OutboundGuardCheck);
  const TestUserFolders user_folders;
  return RUN_ALL_TESTS();
}
