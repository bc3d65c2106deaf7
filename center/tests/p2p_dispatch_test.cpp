/*
 * Tests the dispatch table behind the P2P library's callbacks by loading a stub copy of the
 * library from a program folder and having the stub deliver data and error text on its own thread.
 * The fixture fills the callback table and installs a Target as the callback target before
 * initializing the library, and tears down in the reverse order. Each Target owns a
 * P2PDispatchTable that routes every delivery by handle to a channel or session receiver. Tests
 * register receivers, make the stub deliver, then Flush before checking what each receiver
 * recorded.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "center/p2p_callbacks.h"
#include "center/p2p_dispatch.h"
#include "engine/p2plib/p2p_library.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/p2p_stub/p2p_stub_control.h"

namespace center {
namespace {

using testing_support::P2PStubControl;

// A channel or session as the dispatcher sees it: a handle and what arrived for it.
class Receiver : public engine::P2PReceiver {
 public:
  // The handle given here is the one the table matches deliveries against; a receiver built with
  // nullptr never matches, since null deliveries are not dispatched.
  explicit Receiver(void* handle) : handle_(handle) {}
  void* GetP2PHandle() const override { return handle_; }
  // Runs on the library's thread, so both lists are appended under the lock that the test thread's
  // readers also take.
  void OnP2PData(void* handle, const void* data, int length) override {
    std::lock_guard lock(mutex_);
    handles_.push_back(handle);
    packets_.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  // Returns a copy, so the caller reads it without holding the lock while deliveries may still
  // arrive.
  std::vector<std::string> packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<void*> handles() const {
    std::lock_guard lock(mutex_);
    return handles_;
  }

 private:
  void* handle_;
  mutable std::mutex mutex_;  // guards the two lists
  std::vector<void*> handles_;
  std::vector<std::string> packets_;
};

// Receives the library's callbacks: data goes straight into the table, and error text is stored
// for the test to read under `mutex`.
class Target : public P2PCallbackTarget {
 public:
  void DispatchP2PData(void* handle, const void* data, int length) override {
    table.Dispatch(handle, data, length);
  }
  void ReportP2PError(const std::string& text) override {
    std::lock_guard lock(mutex);
    errors.push_back(text);
  }
  P2PDispatchTable table;
  std::mutex mutex;  // guards errors
  std::vector<std::string> errors;
};

class P2PDispatchTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The stub is copied under the file name CP2PLibrary loads, so the library object below ends
    // up driving the stub.
    path_ = folder() / engine::CP2PLibrary::kFileName;
    std::filesystem::copy_file(P2PStubControl::BuiltPath(), path_);
    library_ = std::make_unique<engine::CP2PLibrary>();
    stub_ = std::make_unique<P2PStubControl>(path_);
    FillP2PCallbacks(&callbacks_);
    SetP2PCallbackTarget(&target_);
    ASSERT_EQ(library_->cv_p2p_init(&callbacks_), 0);
  }
  void TearDown() override {
    // The library is exited before the target is cleared, and the stub control is released before
    // the library object.
    library_->cv_p2p_exit();
    SetP2PCallbackTarget(nullptr);
    stub_.reset();
    library_.reset();
    ProgramFolderTest::TearDown();
  }

  std::filesystem::path path_;
  std::unique_ptr<engine::CP2PLibrary> library_;
  std::unique_ptr<P2PStubControl> stub_;
  engine::P2PCallbacks callbacks_{};
  Target target_;
};

// Cycles 26 characters from `first`; for example Bytes(28) is the alphabet followed by "ab".
std::string Bytes(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

// Four slots are filled and the other four stay null.
TEST_F(P2PDispatchTest, TableHoldsTheSlotsTheContainerNeeds) {
  EXPECT_NE(callbacks_.on_connect, nullptr);
  EXPECT_NE(callbacks_.on_status, nullptr);
  EXPECT_NE(callbacks_.on_vcon_data, nullptr);
  EXPECT_NE(callbacks_.on_error, nullptr);
  EXPECT_EQ(callbacks_.on_frame, nullptr);
  EXPECT_EQ(callbacks_.on_login, nullptr);
  EXPECT_EQ(callbacks_.on_ptz, nullptr);
  EXPECT_EQ(callbacks_.on_reserved, nullptr);
}

// A device delivery has its first 36 bytes stripped and reaches the session with a null handle, so
// Bytes(37, 'A') arrives as the single byte 'A' + 36 % 26, 'K'; 35 or 36 bytes leave nothing and
// are dropped. Channel deliveries arrive whole with their own handle.
TEST_F(P2PDispatchTest, ChannelsGetTheWholePayloadAndDevicesThePayloadLessTheirHead) {
  void* channel_handle = library_->cv_p2p_connect("CHANNEL00001", 1);
  void* device_handle = library_->cv_p2p_connect("DEVICE000001", 1);
  auto channel = std::make_shared<Receiver>(channel_handle);
  auto device = std::make_shared<Receiver>(device_handle);
  // A session registered under the channel's handle checks which lookup wins.
  auto device_with_channel_handle = std::make_shared<Receiver>(channel_handle);
  target_.table.SetDevice(0, device_with_channel_handle);
  target_.table.SetChannel(5, channel);
  target_.table.SetDevice(7, device);

  struct Case {
    void* handle;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {channel_handle, Bytes(10)},          // short, but a channel parses its own data
      {channel_handle, Bytes(100)},
      {device_handle, Bytes(35)},           // shorter than the device head: dropped
      {device_handle, Bytes(36)},           // nothing behind the head: dropped
      {device_handle, Bytes(37, 'A')},
      {device_handle, Bytes(200, 'k')},
      {reinterpret_cast<void*>(0x7777), Bytes(64)},  // nobody's handle
  };
  for (const Case& c : cases) stub_->Deliver(c.handle, c.bytes);
  ASSERT_TRUE(stub_->Flush());

  EXPECT_EQ(channel->packets(), (std::vector<std::string>{Bytes(10), Bytes(100)}));
  // A channel with the handle wins over a session with the same handle.
  EXPECT_TRUE(device_with_channel_handle->packets().empty());
  EXPECT_EQ(device->packets(),
            (std::vector<std::string>{Bytes(37, 'A').substr(36), Bytes(200, 'k').substr(36)}));
  for (void* h : device->handles()) EXPECT_EQ(h, nullptr);
  for (void* h : channel->handles()) EXPECT_EQ(h, channel_handle);
}

// Replacing a channel with nullptr clears its slot, so the later delivery finds nobody.
TEST_F(P2PDispatchTest, NothingArrivesForANullHandleOrAfterTheEntryIsCleared) {
  auto device = std::make_shared<Receiver>(nullptr);
  target_.table.SetDevice(0, device);
  stub_->Deliver(nullptr, Bytes(80));
  ASSERT_TRUE(stub_->Flush());
  EXPECT_TRUE(device->packets().empty());

  void* handle = library_->cv_p2p_connect("CHANNEL00001", 1);
  auto channel = std::make_shared<Receiver>(handle);
  target_.table.SetChannel(0, channel);
  target_.table.SetChannel(0, nullptr);
  stub_->Deliver(handle, Bytes(80));
  ASSERT_TRUE(stub_->Flush());
  EXPECT_TRUE(channel->packets().empty());
}

// The stub raises the error on its thread, so the list is read under the target's lock.
TEST_F(P2PDispatchTest, ErrorTextsReachTheTargetFromTheLibraryThread) {
  stub_->Error("GWReq failed");
  ASSERT_TRUE(stub_->Flush());
  std::lock_guard lock(target_.mutex);
  EXPECT_EQ(target_.errors, (std::vector<std::string>{"GWReq failed"}));
}

// A receiver that the container drops while its delivery runs must stay alive until the
// delivery has returned.
class SlowReceiver : public engine::P2PReceiver {
 public:
  // The destructor clears `alive`, and each delivery sets `entered` and then sleeps 100 ms, which
  // keeps it running long enough for the test to drop the receiver meanwhile.
  SlowReceiver(void* handle, std::atomic<bool>* alive, std::atomic<bool>* entered)
      : handle_(handle), alive_(alive), entered_(entered) {}
  ~SlowReceiver() override { *alive_ = false; }
  void* GetP2PHandle() const override { return handle_; }
  void OnP2PData(void*, const void*, int) override {
    *entered_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  void* handle_;
  std::atomic<bool>* alive_;
  std::atomic<bool>* entered_;
};

// The test's own pointer is moved into the table, so once the slot is cleared nothing but the
// running delivery can keep the receiver alive; it must still be alive then and destroyed only
// after Flush.
TEST_F(P2PDispatchTest, AChannelDroppedDuringItsDeliveryIsFreedOnlyAfterIt) {
  void* handle = library_->cv_p2p_connect("CHANNEL00001", 1);
  std::atomic<bool> alive{true};
  std::atomic<bool> entered{false};
  auto channel = std::make_shared<SlowReceiver>(handle, &alive, &entered);
  target_.table.SetChannel(3, std::move(channel));
  stub_->Deliver(handle, Bytes(40));
  while (!entered) std::this_thread::yield();
  target_.table.SetChannel(3, nullptr);  // the container closes the channel meanwhile
  EXPECT_TRUE(alive.load());
  ASSERT_TRUE(stub_->Flush());
  EXPECT_FALSE(alive.load());
}

}  // namespace
}  // namespace center
