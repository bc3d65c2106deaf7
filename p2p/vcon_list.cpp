// The direct way's list of virtual connections: each record holds up to ten TCP connections to
// one application port of the device.
#include <cctype>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "p2p/crnat.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

struct vcon_record {
  platform::net::Socket sockets[10];
  unsigned ip = 0;  // network order
  unsigned port = 0;
  unsigned bufsz = 0;
  unsigned status = 0;  // 1 created, 2 sending, 4 closing
  int id = 0;
  char app[64] = {};
  std::mutex lock;  // guards status
  int idle = 100;
  void* owner = nullptr;
  int last_used = -1;  // the connection binary data goes on (per record, not shared)
};

namespace {

constexpr unsigned kCreated = 1;
constexpr unsigned kSending = 2;
constexpr unsigned kClosing = 4;

std::mutex g_list_lock;  // guards g_list; records live until vcon_qpop
std::list<std::unique_ptr<vcon_record>> g_list;

vcon_record* FindLocked(int id) {
  for (auto& r : g_list) {
    if (r->id == id) return r.get();
  }
  return nullptr;
}

}  // namespace

extern "C" {

vcon_record* vcon_qpush(int id) {
  auto record = std::unique_ptr<vcon_record>(new (std::nothrow) vcon_record);
  if (!record) return nullptr;
  record->id = id;
  std::lock_guard guard(g_list_lock);
  g_list.push_back(std::move(record));
  return g_list.back().get();
}

void vcon_qpop(int id) {
  std::lock_guard guard(g_list_lock);
  g_list.remove_if([id](const std::unique_ptr<vcon_record>& r) { return r->id == id; });
}

vcon_record* vcon_qfind(int id) {
  std::lock_guard guard(g_list_lock);
  return FindLocked(id);
}

int vcon_set_status(vcon_record* record, unsigned bits) {
  if (record == nullptr) return 0;
  std::lock_guard guard(record->lock);
  if ((record->status & kClosing) != 0) return 0;
  record->status |= bits;
  return 1;
}

int vcon_unset_status(vcon_record* record, unsigned bits) {
  if (record == nullptr) return 0;
  std::lock_guard guard(record->lock);
  record->status &= ~bits;
  return 1;
}

int vcon_get_status(vcon_record* record) {
  if (record == nullptr) return -1;
  std::lock_guard guard(record->lock);
  return static_cast<int>(record->status);
}

vcon_record* vcon_create(void* owner, int id, const char* app, unsigned bufsz, unsigned ip,
                         unsigned port) {
  {
    std::lock_guard guard(g_list_lock);
    if (FindLocked(id) != nullptr) return nullptr;
  }
  vcon_record* r = vcon_qpush(id);
  if (r == nullptr) return nullptr;
  r->owner = owner;
  r->ip = ip;
  r->port = port;
  r->bufsz = bufsz;
  // At most 64 characters, without a terminator when full.
  if (app != nullptr) std::memcpy(r->app, app, strnlen(app, sizeof r->app));
  r->idle = 100;
  r->status = kCreated;
  return r;
}

int vcon_destroy(int id) {
  std::lock_guard guard(g_list_lock);
  if (vcon_record* r = FindLocked(id)) {
    std::lock_guard status(r->lock);
    r->status |= kClosing;
  }
  return 0;
}

int vcon_send(int id, const void* data, int len) {
  if (data == nullptr || len <= 0) return -1;
  vcon_record* r = vcon_qfind(id);
  if (r == nullptr || vcon_set_status(r, kSending) == 0) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  int result = -1;
  bool ready = true;
  if (std::isalpha(bytes[0]) != 0) {
    // A text request gets a connection of its own.
    ready = false;
    for (int slot = 0; slot < 10 && !ready; ++slot) {
      if (r->sockets[slot].valid()) continue;
      const sockaddr_in to = platform::net::MakeAddress(in_addr{r->ip},
                                                        static_cast<std::uint16_t>(r->port));
      auto c = platform::net::ConnectTcp(to, std::chrono::seconds(3));
      if (c.error != platform::net::ConnectError::kNone) break;
      r->sockets[slot] = std::move(c.socket);
      r->last_used = slot;
      ready = true;
    }
  }
  if (ready && r->last_used >= 0 && r->sockets[r->last_used].valid() &&
      platform::net::SendAll(r->sockets[r->last_used].fd(), data, static_cast<std::size_t>(len)) ==
          platform::net::IoStatus::kOk) {
    result = 0;
  }
  vcon_unset_status(r, kSending);
  return result;
}

}  // extern "C"
