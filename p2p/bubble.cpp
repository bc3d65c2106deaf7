/*
 * Implements the direct connection way. ConnectToServer finds the device's address and port
 * through ScanIpPort and opens the control client, whose data and disconnect callbacks come back
 * here through the free functions below. Login, PTZ and stream calls go to that client, with
 * CheckUser and PtzCtrl translating codes. Each vcon gets a receive thread that polls its record's
 * sockets and forwards data as events; vcons_ tracks those threads, and Close and the destructor
 * end them through EndVcons.
 */
#include "p2p/bubble.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "p2p/callback_gate.h"
#include "p2p/crnat.h"
#include "p2p/discovery.h"
#include "p2p/notes.h"
#include "p2p/vcon_record.h"
#include "platform/net/address.h"

namespace crnat {
namespace {

// Trampolines for the client callbacks; user is the CBubbleProtocol that the constructor
// registered.
void OnBubbleRecvData(const CNetClient::CommandData& data, void* user) {
  static_cast<CBubbleProtocol*>(user)->OnBubbleRecvData(data);
}

bool OnNetInstDisconnect(int /*mode*/, int /*reason*/, void* user) {
  return static_cast<CBubbleProtocol*>(user)->OnNetInstDisconnect();
}

}  // namespace

// Linear search of the table: action 8 gives 4 and action 13 gives 5, while an action not listed,
// such as 4, gives 255.
int BubblePtzCode(int action) {
  struct Entry {
    int action;
    int code;
  };
  static constexpr Entry kCodes[] = {{0, 0},  {1, 1},   {2, 2},  {3, 3}, {8, 4},   {9, 9},
                                     {10, 10}, {11, 7}, {12, 8}, {13, 5}, {14, 6}, {26, 11}};
  for (const Entry& e : kCodes) {
    if (e.action == action) return e.code;
  }
  return 255;
}

CBubbleProtocol::CBubbleProtocol(const Settings& settings)
    : settings_(settings), client_(settings.timings) {
  client_.SetDataCallback(crnat::OnBubbleRecvData, this);
  client_.RegDisConnectCallback(crnat::OnNetInstDisconnect, this);
}

CBubbleProtocol::~CBubbleProtocol() {
  // The receive threads and the socket thread call into this object: end them first.
  connected_ = false;
  EndVcons();
  client_.CloseAll();
}

// A null or unparseable address passes 0 to ScanIpPort, and the port used is the one the scan
// returns. connected_ is set only when the client connect returns 0, and VconCreate depends on it.
int CBubbleProtocol::ConnectToServer(const char* address, unsigned short,
                                     const char* device_id) {
  // The relay lookup goes to the server this connect's discovery found.
  const auto server = address != nullptr ? platform::net::ParseIPv4(address) : std::nullopt;
  char ip[sizeof address_] = {};
  int port = 0;
  if (ScanIpPort(settings_, device_id, server ? server->s_addr : 0, ip, &port) != 0) {
    crnat::Note("scan ip failed\n");
    return -1;
  }
  crnat::Note("Bubble connectTo < %s:%d>\n", ip, port);
  // ip has the size of address_, so the whole buffer is copied, zero padding included.
  std::memcpy(address_, ip, sizeof address_);
  port_ = port;
  const int result = client_.ConnectToServer(address_, port_, 2);
  if (result == 0) connected_ = true;
  return result;
}

int CBubbleProtocol::CheckUser(const char* user, const char* password) {
  switch (client_.CheckUser(user, password)) {
    case 0: return 0;
    case -3: return 1;
    case -2: return 3;
    case -1: return 2;
    default: return 4;
  }
}

// Only a start is translated through BubblePtzCode; a stop passes the caller's action unchanged.
int CBubbleProtocol::PtzCtrl(int channel, int action, bool start, char param1, char param2) {
  return client_.PtzCtl(channel, start ? BubblePtzCode(action) : action, start, param1, param2);
}

int CBubbleProtocol::OpenChannel(int channel, int stream, bool open) {
  return client_.OpenStreamEx(channel, stream, open);
}

int CBubbleProtocol::Close() {
  connected_ = false;
  client_.CloseAll();
  EndVcons();
  return 0;
}

int CBubbleProtocol::Send(const void*, int) { return -1; }
int CBubbleProtocol::GetCamCnt() { return 0; }
int CBubbleProtocol::VconEvent(const char*) { return 0; }

void CBubbleProtocol::RegisterClose(CloseCallback callback, void* user) {
  close_user_ = user;
  on_close_ = callback;
}

// Fails with -1 before a successful connect or when address_ is not dotted IPv4; port 0 falls back
// to the port found by ConnectToServer.
int CBubbleProtocol::VconCreate(int id, const char* app, unsigned bufsz, unsigned port) {
  in_addr device{};
  if (!connected_ || inet_pton(AF_INET, address_, &device) != 1) return -1;
  if (port == 0) port = static_cast<unsigned>(port_);
  std::lock_guard guard(vcons_lock_);
  // Threads whose vcon closed itself have left the list: collect them.
  std::erase_if(vcons_, [](VconThread& t) {
    if (VconFind(t.id)) return false;
    t.thread.join();
    return true;
  });
  // The count is raised before the thread starts, so the thread's own decrement cannot come first;
  // the thread holds the shared record while it runs.
  if (vcon_create(this, id, app, bufsz, device.s_addr, port) == nullptr) return -1;
  auto record = VconFind(id);
  if (!record) return -1;
  ++vcon_thread_count_;
  vcons_.push_back({id, std::thread(&CBubbleProtocol::VconRecvThread, this, std::move(record))});
  return 0;
}

int CBubbleProtocol::VconSend(int id, int len, const char* data) { return vcon_send(id, data, len); }

int CBubbleProtocol::VconDestroy(int id) { return vcon_destroy(id); }

// The list is taken out under the lock so the joins run without holding it. Every vcon is
// destroyed before any join. An entry whose thread is the calling thread goes back into vcons_,
// because a std::thread joining itself throws.
void CBubbleProtocol::EndVcons() {
  std::vector<VconThread> threads;
  {
    std::lock_guard guard(vcons_lock_);
    threads.swap(vcons_);
  }
  for (const VconThread& t : threads) vcon_destroy(t.id);
  std::vector<VconThread> own;
  for (VconThread& t : threads) {
    if (t.thread.get_id() == std::this_thread::get_id()) {
      own.push_back(std::move(t));  // closed from its own data callback: joined later
    } else {
      t.thread.join();
    }
  }
  std::lock_guard guard(vcons_lock_);
  for (VconThread& t : own) vcons_.push_back(std::move(t));
}

// The loop ends only when status is exactly kVconCreated | kVconClosing. The buffer has one byte
// more than bufsz for the terminating zero.
void CBubbleProtocol::VconRecvThread(std::shared_ptr<vcon_record> r) {
  MarkLibraryThread();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(r->bufsz) + 1);
  const int round_ms = settings_.timings.vcon_round_ms;
  r->idle = kVconIdleRounds;
  for (;;) {
    {
      std::lock_guard guard(r->lock);
      if (r->status == (kVconCreated | kVconClosing)) break;
    }
    pollfd fds[vcon_record::kSockets];
    int slots[vcon_record::kSockets];
    // Held for the round, so the descriptors polled stay open even when dropped meanwhile.
    std::shared_ptr<platform::net::Socket> held[vcon_record::kSockets];
    nfds_t count = 0;
    {
      std::lock_guard guard(r->sockets_lock);
      for (int slot = 0; slot < vcon_record::kSockets; ++slot) {
        if (!r->sockets[slot]) continue;
        held[count] = r->sockets[slot];
        fds[count] = {held[count]->fd(), POLLIN, 0};
        slots[count++] = slot;
      }
    }
    // With no socket left, poll just waits round_ms and returns 0, which counts as a quiet round.
    // A poll error resets the idle count instead of spending it.
    const int ready = ::poll(fds, count, round_ms);
    if (ready < 0) {
      r->idle = kVconIdleRounds;
    } else if (ready == 0) {
      --r->idle;
    } else {
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        // Non-blocking receive of at most bufsz bytes. End of stream or a hard error empties the
        // socket's slot; EAGAIN, EWOULDBLOCK and EINTR keep it.
        const ssize_t n = ::recv(fds[i].fd, buffer.data(), r->bufsz, MSG_DONTWAIT);
        if (n > 0) {
          buffer[static_cast<std::size_t>(n)] = 0;
          if (connected_) EventMapCall(kEventVconData, buffer.data(), static_cast<unsigned>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          std::lock_guard guard(r->sockets_lock);
          r->sockets[slots[i]].reset();
        }
      }
      r->idle = kVconIdleRounds;
    }
    // After kVconIdleRounds quiet rounds in a row, the vcon is marked closing unless a send is in
    // progress, and the check at the top of the loop then sees it.
    if (r->idle <= 0) {
      std::lock_guard guard(r->lock);
      if ((r->status & kVconSending) == 0) r->status |= kVconClosing;
    }
  }
  {
    std::lock_guard guard(r->sockets_lock);
    for (auto& socket : r->sockets) socket.reset();
  }
  --vcon_thread_count_;
  vcon_qpop(r->id);
}

// type1 is the low byte and type2 the high byte: 0x01 and 0x02 give 0x0201. The frame points into
// data.bytes and lives on this stack, so it is valid only during EventMapCall.
void CBubbleProtocol::OnBubbleRecvData(const CNetClient::CommandData& data) {
  FramePayload frame{data.type1 | data.type2 << 8, const_cast<std::uint8_t*>(data.bytes),
                     static_cast<int>(data.n)};
  EventMapCall(kEventFrame, &frame, sizeof frame);
}

// Callback and user are read atomically, so RegisterClose may run at the same time; with no
// callback registered nothing is called.
bool CBubbleProtocol::OnNetInstDisconnect() {
  if (CloseCallback callback = on_close_.load()) callback(close_user_.load());
  return false;  // the direct way does not reconnect
}

}  // namespace crnat
