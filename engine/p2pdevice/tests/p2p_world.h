#pragma once

// The real P2P library, loaded from a program folder of the test's own, against the simulated
// gateway, cloud server and camera on loopback. The camera serves "app_server" and "spook".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/p2plib/p2p_library.h"
#include "engine/p2plib/p2p_receiver.h"
#include "engine/protocol/device_record.h"
#include "testing/sim/p2p/cloud_sims.h"
#include "testing/sim/p2p/device_apps.h"
#include "testing/sim/p2p/device_sim.h"

namespace engine::p2p_test {

inline constexpr const char* kCloudId = "CRN20260117A";  // a long ID: reached through the library

// The numbered clip the camera plays, as "spook" frames.
std::vector<sim::SpookFrame> NumberedClip(int first_number, int count);

bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Routes the library's data to the receivers registered, as the live view does.
class Routes {
 public:
  void Add(P2PReceiver* receiver);
  // A session gets the device's replies without the device's head, as the live view hands them.
  void AddDevice(P2PReceiver* receiver);
  void Remove(P2PReceiver* receiver);
  void Deliver(void* handle, const void* data, int length);
  // Called inside each delivery, before the receiver gets it (on the library's thread).
  void SetHook(std::function<void()> hook);
  int delivered() const;

 private:
  mutable std::mutex lock_;  // guards receivers_, hook_, delivered_
  std::vector<std::pair<P2PReceiver*, bool>> receivers_;  // receiver, takes the head off
  std::function<void()> hook_;
  int delivered_ = 0;
};

class P2PWorldTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)starts the camera with these answers.
  void StartCamera(sim::AppServerOptions login = {}, sim::SpookOptions stream = {});
  protocol::DeviceRecord Record(const std::string& password = "secret") const;

  std::filesystem::path folder_;
  std::unique_ptr<sim::GatewaySim> gateway_;
  std::unique_ptr<sim::CloudServerSim> cloud_;
  std::unique_ptr<sim::DeviceSim> camera_;
  std::shared_ptr<sim::DeviceAppsControl> control_;
  std::shared_ptr<CP2PLibrary> library_;
  Routes routes_;
  P2PCallbacks table_{};
};

}  // namespace engine::p2p_test
