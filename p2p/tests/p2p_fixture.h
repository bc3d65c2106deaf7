#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/config.h"
#include "p2p/crnat.h"
#include "testing/sim/p2p/cloud_sims.h"
#include "testing/sim/p2p/device_sim.h"
#include "testing/sim/p2p/impair_proxy.h"

namespace p2p_test {

// The protocol's waits divided down so a run takes milliseconds, in the same proportions.
crnat::Timings ScaledTimings();
std::string TimingBlock(const crnat::Timings& t);

// Writes a config file and points the library at it for the test's lifetime.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text);
  ~ConfigFile();

 private:
  std::filesystem::path path_;
};

// Everything the C callbacks reported, in arrival order.
struct Recorder {
  std::mutex lock;  // guards every field
  std::vector<std::string> connects;
  std::vector<int> statuses;
  std::vector<int> logins;
  std::vector<int> ptz;
  std::vector<std::string> vcon_data;
  std::vector<std::pair<int, std::string>> frames;  // type, bytes
  std::vector<std::string> errors;

  void Clear();
  std::vector<std::string> Errors();
  std::vector<std::string> VconData();
  bool HasError(const std::string& text);
};
Recorder& Recorded();
// The table every end-to-end test installs; hooks may be swapped for a test.
cv_p2p_callbacks& RecordingTable();

// The library in use, as between cv_p2p_init and cv_p2p_exit, whatever an earlier test left: a
// session or a client connects only then (once the library is left, every wait gives up).
class LibraryInUse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0); }
  void TearDown() override { cv_p2p_exit(); }
};

// A gateway on 127.0.0.1, a cloud server on 127.0.0.2 and a device, written into the config.
class P2PWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Rewrites the config; `extra` lines go before the timing block.
  void WriteConfig(const std::string& extra = "");
  void UseDevice(sim::DeviceSim::Options options);
  void UseProxy(sim::ImpairProxy::Impairment impairment, std::uint32_t seed);

  crnat::Timings timings_ = ScaledTimings();
  std::unique_ptr<sim::GatewaySim> gateway_;
  std::unique_ptr<sim::CloudServerSim> cloud_;
  std::unique_ptr<sim::DeviceSim> device_;
  std::unique_ptr<sim::ImpairProxy> proxy_;
  std::unique_ptr<ConfigFile> config_;
};

inline constexpr const char* kDeviceId = "1234567";

}  // namespace p2p_test
