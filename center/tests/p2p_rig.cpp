/*
 * Sets up the P2P library against simulated servers. The constructor points the settings' LAN
 * lookup at loopback port 9, starts a gateway simulator in server mode and a cloud server
 * simulator, writes crnat.conf with their ports and short timings, and copies the built library
 * into the folder. StartCamera encodes a 25-frame MPEG-4 clip numbered from 500 as the camera's
 * stream and registers the camera's endpoint with the cloud server.
 */
#include "center/tests/p2p_rig.h"

#include <fstream>
#include <string>

#include "engine/p2plib/p2p_library.h"
#include "testing/media/video_clip.h"

namespace center::p2p_rig {

P2PCloudRig::P2PCloudRig(const std::filesystem::path& folder, AppSettings& settings) {
  settings.endpoints.lookup_group = "127.0.0.1";
  settings.endpoints.lookup_port = 9;
  gateway_ = std::make_unique<sim::GatewaySim>(sim::Loopback(1));
  cloud_ = std::make_unique<sim::CloudServerSim>(sim::Loopback(2), 0);
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  // The [timing] values are in milliseconds; a session times out after 1500.
  std::ofstream(folder / "crnat.conf")
      << "gateway_host = 127.0.0.1\ngateway_port = " << gateway_->port()
      << "\ncloud_port = " << cloud_->port() << "\nlookup_port = " << cloud_->lookup_port()
      << "\nlan_search_address = 0.0.0.0\n[timing]\nsession_timeout_ms = 1500\n"
         "reply_wait_ms = 150\nheartbeat_ms = 100\ncloud_wait_ms = 150\nready_wait_ms = 300\n"
         "gateway_wait_ms = 150\nlan_wait_ms = 150\nbind_wait_ms = 150\nack_interval_ms = 25\n"
         "retransmit_ms = 25\nclose_ack_wait_ms = 150\npeer_close_ack_ms = 25\n";
  std::filesystem::copy_file(CRNAT_LIBRARY, folder / engine::CP2PLibrary::kFileName);
}

P2PCloudRig::~P2PCloudRig() = default;

bool P2PCloudRig::valid() const { return cloud_->valid(); }

void P2PCloudRig::StartCamera(sim::AppServerOptions login) {
  sim::SpookOptions stream;
  test_media::ClipOptions clip;
  clip.codec = test_media::VideoCodec::kMpeg4;
  clip.frame_count = 25;
  clip.first_number = 500;
  // Each encoded frame keeps its key-frame flag.
  for (const auto& e : test_media::EncodeClip(clip)) {
    stream.frames.push_back({std::string(e.bytes.begin(), e.bytes.end()), e.key});
  }
  sim::DeviceSim::Options options;
  options.apps = sim::MakeDeviceApps(login, stream, control_);
  camera_ = std::make_unique<sim::DeviceSim>(std::move(options));
  cloud_->SetDevice(camera_->endpoint());
}

}  // namespace center::p2p_rig
