/*
 * Builds the shared end-to-end test world: shortened timings, a temporary config file named
 * through an environment variable, a process-wide recorder filled by the C callback table, and a
 * fixture that runs gateway, cloud and device simulators. P2PWorld::SetUp starts the simulators
 * and writes the config, and only then calls cv_p2p_init with the recording table. TearDown calls
 * cv_p2p_exit before it drops the simulators and the config. Every callback appends to the
 * Recorder under its one mutex, and tests read it through accessors that copy under that lock.
 */
#include "p2p/tests/p2p_fixture.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/net/address.h"

namespace p2p_test {

// send_pace_ms keeps its Timings default here, but TimingBlock still writes it, so the config
// lists every field.
crnat::Timings ScaledTimings() {
  crnat::Timings t;
  t.session_timeout_ms = 1500;
  t.reply_wait_ms = 150;
  t.heartbeat_ms = 100;
  t.dead_peer_ms = 400;
  t.send_timeout_ms = 1000;
  t.ack_interval_ms = 25;
  t.retransmit_ms = 25;
  t.close_ack_wait_ms = 150;
  t.peer_close_ack_ms = 25;
  t.hole_session_timeout_ms = 1500;
  t.cloud_wait_ms = 150;
  t.ready_wait_ms = 300;
  t.login_wait_ms = 1400;
  t.gateway_wait_ms = 150;
  t.lan_wait_ms = 150;
  t.http_timeout_ms = 1000;
  t.bind_wait_ms = 150;
  t.ptz_wait_ms = 500;
  t.tcp_connect_ms = 1000;
  t.probe_wait_ms = 300;
  t.tcp_heartbeat_ms = 100;
  t.tcp_login_wait_ms = 500;
  t.reconnect_ms = 50;
  t.vcon_round_ms = 5;
  return t;
}

std::string TimingBlock(const crnat::Timings& t) {
  std::string s = "[timing]\n";
  // Each entry is one "name = value" line under the "[timing]" header; e.g. add("reply_wait_ms",
  // 150) appends "reply_wait_ms = 150\n".
  auto add = [&s](const char* name, int v) { s += std::string(name) + " = " + std::to_string(v) + "\n"; };
  add("session_timeout_ms", t.session_timeout_ms);
  add("reply_wait_ms", t.reply_wait_ms);
  add("heartbeat_ms", t.heartbeat_ms);
  add("dead_peer_ms", t.dead_peer_ms);
  add("send_timeout_ms", t.send_timeout_ms);
  add("ack_interval_ms", t.ack_interval_ms);
  add("retransmit_ms", t.retransmit_ms);
  add("send_pace_ms", t.send_pace_ms);
  add("close_ack_wait_ms", t.close_ack_wait_ms);
  add("peer_close_ack_ms", t.peer_close_ack_ms);
  add("hole_session_timeout_ms", t.hole_session_timeout_ms);
  add("cloud_wait_ms", t.cloud_wait_ms);
  add("ready_wait_ms", t.ready_wait_ms);
  add("login_wait_ms", t.login_wait_ms);
  add("gateway_wait_ms", t.gateway_wait_ms);
  add("lan_wait_ms", t.lan_wait_ms);
  add("http_timeout_ms", t.http_timeout_ms);
  add("bind_wait_ms", t.bind_wait_ms);
  add("ptz_wait_ms", t.ptz_wait_ms);
  add("tcp_connect_ms", t.tcp_connect_ms);
  add("probe_wait_ms", t.probe_wait_ms);
  add("tcp_heartbeat_ms", t.tcp_heartbeat_ms);
  add("tcp_login_wait_ms", t.tcp_login_wait_ms);
  add("reconnect_ms", t.reconnect_ms);
  add("vcon_round_ms", t.vcon_round_ms);
  return s;
}

ConfigFile::ConfigFile(const std::string& text) {
  // mkstemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
  // whose data() is passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "crnat-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  // Only the unique name is needed; the text is written through a fresh stream.
  close(fd);
  path_ = pattern;
  std::ofstream(path_) << text;
  // The final 1 overwrites whatever value an earlier ConfigFile left in the variable.
  setenv(crnat::kConfigVariable, path_.c_str(), 1);
}

ConfigFile::~ConfigFile() {
  unsetenv(crnat::kConfigVariable);
  std::filesystem::remove(path_);
}

void Recorder::Clear() {
  std::lock_guard guard(lock);
  connects.clear();
  statuses.clear();
  logins.clear();
  ptz.clear();
  vcon_data.clear();
  frames.clear();
  errors.clear();
}

// Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
std::vector<std::string> Recorder::Errors() {
  std::lock_guard guard(lock);
  return errors;
}

std::vector<std::string> Recorder::VconData() {
  std::lock_guard guard(lock);
  return vcon_data;
}

bool Recorder::HasError(const std::string& text) {
  // Compares against the copy, so the lock is not held while comparing; a match needs the whole
  // string to be equal.
  for (const auto& e : Errors()) {
    if (e == text) return true;
  }
  return false;
}

Recorder& Recorded() {
  // One recorder serves every test in the process, so fixtures Clear it rather than making a new
  // one.
  static Recorder r;
  return r;
}

cv_p2p_callbacks& RecordingTable() {
  // Entries are positional, in the field order of cv_p2p_callbacks; the seventh slot is left null.
  // Each hook takes the recorder's lock and copies what it is handed into owned strings or ints.
  static cv_p2p_callbacks table = {
      [](void*, const char* way) {
        std::lock_guard g(Recorded().lock);
        Recorded().connects.push_back(way);
      },
      [](void*, int code) {
        std::lock_guard g(Recorded().lock);
        Recorded().statuses.push_back(code);
      },
      [](void*, int, unsigned short type, void* data, int len) {
        std::lock_guard g(Recorded().lock);
        Recorded().frames.emplace_back(type, std::string(static_cast<char*>(data), static_cast<std::size_t>(len)));
      },
      [](void*, int result) {
        std::lock_guard g(Recorded().lock);
        Recorded().logins.push_back(result);
      },
      [](void*, int result) {
        std::lock_guard g(Recorded().lock);
        Recorded().ptz.push_back(result);
      },
      [](void*, void* data, int len) {
        std::lock_guard g(Recorded().lock);
        Recorded().vcon_data.emplace_back(static_cast<char*>(data), static_cast<std::size_t>(len));
      },
      nullptr,
      [](int, const char* text, int len) {
        std::lock_guard g(Recorded().lock);
        Recorded().errors.emplace_back(text, static_cast<std::size_t>(len));
      },
  };
  return table;
}

void P2PWorld::SetUp() {
  // The recorder outlives tests, so anything a previous test left is cleared first.
  Recorded().Clear();
  gateway_ = std::make_unique<sim::GatewaySim>(sim::Loopback(1));
  cloud_ = std::make_unique<sim::CloudServerSim>(sim::Loopback(2), 0);
  ASSERT_TRUE(cloud_->valid());
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  // The config file exists and names these simulators' ports before cv_p2p_init runs.
  UseDevice({});
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
}

void P2PWorld::TearDown() {
  cv_p2p_exit();
  proxy_.reset();
  device_.reset();
  config_.reset();
}

void P2PWorld::UseDevice(sim::DeviceSim::Options options) {
  // A proxy still forwards to the device being replaced, so it goes first.
  proxy_.reset();
  device_ = std::make_unique<sim::DeviceSim>(std::move(options));
  cloud_->SetDevice(device_->endpoint());
  WriteConfig();
}

void P2PWorld::UseProxy(sim::ImpairProxy::Impairment impairment, std::uint32_t seed) {
  // The cloud now hands out the proxy's address; the config file is not rewritten.
  proxy_ = std::make_unique<sim::ImpairProxy>(device_->endpoint(), impairment, seed);
  cloud_->SetDevice(proxy_->endpoint());
}

void P2PWorld::WriteConfig(const std::string& extra) {
  // The old ConfigFile must be destroyed first: its destructor unsets the variable, which would
  // otherwise clear the value the new file had just set.
  config_.reset();
  config_ = std::make_unique<ConfigFile>(
      "gateway_host = 127.0.0.1\n"
      "gateway_port = " + std::to_string(gateway_->port()) + "\n"
      "cloud_port = " + std::to_string(cloud_->port()) + "\n"
      "lookup_port = " + std::to_string(cloud_->lookup_port()) + "\n"
      "lan_search_address = 0.0.0.0\n" +
      extra + TimingBlock(timings_));
}

}  // namespace p2p_test
