/*
 * Tests CP2PLibrary against a stub build copied into the fixture's program folder. The main case
 * checks that the default constructor binds all seven functions. It then drives the stub through
 * init, connect, vcon create and send, sees a delivery arrive on another thread, and sees
 * deliveries stop after exit. Other cases cover a missing file, a relative path and a stub that
 * lacks the vcon functions.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/p2plib/p2p_library.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/p2p_stub/p2p_stub_control.h"

namespace engine {
namespace {

using testing_support::P2PStubControl;

class P2PLibraryTest : public testing_support::ProgramFolderTest {
 protected:
  // Copies the built library under kFileName into folder(), where the default constructor then
  // finds it. copy_file with default options fails if the file already exists, so each test
  // installs once.
  std::filesystem::path Install(const std::filesystem::path& built) {
    const auto path = folder() / CP2PLibrary::kFileName;
    std::filesystem::copy_file(built, path);
    return path;
  }
};

// The callback table holds plain function pointers, so RecordVconData can reach test state only
// through globals. These are written on the library's thread and read by the test after Flush.
std::atomic<int> g_vcon_calls{0};
std::atomic<bool> g_on_other_thread{false};
std::thread::id g_test_thread;
std::string g_received;

void RecordVconData(void*, void* data, int len) {
  g_received.assign(static_cast<char*>(data), static_cast<std::size_t>(len));
  // The first test expects this to be true: the stub calls back on a thread other than the test's.
  g_on_other_thread = std::this_thread::get_id() != g_test_thread;
  ++g_vcon_calls;
}

TEST_F(P2PLibraryTest, BindsTheSevenFunctionsFromTheProgramFolder) {
  const auto path = Install(P2PStubControl::BuiltPath());
  CP2PLibrary library;
  ASSERT_TRUE(library.loaded());
  EXPECT_NE(library.cv_p2p_init, nullptr);
  EXPECT_NE(library.cv_p2p_connect, nullptr);
  EXPECT_NE(library.cv_p2p_close, nullptr);
  EXPECT_NE(library.cv_p2p_exit, nullptr);
  EXPECT_NE(library.cv_p2p_vcon_create, nullptr);
  EXPECT_NE(library.cv_p2p_vcon_send, nullptr);
  EXPECT_NE(library.cv_p2p_vcon_destroy, nullptr);

  P2PStubControl stub(path);
  ASSERT_TRUE(stub.bound());
  P2PCallbacks table{};
  table.on_vcon_data = RecordVconData;
  g_test_thread = std::this_thread::get_id();
  ASSERT_EQ(library.cv_p2p_init(&table), 0);
  void* handle = library.cv_p2p_connect("VRX000123456", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(stub.LastConnect(), "VRX000123456/1");
  char app[] = "app_server";
  P2PVcon* vcon = library.cv_p2p_vcon_create(handle, app, 20000, 5505);
  ASSERT_NE(vcon, nullptr);
  EXPECT_EQ(stub.LastVcon(), "app_server:5505");
  EXPECT_EQ(library.cv_p2p_vcon_send(vcon, 3, "abc"), 0);
  EXPECT_EQ(stub.Sent(0), "abc");

  // The counts and text are checked only after Flush, because the callback runs on the stub's
  // thread.
  stub.Deliver(handle, "payload");
  ASSERT_TRUE(stub.Flush());
  EXPECT_EQ(g_vcon_calls.load(), 1);
  EXPECT_EQ(g_received, "payload");
  EXPECT_TRUE(g_on_other_thread.load());

  EXPECT_EQ(library.cv_p2p_vcon_destroy(vcon), 0);
  library.cv_p2p_close(handle);
  EXPECT_EQ(library.cv_p2p_exit(), 0);
  // Callbacks are off after the exit: nothing more arrives.
  stub.Deliver(handle, "late");
  ASSERT_TRUE(stub.Flush());
  EXPECT_EQ(g_vcon_calls.load(), 1);

  // Free comes after the vcon is destroyed, the handle closed and cv_p2p_exit called, so no handle
  // is open when the module is unloaded.
  library.Free();
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.cv_p2p_init, nullptr);
  EXPECT_EQ(library.cv_p2p_vcon_send, nullptr);
}

TEST_F(P2PLibraryTest, MissingLibraryLeavesEveryPointerNull) {
  testing::internal::CaptureStdout();
  CP2PLibrary library;
  // With nothing installed, the default constructor prints this fixed line naming kFileName and
  // binds nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "load libcvp2p.so failed\n");
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.cv_p2p_init, nullptr);
  EXPECT_EQ(library.cv_p2p_connect, nullptr);
  EXPECT_EQ(library.cv_p2p_exit, nullptr);
  EXPECT_EQ(library.cv_p2p_vcon_destroy, nullptr);
}

TEST_F(P2PLibraryTest, ARelativePathIsNotSearchedFor) {
  Install(P2PStubControl::BuiltPath());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder());
  // Even with the library in the working directory, a bare name must not load, because Load passes
  // only absolute paths to dlopen. The directory is restored right after so later tests run where
  // they started.
  CP2PLibrary library(std::filesystem::path(CP2PLibrary::kFileName));
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(library.loaded());
}

TEST_F(P2PLibraryTest, ANameTheLibraryLacksLeavesOnlyItsPointerNull) {
  // The partial stub exports the four connection functions but not the three vcon ones, and each
  // pointer is checked on its own.
  Install(P2PStubControl::PartialBuiltPath());
  CP2PLibrary library;
  ASSERT_TRUE(library.loaded());
  EXPECT_NE(library.cv_p2p_init, nullptr);
  EXPECT_NE(library.cv_p2p_connect, nullptr);
  EXPECT_NE(library.cv_p2p_close, nullptr);
  EXPECT_NE(library.cv_p2p_exit, nullptr);
  EXPECT_EQ(library.cv_p2p_vcon_create, nullptr);
  EXPECT_EQ(library.cv_p2p_vcon_send, nullptr);
  EXPECT_EQ(library.cv_p2p_vcon_destroy, nullptr);
}

}  // namespace
}  // namespace engine
