// A management mode chosen on the software page applies from the next start: the program
// starts itself again, and the new copy runs in the other mode.
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "center/app_settings.h"
#include "testing/harness/program_folder_fixture.h"

extern char** environ;

namespace center {
namespace {

class ModeChangeTest : public testing_support::ProgramFolderTest {
 protected:
  std::string Read(const char* name) const {
    std::stringstream text;
    text << std::ifstream(folder() / name).rdbuf();
    return text.str();
  }
};

TEST_F(ModeChangeTest, CentralModeChosenInSimpleModeStartsASecondCopyInCentralMode) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(CENTER_MODE_CHANGE_PROBE), nullptr};
  ASSERT_EQ(posix_spawn(&pid, CENTER_MODE_CHANGE_PROBE, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second line comes from the copy started after the first released the running-copy
  // mark; the first copy's process image was replaced, so the same process id ran both.
  EXPECT_EQ(Read("probe.log"), "main mode=0\nrestart asked\nmain mode=1\n");
  AppSettings settings;
  LoadConfig(settings, folder().string() + "/");
  EXPECT_EQ(settings.manage_mode, 1);
}

}  // namespace
}  // namespace center
