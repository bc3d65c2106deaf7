#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "p2p/config.h"
#include "p2p/tcp_frame.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"

namespace crnat {

class CNetClient;

// The device TCP engine: connects and probes the device, then one socket thread sends the
// queued frames, reassembles incoming ones, sends a heartbeat every period and reconnects when
// the connection drops.
class CNetClientIns {
 public:
  // Answers whether to reconnect after a drop (reason 2 receive error, 3 closed by the device,
  // 4 bad frame length, 5 send error).
  using DisconnectCallback = bool (*)(int mode, int reason, void* user);
  using ReconnectCallback = void (*)(void* user);
  static constexpr std::size_t kMaxQueued = 100;  // more waiting than this: a frame is refused
  static constexpr int kReceiveBufferSize = 204800;

  CNetClientIns(CNetClient* owner, const Timings& timings);
  ~CNetClientIns();
  CNetClientIns(const CNetClientIns&) = delete;
  CNetClientIns& operator=(const CNetClientIns&) = delete;

  int ConnectToServer(const char* address, int port, int mode);
  int SendCmdToServer(const void* bytes, std::uint32_t n);
  int SendRecCmdToServer(std::uint8_t type, const void* bytes, std::uint32_t n);
  int OpenStreamEx(int channel, int stream, bool open);
  int OpenId(int channel, bool open);
  int BindClient(std::uint32_t id);
  int CloseAll();
  int GetConnectStatus() const { return connected_.load() ? 1 : 0; }
  void RegDisConnectCallback(DisconnectCallback callback, void* user);
  void RegReconnectCallback(ReconnectCallback callback, void* user);
  int stream_count() const { return stream_count_.load(); }

 private:
  // Connect steps and probe; the connected socket, or an invalid one.
  platform::net::Socket Connect();
  platform::net::ConnectResult Dial();
  // 0, -2 (no answer in time) and -3 (stream-type answer) go on, on *socket, which the last
  // two replace by a fresh connection; -1 fails.
  int ReqStream(platform::net::Socket* socket);
  int Queue(Bytes frame, bool always);
  void ThreadSocketClient();
  int RunConnection(int fd);
  bool SendFront(int fd);
  void Dispatch(const Frame& frame);
  bool ReConnectServer();
  int ReConnectServerV2();
  bool PauseBeforeRetry();
  void Install(platform::net::Socket socket);
  std::uint32_t Tick() const;
  void WakeThread();

  CNetClient* owner_;
  Timings timings_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reconnect_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> stream_count_{-1};
  platform::net::Socket wake_;  // eventfd: a queued frame or a stop wakes the socket thread

  std::mutex socket_lock_;  // guards socket_: CloseAll shuts it down while the thread uses it
  platform::net::Socket socket_;

  std::mutex queue_lock_;  // guards queue_
  std::deque<Bytes> queue_;

  std::mutex state_lock_;  // guards what follows: the target and what to reopen
  std::condition_variable retry_cv_;
  std::string address_;
  int port_ = 0;
  int mode_ = 0;
  sockaddr_in peer_{};
  int channel_ = -1;
  int stream_ = -1;
  DisconnectCallback on_disconnect_ = nullptr;
  void* disconnect_user_ = nullptr;
  ReconnectCallback on_reconnect_ = nullptr;
  void* reconnect_user_ = nullptr;

  std::mutex thread_lock_;  // guards thread_ (Connect and CloseAll may race)
  std::thread thread_;
};

// The facade that owns one engine; a user overrides the callbacks, which run on the socket
// thread. A subclass calls CloseAll in its destructor so no callback reaches a half-destroyed
// object.
class CNetClient {
 public:
  using CommandMessage = crnat::CommandMessage;
  using CommandData = crnat::CommandData;

  explicit CNetClient(const Timings& timings);
  virtual ~CNetClient();

  int ConnectToServer(const char* address, int port, int mode) {
    return ins_->ConnectToServer(address, port, mode);
  }
  int OpenId(int channel, bool open) { return ins_->OpenId(channel, open); }
  int OpenStreamEx(int channel, int stream, bool open) {
    return ins_->OpenStreamEx(channel, stream, open);
  }
  int BindClient(std::uint32_t id) { return ins_->BindClient(id); }
  int CloseAll() { return ins_->CloseAll(); }
  int GetConnectStatus() const { return ins_->GetConnectStatus(); }
  void RegDisConnectCallback(CNetClientIns::DisconnectCallback callback, void* user) {
    ins_->RegDisConnectCallback(callback, user);
  }
  void RegReconnectCallback(CNetClientIns::ReconnectCallback callback, void* user) {
    ins_->RegReconnectCallback(callback, user);
  }
  int SendCmdToServer(const void* bytes, std::uint32_t n) { return ins_->SendCmdToServer(bytes, n); }
  int SendRecCmdToServer(std::uint8_t type, const void* bytes, std::uint32_t n) {
    return ins_->SendRecCmdToServer(type, bytes, n);
  }
  int stream_count() const { return ins_->stream_count(); }

  virtual void OnCommandMsg(int client_id, const CommandMessage& message) = 0;
  virtual void OnCommandData(int client_id, const CommandData& data) = 0;
  virtual void OnConnectRefused(int reason) = 0;

 private:
  std::unique_ptr<CNetClientIns> ins_;
};

}  // namespace crnat
