#pragma once

// The live stream of a camera reached by cloud ID. The stream is asked for over the device's
// command session (the connector's), and arrives as fragments on a media path of the channel's
// own: RTP on a UDP socket towards the device's LAN address or a punched hole, or messages of a
// UDT stream client through the relay server. Whole frames go into the base channel's ring,
// from where its play thread decodes and draws them.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "engine/channel/stream_channel.h"
#include "engine/cloud/cloud_fragment.h"
#include "engine/cloud/frame_assembler.h"
#include "platform/net/socket.h"
#include "platform/rtp/random.h"

namespace platform::rtp {
class RtpSession;
}

namespace engine {

namespace relay {
class CP2PConnector;
class CUdtStreamClient;
struct UdtRecord;
}  // namespace relay

// What tests shorten.
struct CloudChannelTimings {
  std::chrono::milliseconds report_interval{5000};  // RTCP receiver reports (the keep-alive)
  std::chrono::milliseconds udt_keep_alive{1000};
};

class CCloudStreamChannel : public CStreamChannel, private cloud::CloudFrameSink {
 public:
  static constexpr int kKindCloud = 2;
  // The sub stream: the device's cloud stream is always its second.
  static constexpr int kCloudStreamIndex = 1;
  static constexpr std::size_t kAnswerSize = 14;
  static constexpr std::uint32_t kStreamRequestValue = 102;

  // The connector is the device login's; the channel shares it, so it lives as long as either.
  CCloudStreamChannel(CVideoRender* render, int camera, int pane, int stream_index,
                      std::shared_ptr<relay::CP2PConnector> connector, CLogFile* log);
  ~CCloudStreamChannel() override;

  void SetTimings(CloudChannelTimings timings) { timings_ = timings; }

  // `address` is the cloud ID; `port` the device record's port, where the media socket binds
  // when it is free. 10000 or 10100; no log lines.
  int Open(const std::string& address, int port, const std::string& name,
           const std::string& record_folder, int device_type) override;
  bool Reconnect(int ignored = 0) override;
  int ChangeStream(int stream_index) override;
  void ResetState() override;
  void SendStreamChoice(int stream_choice) override;
  void OnProcDecodeFrameIsNull() override {}

  // The UDT client's delivery: a record, or its failure.
  void OnUdtData(const relay::UdtRecord* record, bool ok);

  // What a test reads back.
  bool IsViaServer() const { return via_server_.load(); }
  sockaddr_in Peer() const { return peer_; }
  std::uint16_t MediaPort() const;
  std::uint32_t OwnSsrc() const { return own_ssrc_.load(); }

 protected:
  // The cloud's receive waits on its media path and assembles fragments: a thread of its own.
  bool ReceivesOnPlayThread() const override { return false; }
  int ReceiveData() override;
  void SignalStop() override;
  void FinishStop() override;
  int FramePause(std::uint32_t time_stamp) override;
  void PlayAudio(const std::uint8_t*, std::size_t) override {}
  protocol::PictureSize SizeOf(int stream_index) const override;

 private:
  // Open's steps after the kept values; true when the stream plays.
  bool OpenCloudStream();
  bool RequestStream();
  bool OpenMediaPath();
  bool CreateRtpSession();
  bool StartUdtClient();
  void StartAssembly();
  void AssemblyThread();
  void CloseMedia();
  // A control message to the peer `times` times, `spacing` apart.
  void SendControl(std::span<const std::uint8_t> message, int times,
                   std::chrono::milliseconds spacing);
  void SendResend(std::uint32_t rtp_timestamp, std::uint32_t sequence);
  // CloudFrameSink: called with the assembler's lock held, which is what makes the assembling
  // threads one writer of the ring.
  bool PutFrame(std::span<const std::uint8_t> frame) override;

  const std::shared_ptr<relay::CP2PConnector> connector_;
  CloudChannelTimings timings_;

  // Written by Open and Reconnect while no stream thread runs; read-only while they run.
  platform::net::Socket media_socket_;
  sockaddr_in peer_{};
  std::atomic<bool> via_server_{false};
  std::array<std::uint8_t, kAnswerSize> answer_{};
  std::unique_ptr<platform::rtp::RtpSession> rtp_;
  std::unique_ptr<relay::CUdtStreamClient> udt_;
  std::atomic<std::uint32_t> own_ssrc_{0};
  platform::rtp::RtpRandom random_;

  cloud::SsrcLock ssrc_lock_;  // receive thread only
  cloud::RtpFrameAssembler rtp_assembler_;
  cloud::UdtFrameAssembler udt_assembler_;

  platform::win::Event assembly_stop_{platform::win::EventReset::kManual};
  platform::win::Event assembly_exited_{platform::win::EventReset::kManual};
  std::thread assembly_thread_;
};

}  // namespace engine
