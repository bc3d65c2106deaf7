/*
 * Tests of the application object's start. Two tests spawn the probe program as a second process,
 * steer it through marker files in the program folder and read what it wrote to probe.log. The
 * others build the object in this process, passing lambdas for the login and the main window and
 * recording whether each ran. In those tests a lock taken by the test itself plays the copy that
 * is already running or closing.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "center/center_app.h"
#include "testing/harness/program_folder_fixture.h"

// Passed to posix_spawn so that the probe inherits this process's environment.
extern char** environ;

namespace center {
namespace {

using namespace std::chrono_literals;

class CenterAppTest : public testing_support::ProgramFolderTest {
 protected:
  void Touch(const char* name) const { std::ofstream(folder() / name) << ""; }
  std::string ProbeLog() const {
    std::ifstream in(folder() / "probe.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  pid_t StartProbe() const {
    pid_t pid = 0;
    // posix_spawn needs the argument list to end with nullptr; "--flag" means the probe's
    // ExitInstance gets an argument besides the program path.
    char* argv[] = {const_cast<char*>(CENTER_APP_PROBE), const_cast<char*>("--flag"), nullptr};
    EXPECT_EQ(posix_spawn(&pid, CENTER_APP_PROBE, nullptr, nullptr, argv, environ), 0);
    return pid;
  }
  static int WaitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A probe killed by a signal gives -1, which never matches an expected status of 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Bounded generously: a probe built with the sanitizers takes seconds to start.
  bool WaitForLog(const std::string& text) const {
    // 3000 tries at 10 ms each allow about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (ProbeLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(CenterAppTest, ASecondCopyEndsSilentlyWhileTheFirstRuns) {
  Touch("hold");
  const pid_t first = StartProbe();
  // Waiting for "holding" makes sure the first probe owns the mark before the second one starts.
  ASSERT_TRUE(WaitForLog("holding"));
  const pid_t second = StartProbe();
  EXPECT_EQ(WaitExit(second), 0);
  // The second copy neither asked for a login nor opened a window.
  EXPECT_EQ(ProbeLog(), "main\nholding\nanother\n");
  Touch("release");
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(CenterAppTest, ACopyInThisProcessHoldingTheMarkStopsStartUpBeforeTheSettings) {
  // The test's own lock owns the mark, so InitInstance finds another copy running.
  platform::win::SingleInstanceLock running(folder(), CCenterApp::kInstanceName);
  ASSERT_EQ(running.state(), platform::win::SingleInstanceLock::State::kOwned);
  bool window_ran = false;
  AppSettings settings;
  CCenterApp app(settings, {[](AppSettings&) { return true; },
                            [&](CCenterApp&, AppSettings&, const std::vector<std::string>&) {
                              window_ran = true;
                            }});
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(app.another_copy_runs());
  EXPECT_FALSE(window_ran);
  // An empty settings_path shows that the settings were never loaded.
  EXPECT_TRUE(settings.settings_path.empty());
}

// A copy still ending after the start's wait: the start says so instead of ending silently,
// and opens nothing.
TEST_F(CenterAppTest, AStartThatFindsTheLastCopyStillClosingSaysSo) {
  platform::win::SingleInstanceLock closing(folder(), CCenterApp::kInstanceName);
  ASSERT_EQ(closing.state(), platform::win::SingleInstanceLock::State::kOwned);
  // After MarkEnding the mark looks like a copy that is still closing, not one that is running.
  closing.MarkEnding();
  bool window_ran = false;
  int said = 0;
  AppSettings settings;
  CCenterApp::Windows windows{[](AppSettings&) { return true; },
                              [&](CCenterApp&, AppSettings&, const std::vector<std::string>&) {
                                window_ran = true;
                              }};
  windows.say_still_closing = [&] { ++said; };
  CCenterApp app(settings, std::move(windows));
  EXPECT_FALSE(app.InitInstance());
  // Exactly one notice is given, even though the start waited and looked again.
  EXPECT_EQ(said, 1);
  EXPECT_FALSE(window_ran);
  EXPECT_TRUE(settings.settings_path.empty());
}

struct LoginCase {
  const char* cfg;
  bool login_answer;
  bool login_shown;
  bool window_ran;
};
// Gives each case a readable name in gtest's output, such as "" login 0.
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << '"' << c.cfg << "\" login " << c.login_answer;
}


class LoginDecision : public CenterAppTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(LoginDecision, LoginDialogOnlyWhenAutoLoginDoesNotApply) {
  std::ofstream(folder() / kSettingsFileName) << GetParam().cfg;
  bool login_shown = false;
  bool window_ran = false;
  AppSettings settings;
  CCenterApp app(settings, {[&](AppSettings&) {
                              login_shown = true;
                              return GetParam().login_answer;
                            },
                            [&](CCenterApp&, AppSettings&, const std::vector<std::string>&) {
                              window_ran = true;
                            }});
  // InitInstance returns false in every case, whether or not the window ran.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(login_shown, GetParam().login_shown);
  EXPECT_EQ(window_ran, GetParam().window_ran);
}

// An empty file skips the login and runs the window; bAutoLogin=0 shows the login and runs the
// window only if it answers true; matching pwd and autologinpwd ("abc") skip the login; "abc"
// against "abd" shows it.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginDecision,
    testing::Values(LoginCase{"", false, false, true},
                    LoginCase{"[Model]\nbAutoLogin=0\n", true, true, true},
                    LoginCase{"[Model]\nbAutoLogin=0\n", false, true, false},
                    LoginCase{"[useset]\npwd=abc\nautologinpwd=abd\n", false, true, false},
                    LoginCase{"[useset]\npwd=abc\nautologinpwd=abc\n", false, false, true}));

TEST_F(CenterAppTest, AModeChangeStartsTheProgramAgainOnceTheMarkIsFree) {
  Touch("restart-once");
  const pid_t probe = StartProbe();
  EXPECT_EQ(WaitExit(probe), 0);
  // The new copy got the mark (it ran its window instead of ending as a second copy).
  EXPECT_EQ(ProbeLog(), "main\nmain\n");
  // It runs under the program's own name, as the first did.
  std::stringstream names;
  names << std::ifstream(folder() / "names.log").rdbuf();
  // /proc/self/comm keeps at most 15 characters of a process name, so the expected name is cut the
  // same way.
  const std::string name = std::filesystem::path(CENTER_APP_PROBE).filename().string().substr(0, 15);
  EXPECT_EQ(names.str(), name + "\n" + name + "\n");
}

}  // namespace
}  // namespace center
