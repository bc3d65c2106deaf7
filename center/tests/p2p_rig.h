#pragma once
// The real P2P library in a program folder, pointed at the simulated gateway, cloud server and
// camera; the LAN lookup goes to a loopback port where nobody answers.

#include <filesystem>
#include <memory>

#include "center/app_settings.h"
#include "testing/sim/p2p/cloud_sims.h"
#include "testing/sim/p2p/device_apps.h"
#include "testing/sim/p2p/device_sim.h"

namespace center::p2p_rig {

// A cloud ID long enough to be reached through the P2P library.
inline constexpr const char* kLongId = "CRN20260117B";

class P2PCloudRig {
 public:
  // Puts the library and its crnat.conf into `folder` and narrows the settings' LAN lookup.
  P2PCloudRig(const std::filesystem::path& folder, AppSettings& settings);
  ~P2PCloudRig();

  bool valid() const;
  // The camera behind the cloud server, answering logins as `login` says and streaming an MPEG-4
  // clip numbered from 500.
  void StartCamera(sim::AppServerOptions login);

  sim::DeviceSim& camera() { return *camera_; }
  sim::DeviceAppsControl& control() { return *control_; }

 private:
  std::shared_ptr<sim::DeviceAppsControl> control_ = std::make_shared<sim::DeviceAppsControl>();
  std::unique_ptr<sim::GatewaySim> gateway_;
  std::unique_ptr<sim::CloudServerSim> cloud_;
  std::unique_ptr<sim::DeviceSim> camera_;
};

}  // namespace center::p2p_rig
