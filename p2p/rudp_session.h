#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "p2p/config.h"
#include "p2p/rudp_packet.h"
#include "platform/net/socket.h"

namespace crnat {

// Result codes of the reliable-UDP layer; callers of the hole and relay ways see them unchanged.
enum RudpResult : int {
  kRudpOk = 0,
  kRudpAlreadyConnected = 2,
  kRudpNoSocket = 3,
  kRudpBindFailed = 5,
  kRudpBadPeer = 6,
  kRudpNoMemory = 7,
  kRudpSendFailed = 8,
  kRudpHookRefused = 10,
  kRudpReceiveError = 11,
  kRudpErrorReply = 12,
  kRudpTimeout = 13,
  kRudpRequestFailed = 14,
  kRudpReplyFailed = 15,
  kRudpNotWorking = 16,
};

std::int64_t NowMs();

// One reliable-UDP session: one socket, one peer and one thread that opens the session, keeps
// it alive, delivers whole messages, retransmits and closes it. The way that owns it plugs into
// seven hooks (set them before Connect). Connect, SendData and Close run on the caller's thread;
// the hooks on the session thread (hook 0 on the SendData caller's), so a hook must not call
// Connect or destroy the session. Close from a hook only starts the close.
class CRudpSession {
 public:
  enum _enEventType {
    kEventSendTimeout = 0,
    kEventBeforeSend = 1,
    kEventMessage = 2,
    kEventHeadRoom = 3,
    kEventReceived = 4,
    kEventEnded = 5,
    kEventCreateSession = 6,
  };
  using EventProc = int (*)(int event, void* payload, int length, void* user);

  struct SendTimeoutInfo {
    std::uint32_t count;
    std::uint32_t acknowledged;
    std::uint32_t rounds;
    std::uint8_t cont;
  };
  struct SendInfo {
    sockaddr_in destination;
    std::uint8_t* buffer;  // start of the send buffer (head room in front of the packet)
    std::uint8_t* packet;
    int length;
  };
  struct MessageInfo {
    const std::uint8_t* data;
    int length;
  };
  struct ReceiveInfo {
    std::uint8_t* buffer;
    int buffer_size;
    const sockaddr_in* from;
    int address_length;
    int length;
    std::uint8_t* packet;
    int drop;
  };

  // First transmissions of a message go out while fewer than this many sub-packs sent within
  // Timings::send_pace_ms wait for their acknowledgement: 32 datagrams fit even a small receive
  // buffer (about 64 KB of kernel memory), and a peer acknowledges at least every 20.
  static constexpr std::uint32_t kSendWindow = 32;

  enum State : int {
    kIdle = 0,
    kSendRequest = 1,
    kWaitReply = 2,
    kConnectReady = 3,
    kWorking = 4,
    kSendClose = 5,
    kWaitCloseAck = 6,
    kClosed = 7,
    kPeerClosing = 8,
  };

  explicit CRudpSession(const Timings& timings);
  ~CRudpSession();
  CRudpSession(const CRudpSession&) = delete;
  CRudpSession& operator=(const CRudpSession&) = delete;

  int Connect(const char* ip, unsigned short port);
  int SetEventProc(int event, EventProc proc, void* user);
  void SessionTimeout(int ms) { timings_.session_timeout_ms = ms; }
  int SendData(const char* data, unsigned len);
  int Close();
  int DirectSendTo(const void* data, std::size_t length, const sockaddr_in& to);

  int state() const { return state_.load(); }
  std::uint64_t retransmissions() const { return retransmissions_.load(); }
  std::uint16_t local_port() const;
  // What the kernel granted for the socket's receive buffer at the last Connect.
  int receive_buffer_bytes() const { return receive_buffer_bytes_.load(); }

 private:
  struct Hook {
    EventProc proc = nullptr;
    void* user = nullptr;
  };
  struct Incoming;

  void Run();
  // The session thread ends: killed by Close, or the library is being left.
  bool Stopped() const;
  int CallHook(int event, void* payload, int length);
  int HeadRoom();
  std::uint32_t NextTicket() { return ticket_.fetch_add(1); }
  void Wake();
  void FinishConnect(int result);

  // Builds one packet with a fresh ticket into a new buffer and sends it.
  template <class Build>
  int SendBuilt(Build build);
  int SendPacket(std::uint8_t* buffer, std::uint8_t* packet, int length);
  // Drains every waiting datagram; each passes hook 4 and the peer check before `handle`.
  // False on a socket error.
  template <class Handle>
  bool ReceiveAll(Handle handle);
  bool WaitSocket(std::int64_t until_ms, bool with_wake);

  void StepRequest();
  void StepReplyWait();
  void RunWorking();
  void StepClose();
  void StepCloseWait();
  void StepPeerClosing();
  void StepClosed();

  void OnSubPack(const std::uint8_t* packet, std::size_t len, std::uint32_t ticket,
                 Incoming* in);
  void SendAcks(std::uint32_t pack_id, const std::vector<std::uint32_t>& ids);
  void OnAck(const std::uint8_t* packet, std::size_t len);
  std::int64_t Retransmit(std::int64_t now);

  Timings timings_;
  Hook hooks_[7];
  platform::net::Socket socket_;
  platform::net::Socket wake_;  // eventfd: a queued send or a close wakes the session thread
  std::thread thread_;
  std::mutex join_lock_;  // guards joining thread_ (Connect and Close may race)
  std::atomic<int> state_{kIdle};
  std::atomic<bool> kill_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> ticket_;
  std::atomic<std::uint32_t> pack_id_;
  std::atomic<std::uint64_t> retransmissions_{0};
  std::atomic<int> receive_buffer_bytes_{0};

  // Written by the session thread, read by SendData on the caller's thread while it builds
  // a message.
  std::atomic<std::uint32_t> session_id_{kNoSessionId};

  // Session thread only.
  std::int64_t proposed_id_ = -1;
  sockaddr_in configured_peer_{};
  std::optional<sockaddr_in> peer_;  // where the last packet went; the only accepted source
  std::int64_t start_ms_ = 0;
  std::int64_t first_close_ms_ = -1;

  std::mutex connect_lock_;  // guards connect_done_ and connect_result_
  std::condition_variable connect_cv_;
  bool connect_done_ = false;
  int connect_result_ = 0;

  std::mutex send_lock_;  // one SendData at a time
  std::mutex task_lock_;  // guards task_
  std::condition_variable task_cv_;
  std::unique_ptr<CSendTask> task_;
};

}  // namespace crnat
