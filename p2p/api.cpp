// The exported C functions: the handle registry and the callback gate stand between the caller
// and the connection ways.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "p2p/callback_gate.h"
#include "p2p/config.h"
#include "p2p/corvo_protocol.h"
#include "p2p/crnat.h"
#include "p2p/discovery.h"
#include "p2p/notes.h"
#include "platform/net/address.h"

using crnat::CallbackGate;
using crnat::HandleRegistry;
using crnat::ICorvoProtocol;

namespace {

// Routes the exported C calls from a caller's handle to one of its connection ways, named here by
// way number 0 to 2. cv_p2p_connect loads the settings, asks the gateway for a server and tries
// the ways from the requested one up to 2. It keeps the first that connects as the handle's
// current way, registers the handle and reports on_connect. Later calls find the handle in
// HandleRegistry and act on its current way, giving -1 or nullptr when it is not found. Callbacks
// always go through CallbackGate::Call, and the cr_nat_* and util_* functions forward into these
// same paths.
constexpr const char* kWayNames[3] = {"bubble", "hole", "turn"};

// Indexed by code: cv_p2p_error sends the fixed text for codes 0 to 7 and ignores the text it was
// given.
constexpr const char* kCloudErrorTexts[8] = {
    "errno = 0, unkown",
    "errno = 1, blacklist",
    "errno = 2, illegal MAC",
    "errno = 3, illegal ID",
    "errno = 4, device offline",
    "errno = 5, enter sql queue failed",
    "errno = 6, mem failed",
    "errno = 7, device need re auth(p2p)",
};

// Buffer for util_post_errmsg; longer formatted text is cut to 5119 characters plus the
// terminating NUL.
constexpr std::size_t kMaxErrorText = 5120;

// engine() % 0x7FFFFFFE gives 0 to 0x7FFFFFFD, and the +1 makes the id 1 to 0x7FFFFFFE, never 0
// and never negative as int. Ids already known to vcon_qfind are drawn again.
int NewVconId() {
  static std::mutex lock;  // guards engine
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard guard(lock);
  for (;;) {
    const int id = static_cast<int>(engine() % 0x7FFFFFFEu) + 1;
    if (vcon_qfind(id) == nullptr) return id;  // the direct way's ids are library-wide
  }
}

// A handle missing from the registry arrives as an empty pointer, so callers test only the
// returned way.
ICorvoProtocol* CurrentWay(const std::shared_ptr<crnat::CCorvoProtocol>& h) {
  return h ? h->current() : nullptr;
}

}  // namespace

extern "C" {

int cv_p2p_init(const cv_p2p_callbacks* table) { return CallbackGate::Init(table); }

int cv_p2p_exit(void) { return CallbackGate::Exit(); }

void* cv_p2p_connect(const char* device_id, int conn_type) {
  if (device_id == nullptr) return nullptr;
  // An out-of-range type falls back to 0, which tries all three ways.
  if (conn_type < 0 || conn_type > 2) {
    crnat::Note("\n\nwarning: error conn_type!!");
    conn_type = 0;
  }
  const crnat::Settings settings = crnat::LoadSettings();
  auto handle = crnat::MakeHandle(settings);
  // -1 means the gateway request failed; any other value is used directly as the address's s_addr.
  const int server = crnat::GatewayRequest(settings, device_id);
  if (server == -1) {
    util_post_errmsg(8, "GWReq failed");
    return nullptr;
  }
  const std::string dotted =
      platform::net::ToString(in_addr{static_cast<in_addr_t>(server)});
  crnat::Note("start p2p connect\n");
  // Ways are tried in rising order from conn_type. For example, conn_type 1 tries hole and then
  // turn, and never bubble.
  for (int way = conn_type; way <= 2; ++way) {
    ICorvoProtocol* w = handle->Way(way);
    const int r = w != nullptr ? w->ConnectToServer(dotted.c_str(), settings.cloud_port, device_id)
                               : -1;
    if (r != 0) {
      crnat::Note("\33[31m%s connect failed ret:%d,time:%ld \n\33[0m", kWayNames[way], r,
                  static_cast<long>(std::time(nullptr)));
      continue;
    }
    // The current way is set before registering, so a handle found in the registry already has its
    // way.
    handle->set_current(w);
    // On a full registry the connected way is closed, because no caller could reach it without a
    // registered handle.
    if (HandleRegistry::Instance().Register(handle) < 0) {
      w->Close();
      util_post_errmsg(8, "p2p handle registry full");
      return nullptr;
    }
    // This pointer is the key callers pass back; every later call finds the handle by it.
    void* raw = handle.get();
    CallbackGate::Call([&](const cv_p2p_callbacks& t) {
      if (t.on_connect != nullptr) t.on_connect(raw, kWayNames[way]);
    });
    return raw;
  }
  // No way connected: status 3 is reported with the unregistered handle, and the caller gets
  // nullptr.
  void* raw = handle.get();
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_status != nullptr) t.on_status(raw, 3);
  });
  return nullptr;
}

void cv_p2p_close(void* handle) {
  if (handle == nullptr) return;
  auto h = HandleRegistry::Instance().Find(handle);
  // A handle that is not found, or whose BeginClose returns false, is reported as already closed
  // and left as it is.
  if (!h || !h->BeginClose()) {
    util_post_errmsg(8, "p2p_handle:%" PRIuPTR " <Already closed by you!!>",
                     reinterpret_cast<std::uintptr_t>(handle));
    return;
  }
  // When the way's Close fails, CancelClose undoes BeginClose, so the handle stays registered and
  // a later close can try again.
  if (ICorvoProtocol* way = h->current(); way != nullptr && way->Close() != 0) {
    h->CancelClose();
    util_post_errmsg(8, "p2p_close failed");
    return;
  }
  // Status 4 is reported before Remove, while the handle can still be found.
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_status != nullptr) t.on_status(handle, 4);
  });
  HandleRegistry::Instance().Remove(handle);
}

int cv_p2p_login(void* handle, char* user, char* password) {
  if (handle == nullptr || !CallbackGate::HasTable()) return -1;
  auto h = HandleRegistry::Instance().Find(handle);
  ICorvoProtocol* way = CurrentWay(h);
  if (way == nullptr) return -1;
  const int result = way->CheckUser(user, password);
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_login != nullptr) t.on_login(handle, result);
  });
  return result;
}

int cv_p2p_ptz_ctrl(void* handle, int channel, int action, int start, int param1, int param2) {
  // Actions outside 0 to 26 are refused before any lookup. param1 and param2 are narrowed to char
  // when passed on.
  if (handle == nullptr || action < 0 || action > 26 || !CallbackGate::HasTable()) return -1;
  auto h = HandleRegistry::Instance().Find(handle);
  ICorvoProtocol* way = CurrentWay(h);
  if (way == nullptr) return -1;
  const int result = way->PtzCtrl(channel, action, start != 0, static_cast<char>(param1),
                                  static_cast<char>(param2));
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_ptz != nullptr) t.on_ptz(handle, result);
  });
  return result;
}

// Unlike login and PTZ, this does not check for a callback table; an unknown or null handle gives
// -1.
int cv_p2p_open_channel(void* handle, int channel, int stream, int open) {
  auto h = HandleRegistry::Instance().Find(handle);
  ICorvoProtocol* way = CurrentWay(h);
  return way != nullptr ? way->OpenChannel(channel, stream, open != 0) : -1;
}

int cv_p2p_send(void* handle, const void* data, int len) {
  auto h = HandleRegistry::Instance().Find(handle);
  ICorvoProtocol* way = CurrentWay(h);
  return way != nullptr ? way->Send(data, len) : -1;
}

cv_p2p_vcon* cv_p2p_vcon_create(void* handle, char* app, unsigned bufsz, unsigned port) {
  auto h = HandleRegistry::Instance().Find(handle);
  ICorvoProtocol* way = CurrentWay(h);
  if (way == nullptr) return nullptr;
  // The vcon keeps the caller's handle, not the way, so each later vcon call looks up the handle's
  // current way again. The caller frees it with cv_p2p_vcon_destroy.
  auto* vcon = new (std::nothrow) cv_p2p_vcon{NewVconId(), handle};
  if (vcon == nullptr) return nullptr;
  way->VconCreate(vcon->id, app, bufsz, port);
  return vcon;
}

int cv_p2p_vcon_send(cv_p2p_vcon* vcon, int len, const void* data) {
  // A length of 0 with null data is allowed; a negative length, or data missing for a positive
  // one, is refused.
  if (vcon == nullptr || len < 0 || (len > 0 && data == nullptr)) return -1;
  auto h = HandleRegistry::Instance().Find(vcon->handle);
  ICorvoProtocol* way = CurrentWay(h);
  if (way == nullptr) return -1;
  return way->VconSend(vcon->id, len, static_cast<const char*>(data));
}

int cv_p2p_vcon_destroy(cv_p2p_vcon* vcon) {
  if (vcon == nullptr) return -1;
  auto h = HandleRegistry::Instance().Find(vcon->handle);
  ICorvoProtocol* way = CurrentWay(h);
  const int result = way != nullptr ? way->VconDestroy(vcon->id) : -1;
  // The vcon is freed even when its handle is gone and the result is -1, so the pointer is
  // unusable after any call.
  delete vcon;
  return result;
}

void cv_p2p_vcon_event(cv_p2p_vcon* vcon, char* name) {
  if (vcon == nullptr) return;
  auto h = HandleRegistry::Instance().Find(vcon->handle);
  if (ICorvoProtocol* way = CurrentWay(h)) way->VconEvent(name);
}

int cv_p2p_scanipport(const char* device_id, char* out_ip, int* out_port) {
  // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, plus its NUL.
  char ip[16] = {};
  int port = 0;
  if (util_ScanIpPort(device_id, ip, &port) != 0) return -1;
  if (out_ip != nullptr) std::memcpy(out_ip, ip, std::strlen(ip));
  if (out_port != nullptr) *out_port = port;
  return 0;
}

// For a code of 8 or more with null text, on_error is not called, yet the result stays 0 if the
// table has on_error.
int cv_p2p_error(unsigned code, const void* text, unsigned len) {
  if (!CallbackGate::HasTable()) return -1;
  int result = 0;
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_error == nullptr) {
      result = -1;
      return;
    }
    if (code < 8) {
      const char* fixed = kCloudErrorTexts[code];
      t.on_error(0, fixed, static_cast<int>(std::strlen(fixed)));
    } else if (text != nullptr) {
      t.on_error(0, static_cast<const char*>(text), static_cast<int>(len));
    }
  });
  return result;
}

// payload must point to a FramePayload. Its type goes out both as a nonzero flag and as a 16-bit
// value.
int cv_p2p_recvframe(int /*event*/, void* payload, unsigned /*len*/, void* handle) {
  if (!CallbackGate::HasTable() || payload == nullptr) return -1;
  const auto* frame = static_cast<const ICorvoProtocol::FramePayload*>(payload);
  int result = 0;
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_frame == nullptr) {
      result = -1;
      return;
    }
    t.on_frame(handle, frame->type != 0, static_cast<unsigned short>(frame->type), frame->data,
               frame->length);
  });
  return result;
}

int cv_p2p_vcon_recv(int /*event*/, void* data, unsigned len, void* handle) {
  if (!CallbackGate::HasTable()) return -1;
  int result = 0;
  CallbackGate::Call([&](const cv_p2p_callbacks& t) {
    if (t.on_vcon_data == nullptr) {
      result = -1;
      return;
    }
    t.on_vcon_data(handle, data, static_cast<int>(len));
  });
  return result;
}

int cr_nat_init(void*, void*, void*, void*, const cv_p2p_callbacks* table) {
  return cv_p2p_init(table);
}
int cr_nat_exit(void) { return cv_p2p_exit(); }
void* cr_nat_connect(const char* device_id, int conn_type) {
  return cv_p2p_connect(device_id, conn_type);
}
void cr_nat_close(void* handle) { cv_p2p_close(handle); }
int cr_nat_p2p_login(void* handle, char* user, char* password) {
  return cv_p2p_login(handle, user, password);
}
int cr_nat_ptz_ctrl(void* handle, int channel, int action, int start, int param1, int param2) {
  return cv_p2p_ptz_ctrl(handle, channel, action, start, param1, param2);
}
int cr_nat_open_channel(void* handle, int channel, int stream, int open) {
  return cv_p2p_open_channel(handle, channel, stream, open);
}
// This older entry point has no port argument and always passes 0.
cv_p2p_vcon* cr_nat_vcon_create(void* handle, char* app, unsigned bufsz) {
  return cv_p2p_vcon_create(handle, app, bufsz, 0);
}
int cr_nat_vcon_send(cv_p2p_vcon* vcon, int len, const void* data) {
  return cv_p2p_vcon_send(vcon, len, data);
}
int cr_nat_vcon_destroy(cv_p2p_vcon* vcon) { return cv_p2p_vcon_destroy(vcon); }

int util_GWReq(const char* device_id) {
  return crnat::GatewayRequest(crnat::LoadSettings(), device_id);
}
// Asking again is the same gateway request with freshly loaded settings.
int util_GWReq_Again(const char* device_id) { return util_GWReq(device_id); }
// Gives the server found by the most recent gateway request.
int util_GWReq_GetPlat(void) { return static_cast<int>(crnat::LastFoundServer()); }
int util_ScanIpPort(const char* device_id, char* out_ip, int* out_port) {
  return crnat::ScanIpPort(crnat::LoadSettings(), device_id, crnat::LastFoundServer(), out_ip,
                           out_port);
}

int util_post_errmsg(int code, const char* fmt, ...) {
  // With no format only the code is passed on, so codes of 8 or more produce no on_error call.
  if (fmt == nullptr) return cv_p2p_error(static_cast<unsigned>(code), nullptr, 0);
  std::vector<char> text(kMaxErrorText);
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  if (n < 0) return -1;
  // vsnprintf returns the length it would have written, so it is clamped to the buffer. For
  // example, n = 6000 gives len 5119.
  const auto len = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(n),
                                                                text.size() - 1));
  return cv_p2p_error(static_cast<unsigned>(code), text.data(), len);
}

// Log calls are accepted and dropped; the result is always 0.
int util_log(const char*, int, const char*, ...) { return 0; }

}  // extern "C"
