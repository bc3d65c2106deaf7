#pragma once

// The live stream of one camera channel of a device reached through the P2P library. The channel
// opens its own P2P handle and a virtual connection to the device's "spook" application, asks
// for the sub stream, and is fed by the library: the first packet carries the stream's
// description, the later ones the frames, which go into the base channel's ring on the
// library's thread. The base's play thread machinery decodes and draws them with the date and
// time written into the picture; a 20-second watchdog reconnects a stream that went quiet.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/channel/stream_channel.h"
#include "engine/media/osd_text.h"
#include "engine/p2plib/p2p_library.h"
#include "engine/p2plib/p2p_receiver.h"
#include "engine/protocol/result_codes.h"

namespace engine {

class CP2PStreamChannel : public CStreamChannel, public P2PReceiver {
 public:
  static constexpr int kKindP2P = 3;
  // The device puts a head of its own before the stream's description.
  static constexpr std::size_t kHeadBytes = 36;
  static constexpr std::size_t kFirstPacketBytes = kHeadBytes + protocol::kStreamDescriptionSize;
  static constexpr std::size_t kMaxFramePayload = 0x40000;
  static constexpr std::uint32_t kWatchdogMs = 20000;
  static constexpr unsigned kSpookBuffer = 1500;
  // The device's P2P stream is always its sub stream.
  static constexpr int kP2PStreamIndex = 1;
  static constexpr std::uint8_t kP2PRequestMark = 240;

  CP2PStreamChannel(CVideoRender* render, int camera, int pane, int stream_index, CLogFile* log,
                    std::shared_ptr<CP2PLibrary> library);
  ~CP2PStreamChannel() override;

  // `address` is the device's cloud ID, `port` its command port (the stream goes to port + 1).
  // 10000 once the stream request went out, 10102 otherwise; the play thread runs either way
  // until Stop.
  int Open(const std::string& address, int port, const std::string& name,
           const std::string& record_folder, int device_type) override;
  // Replaces the P2P handle and the virtual connection; starts the play thread again when it
  // had ended. True when the stream was asked for again (or a reconnection is already running).
  bool Reconnect(int ignored = 0) override;
  void ResetState() override;
  int PlayOneFrame() override;
  // Only the sub stream is served this way.
  int ChangeStream(int) override { return protocol::kResultFailed; }
  void OnProcDecodeFrameIsNull() override {}

  // P2PReceiver: every packet of the channel's handle, whole, on a library thread.
  void* GetP2PHandle() const override;
  void OnP2PData(void* handle, const void* data, int length) override;

  // The request as it goes on the virtual connection.
  static std::array<std::uint8_t, protocol::kStreamRequestSize> EncodeP2PStreamRequest(int camera);

 protected:
  bool WritesOnPictures() const override { return true; }
  void BeforeDraw(std::uint8_t* picture, const protocol::FrameHeader& header) override;
  // Stop's two halves, as for every channel (so StopStreamChannels stops this one too): the
  // first ends the stream for good (no reconnection follows, whichever thread asked for one)
  // and closes the P2P connection; the second ends the play thread and only then empties the
  // ring, which that thread reads.
  void SignalStop() override;
  void FinishStop() override;

 private:
  struct Link;
  struct ConnectParams {
    std::string cloud_id;
    int camera = 0;
    int stream_port = 0;
  };
  enum class Outcome { kOk, kFailed, kStopped };
  // The play thread's result when a stop came while it was connecting: the channel may be gone.
  static constexpr int kAbandoned = -1;

  // Touches only the link: it may run on after the channel was stopped and freed.
  static int ConnectLink(const std::shared_ptr<Link>& link, const ConnectParams& params,
                         int* failed_step);
  int Connect();
  Outcome ReconnectOnce();
  int ReconnectFromPlayThread(const std::shared_ptr<Link>& link);
  void CloseConnection();
  bool SetUpMedia();
  void StartPlayThread();
  // Ends the play thread; true when it ended (false: left running inside a connect).
  bool EndPlayThread(bool for_good);
  void PlayLoop(std::shared_ptr<Link> link);
  void AppendToRing(const std::uint8_t* bytes, std::size_t length);

  const std::shared_ptr<Link> link_;
  COsdText osd_;

  // Held by a library thread for one delivery (the ring's write side, the description and
  // first_packet_); a close passes through it, so no delivery is left inside once the handle
  // is gone, and the ring is then emptied only where the play thread cannot be reading it.
  std::mutex data_mutex_;
  bool first_packet_ = false;  // the description has arrived
  std::atomic<bool> description_pending_{false};  // the play thread still has to set up media
  std::atomic<bool> reconnect_wanted_{false};      // the cut failed on the library's thread
  std::atomic<std::uint32_t> last_data_{0};

  std::mutex thread_mutex_;  // guards play_
  std::thread play_;
};

}  // namespace engine
