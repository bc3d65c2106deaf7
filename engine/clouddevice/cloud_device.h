#pragma once

// The session with a device whose address is a cloud ID: the login goes through a relay
// connector (LAN lookup, hole punching, or the relay server), and the channel it opens is a
// cloud stream channel fed through that connector.

#include <memory>
#include <mutex>

#include "engine/clouddevice/cloud_stream_channel.h"
#include "engine/device/device.h"
#include "engine/relay/p2p_connector.h"

namespace engine {

struct CloudDeviceSettings {
  relay::RelaySettings relay;
  // The local port of the first login; each successful login moves it on by 2, back after 18.
  int first_login_port = 8820;
  CloudChannelTimings channel;
};

class CCloudDevice : public CDevice {
 public:
  // Reached directly on the LAN or by hole punching (UDP), or through the relay server (UDT).
  static constexpr int kConnectionUdp = 2;
  static constexpr int kConnectionServer = 3;
  static constexpr int kLoginPortSteps = 20;

  CCloudDevice(const protocol::DeviceRecord& record, CLogFile* log, CloudDeviceSettings settings);
  ~CCloudDevice() override;

  // The connector's result codes, unchanged; 10000 with the channel table filled.
  int Login() override;
  // Stops and deletes the owned channel, then the connector; returns 1.
  int Release() override;
  // Also the connector's lookup, hole punching or server query under way gives up.
  void Cancel() override;
  int GetConnectionKind() const override { return connection_kind_.load(); }

  // The local port the next login uses.
  int NextLoginPort() const { return settings_.first_login_port + login_port_counter_; }
  std::shared_ptr<relay::CP2PConnector> GetConnector() const { return connector_; }

  // A cloud stream channel on this login's connector, for the session itself and for a window
  // that keeps channels of its own; null before a login.
  std::shared_ptr<CStreamChannel> CreateChannel(CVideoRender* render, int camera, int pane,
                                                int stream_index) override;

 private:
  const CloudDeviceSettings settings_;
  // Created by Login and dropped by Release or the next Login; a channel made on it shares it,
  // so a window's channel keeps working on its login's session after the device moved on.
  std::shared_ptr<relay::CP2PConnector> connector_;
  // Guards the setting of connector_ against a Cancel from another thread.
  std::mutex connector_lock_;
  int login_port_counter_ = 0;
  std::atomic<int> connection_kind_{kConnectionUdp};
};

}  // namespace engine
