// The direct way's list of virtual connections. Records are shared: the list holds one
// reference, and a sender or the receive thread holds another while it works on a record, so a
// record that closes itself never goes from under a caller.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <list>

#include "p2p/crnat.h"
#include "p2p/vcon_record.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace crnat {
namespace {

std::mutex g_list_lock;  // guards g_list
std::list<std::shared_ptr<vcon_record>> g_list;

std::shared_ptr<vcon_record> FindLocked(int id) {
  for (auto& r : g_list) {
    if (r->id == id) return r;
  }
  return nullptr;
}

constexpr auto kVconConnectTimeout = std::chrono::seconds(3);

// A text request (it begins with a letter) gets a connection of its own in the first free slot.
// The connect runs without the slot lock; only senders fill slots, and they take turns, so the
// slot found stays free meanwhile.
std::shared_ptr<platform::net::Socket> OpenConnection(vcon_record* r) {
  int slot = -1;
  {
    std::lock_guard guard(r->sockets_lock);
    for (int i = 0; i < vcon_record::kSockets && slot < 0; ++i) {
      if (!r->sockets[i]) slot = i;
    }
  }
  if (slot < 0) return nullptr;
  const sockaddr_in to =
      platform::net::MakeAddress(in_addr{r->ip}, static_cast<std::uint16_t>(r->port));
  auto c = platform::net::ConnectTcp(to, kVconConnectTimeout);
  if (c.error != platform::net::ConnectError::kNone) return nullptr;
  auto socket = std::make_shared<platform::net::Socket>(std::move(c.socket));
  std::lock_guard guard(r->sockets_lock);
  r->sockets[slot] = socket;
  r->last_used = slot;
  return socket;
}

// The connection binary data goes on: the one opened last, while it is open.
std::shared_ptr<platform::net::Socket> LastConnection(vcon_record* r) {
  std::lock_guard guard(r->sockets_lock);
  return r->last_used >= 0 ? r->sockets[r->last_used] : nullptr;
}

}  // namespace

std::shared_ptr<vcon_record> VconFind(int id) {
  std::lock_guard guard(g_list_lock);
  return FindLocked(id);
}

}  // namespace crnat

using crnat::kVconClosing;
using crnat::kVconCreated;
using crnat::kVconSending;

extern "C" {

vcon_record* vcon_qpush(int id) {
  std::shared_ptr<vcon_record> record(new (std::nothrow) vcon_record);
  if (!record) return nullptr;
  record->id = id;
  std::lock_guard guard(crnat::g_list_lock);
  crnat::g_list.push_back(record);
  return record.get();
}

void vcon_qpop(int id) {
  std::lock_guard guard(crnat::g_list_lock);
  crnat::g_list.remove_if([id](const std::shared_ptr<vcon_record>& r) { return r->id == id; });
}

vcon_record* vcon_qfind(int id) { return crnat::VconFind(id).get(); }

int vcon_set_status(vcon_record* record, unsigned bits) {
  if (record == nullptr) return 0;
  std::lock_guard guard(record->lock);
  if ((record->status & kVconClosing) != 0) return 0;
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
  std::shared_ptr<vcon_record> r(new (std::nothrow) vcon_record);
  if (!r) return nullptr;
  r->id = id;
  r->owner = owner;
  r->ip = ip;
  r->port = port;
  r->bufsz = bufsz == 0 ? crnat::kVconDefaultBuffer : std::min(bufsz, crnat::kVconMaxBuffer);
  // At most 64 characters, without a terminator when full.
  if (app != nullptr) std::memcpy(r->app, app, strnlen(app, sizeof r->app));
  r->idle = crnat::kVconIdleRounds;
  r->status = kVconCreated;
  std::lock_guard guard(crnat::g_list_lock);
  if (crnat::FindLocked(id)) return nullptr;  // ids are unique
  crnat::g_list.push_back(r);
  return r.get();
}

int vcon_destroy(int id) {
  if (auto r = crnat::VconFind(id)) {
    std::lock_guard status(r->lock);
    r->status |= kVconClosing;
  }
  return 0;
}

int vcon_send(int id, const void* data, int len) {
  if (data == nullptr || len <= 0) return -1;
  const auto r = crnat::VconFind(id);
  if (!r || vcon_set_status(r.get(), kVconSending) == 0) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  int result = -1;
  {
    std::lock_guard sending(r->send_lock);
    const auto socket = std::isalpha(bytes[0]) != 0 ? crnat::OpenConnection(r.get())
                                                   : crnat::LastConnection(r.get());
    if (socket && platform::net::SendAll(socket->fd(), data, static_cast<std::size_t>(len)) ==
                      platform::net::IoStatus::kOk) {
      result = 0;
    }
  }
  vcon_unset_status(r.get(), kVconSending);
  return result;
}

}  // extern "C"
