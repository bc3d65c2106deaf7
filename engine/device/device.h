#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel/channel_outputs.h"
#include "engine/device/socket_base.h"
#include "engine/protocol/protocol.h"

namespace engine {

class CLogFile;
class CStreamChannel;
class CVideoRender;

// Durations of a session's socket work; tests shorten them.
struct DeviceTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds io{25'000};  // each send or receive of a whole block
};

// The client's session with one camera, DVR or NVR over the private protocol: the command
// connection, the login and its channel table, and the fixed commands. Operations return the
// result codes of engine/protocol/result_codes.h. One request and its reply run at a time per
// session, so a reply is never read by the wrong caller.
class CDevice : public CSocketBase {
 public:
  using DeviceConfig = std::array<std::uint8_t, protocol::kDeviceConfigSize>;

  static constexpr int kKindDirect = 1;
  static constexpr int kKindCloud = 2;
  static constexpr int kKindP2P = 3;

  CDevice(const protocol::DeviceRecord& record, CLogFile* log);
  ~CDevice() override;

  // Opens the command connection (10 s); an NVR then reads its configuration block.
  // 10000, 10102 when the device cannot be reached, or the configuration query's code.
  virtual int Connect();
  // Sends the record's user and password and fills the channel table from the reply.
  virtual int Login();
  // Login, then OpenChannel: 10201 without a renderer (nothing is sent), Login's code when it
  // fails, 10000 when the channel plays, else 10100.
  virtual int LoginAndOpenChannel(CVideoRender* render, int camera, int pane, int stream_index,
                                  const std::string& record_folder);
  // Replaces the owned channel by a new one for `camera` drawn into `pane`; true when it opened
  // and started. A channel that fails to open is stopped and not kept.
  virtual bool OpenChannel(CVideoRender* render, int camera, int pane, int stream_index,
                           const std::string& record_folder);
  // Opens the command connection and logs in again when the device has dropped it (a device
  // that restarted closes it) or it was closed; 10000 while it is open. One caller opens it at a
  // time: another that comes meanwhile gets 10205 at once rather than wait for that connect and
  // login. Sessions that reach their device through a relay or the P2P library keep their own
  // connection: 10000.
  int ReopenCommandSession();
  // Any thread, without waiting: a ReopenCommandSession is connecting and logging in.
  bool IsReopening() const { return reopening_.load(); }
  // Any thread: the command connection's work gives up for good. A connect or an exchange under
  // way ends at once (its socket shut down) with its failure code, and none starts after. For
  // an owner that is closing and must not wait for a device that does not answer. Sessions
  // that reach their device otherwise cancel their own waits too.
  virtual void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }
  // Closes the command connection, then stops and deletes the owned channel; returns 1.
  virtual int Release();
  virtual int GetConnectionKind() const { return kKindDirect; }

  // Whole-block transfer on any socket within the session's I/O time-out: 1 when all bytes
  // went or came (also for n <= 0), 0 otherwise.
  int RecvAll(int fd, void* buffer, int n) const;
  int SendAll(int fd, const void* data, int n) const;

  // Command 2: the list texts that answer `text`. 10204, 10201 (text too long), 10103, 10104,
  // 10206 (reply not command 2), or 10000 with `out` filled.
  int QueryList(int list_number, std::string_view text, std::vector<protocol::ListItem>* out);
  // Command 111 with the action for the camera the session shows.
  int SendPtz(int action);
  // Command 1 for one channel of a recorder (camera number = channel index + 1).
  int SendChannelPtz(int camera_number, int action);
  int SendCommand210(int argument1, int argument2);
  // A prepared message: -1 without socket or data, else SendAll's result.
  int SendRaw(const void* data, int length);
  // Command 210/213 into `block` (zeroed first; a longer reply is cut to the field).
  // 10000, or 10100 with the socket closed.
  int QueryDeviceConfig(DeviceConfig* block);
  // Command 103: the reply's text. 10204 without socket, 10103, 10104, 10000.
  int GetVersion(std::string* text);
  // True when the firmware is "00.00.02.25" or later and command 127 reports a card.
  bool HasSdCard();

  // The login's channel table from the names at `names` (to the end of the received bytes) and
  // the device's count; the online mask is read only within those bytes.
  virtual void SetChannelTable(protocol::ByteView names, int count);
  protocol::ChannelTable GetChannelTable() const;
  // The argument of the last accepted login reply's header; a recorder that serves recordings
  // names its device type there, other devices send 0.
  int GetLoginReplyArgument() const { return login_reply_argument_.load(); }
  DeviceConfig GetDeviceConfig() const;
  void SetCloudId(const char* id);
  std::string GetCloudId() const;

  void GetPorts(int* command, int* stream, int* third) const;
  std::string GetName() const;
  std::string GetUser() const;
  std::string GetPassword() const;
  int GetType() const { return record_.device_type; }
  int GetKind() const { return kind_; }
  int GetSocket() const { return socket_fd_.load(); }
  bool IsBusy() const { return busy_.load() > 0; }
  void SetLog(CLogFile* log) { log_.store(log); }
  void SetTimeouts(DeviceTimeouts timeouts);

  // The window that hears the session's own messages.
  void SetNotifyWindow(ChannelPoster poster);
  // The window the owned channel reports to; kept for channels opened later as well.
  void SetChannelNotifyWindow(ChannelPoster poster);

  // The owned channel and what the windows read of it; each answers for "no channel" as the
  // windows expect (camera 0, socket and panes -1, stopping true, the rest 0 or false).
  std::shared_ptr<CStreamChannel> GetChannel() const;
  int GetChannelCameraId() const;
  int GetChannelSocket() const;
  int GetChannelPane() const;
  int GetChannelHomePane() const;
  bool IsChannelRunning() const;
  bool IsChannelStopping() const;
  bool IsChannelRecording() const;
  std::uint32_t GetChannelLastRetry() const;
  int GetChannelRetryDelay() const;

  // The owner's operations on the channel; without a channel they do nothing.
  void SetChannelPane(int pane);
  void HideChannel();
  void ShowChannel();
  // The session is busy while the channel reconnects.
  void ReconnectChannel(int argument = 0);
  // Restarts the channel on another stream when it plays a different one.
  void SetChannelStream(int stream_index);
  bool StartChannelRecording();
  void StopChannelRecording();

 protected:
  CLogFile* log() const { return log_.load(); }
  ChannelPoster notify_window() const;
  // The channel OpenChannel opens for this kind of session; null when it cannot be made.
  virtual std::shared_ptr<CStreamChannel> CreateChannel(CVideoRender* render, int camera,
                                                        int pane, int stream_index);
  // Replaces the login's channel table (a session that logs in by other means).
  void StoreChannelTable(const protocol::ChannelTable& table);

  int kind_ = kKindDirect;

 private:
  class BusyScope;

  // The helpers below run with exchange_lock_ held.
  bool SendLocked(std::span<const std::uint8_t> message);
  bool RecvHeaderLocked(protocol::MessageHeader* header);
  // Reads `length` body bytes, keeping the first `keep` of them in `body` and discarding the
  // rest, so the connection stays at a message boundary.
  bool RecvBodyLocked(std::size_t length, std::size_t keep, std::vector<std::uint8_t>* body);
  // A reply that is not the one expected: its body is read and dropped, or the connection is
  // closed when that cannot be done.
  void SkipReplyLocked(const protocol::MessageHeader& header);
  int QueryDeviceConfigLocked(DeviceConfig* block);
  int GetVersionLocked(std::string* text);
  int SendCommandLocked(std::span<const std::uint8_t> message);
  void CloseLocked();
  // False when the device has closed the command connection. It sends nothing unasked, so a
  // connection with an end of file or an error to read is gone; one with bytes waiting is kept.
  bool LinkOpenLocked() const;
  // Stops and drops the owned channel (channel_ops_ held).
  void DropChannelLocked();

  const protocol::DeviceRecord record_;
  std::atomic<CLogFile*> log_;
  std::atomic<int> busy_{0};  // operations running that set it (they may nest)
  std::atomic<std::int64_t> io_timeout_ms_;
  std::atomic<std::int64_t> connect_timeout_ms_;
  std::atomic<int> socket_fd_{-1};
  std::atomic<int> login_reply_argument_{0};  // socket_'s descriptor, readable without waiting for a reply

  std::mutex reopen_lock_;  // guards the test and the setting of reopening_
  std::atomic<bool> reopening_{false};  // a ReopenCommandSession connects and logs in
  mutable std::mutex exchange_lock_;  // guards socket_ and the order of bytes on it
  // Guards the descriptor in socket_fd_ against being closed while Cancel shuts it down.
  std::mutex cancel_lock_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex data_lock_;      // guards channels_, config_, cloud_id_
  protocol::ChannelTable channels_;
  DeviceConfig config_{};
  std::string cloud_id_;

  // Serialises the owner's operations on the channel (open, stop, reconnect, stream change,
  // recording, pane), which the UI thread and the window's workers may call at once. Taken
  // before channel_lock_.
  std::mutex channel_ops_;
  // Guards channel_, channel_poster_ and notify_poster_. Readers copy the pointer and let go,
  // so reading a flag never waits for a reconnect.
  mutable std::mutex channel_lock_;
  std::shared_ptr<CStreamChannel> channel_;
  ChannelPoster channel_poster_;
  ChannelPoster notify_poster_;
};

}  // namespace engine
