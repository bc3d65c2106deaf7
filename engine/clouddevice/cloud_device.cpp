#include "engine/clouddevice/cloud_device.h"

#include <algorithm>

#include "engine/log/log_file.h"
#include "engine/protocol/result_codes.h"

namespace engine {

CCloudDevice::CCloudDevice(const protocol::DeviceRecord& record, CLogFile* log,
                           CloudDeviceSettings settings)
    : CDevice(record, log), settings_(std::move(settings)) {}

CCloudDevice::~CCloudDevice() { Release(); }

int CCloudDevice::Login() {
  // The session's own channel goes with its login.
  if (connector_) Release();
  {
    std::lock_guard hold(connector_lock_);
    connector_ = relay::CreateP2PConnector(settings_.relay);
    // A Cancel that came before finds no connector to cancel: it is seen here.
    if (connector_ && IsCancelled()) connector_->Cancel();
  }
  kind_ = kKindCloud;
  if (!connector_) return protocol::kResultFailed;
  const std::string server = settings_.relay.server;
  const int result =
      connector_->Connect(server.c_str(), settings_.relay.server_port, GetAddress().c_str(),
                          NextLoginPort(), GetUser().c_str(), GetPassword().c_str());
  connection_kind_ = connector_->IsViaServer() ? kConnectionServer : kConnectionUdp;
  if (result != protocol::kResultOk && server.empty() && !connector_->IsOnLan()) {
    // Without a relay server the LAN lookup is the only way; say so, or the failure reads as
    // the device's.
    LogWrite(log(), "ID %s: not found on the LAN, and no relay server is set",
             GetAddress().c_str());
  }
  if (result != protocol::kResultOk) return result;
  login_port_counter_ += 2;
  if (login_port_counter_ >= kLoginPortSteps) login_port_counter_ = 0;

  protocol::ChannelTable table;
  if (connector_->GetChannelList(&table) != protocol::kResultOk) table = {};
  // The count is the device's; it is held to the rows the table has before any row is
  // touched.
  table.count = static_cast<std::uint8_t>(
      std::min<std::size_t>(table.count, protocol::kMaxChannels));
  for (std::size_t i = 0; i < table.count; ++i) table.rows[i].index = static_cast<std::uint8_t>(i);
  StoreChannelTable(table);
  return protocol::kResultOk;
}

int CCloudDevice::Release() {
  CDevice::Release();
  std::lock_guard hold(connector_lock_);
  connector_.reset();
  return 1;
}

void CCloudDevice::Cancel() {
  CDevice::Cancel();
  std::lock_guard hold(connector_lock_);
  if (connector_) connector_->Cancel();
}

std::shared_ptr<CStreamChannel> CCloudDevice::CreateChannel(CVideoRender* render, int camera,
                                                            int pane, int stream_index) {
  if (!connector_) return nullptr;
  auto channel = std::make_shared<CCloudStreamChannel>(render, camera, pane, stream_index,
                                                       connector_, log());
  channel->SetTimings(settings_.channel);
  return channel;
}

}  // namespace engine
