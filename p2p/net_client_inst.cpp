#include "p2p/net_client_inst.h"

#include <cstring>

namespace crnat {

std::array<std::uint8_t, 44> LoginRequestBody(const char* user, const char* password) {
  std::array<std::uint8_t, 44> body{};
  body[0] = kMessageLogin;
  if (user != nullptr) std::memcpy(body.data() + 4, user, strnlen(user, 20));
  if (password != nullptr) std::memcpy(body.data() + 24, password, strnlen(password, 20));
  return body;
}

std::array<std::uint8_t, 8> PtzBody(int channel, int code, bool start, char param1) {
  return {kMessagePtz, 0, 0, 0, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(code),
          static_cast<std::uint8_t>(start ? 1 : 0), static_cast<std::uint8_t>(param1)};
}

CNetClientInst::CNetClientInst(const Timings& timings) : CNetClient(timings), timings_(timings) {}

// The socket thread calls this object's overrides: it ends before they go.
CNetClientInst::~CNetClientInst() { CloseAll(); }

void CNetClientInst::SetDataCallback(DataCallback callback, void* user) {
  on_data_ = callback;
  data_user_ = user;
}

int CNetClientInst::CheckUser(const char* user, const char* password) {
  if (GetConnectStatus() == 0) return -2;
  {
    std::lock_guard guard(lock_);
    answered_ = false;
    accepted_ = false;
  }
  const auto body = LoginRequestBody(user, password);
  // A request the full queue refused never reaches the device: waiting for its answer would
  // only report "no reply" after the whole wait.
  if (SendCmdToServer(body.data(), static_cast<std::uint32_t>(body.size())) != 0) return -4;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.tcp_login_wait_ms);
  std::unique_lock lock(lock_);
  // Checked in 100 ms steps: a dropped connection raises no event of its own.
  while (!answered_) {
    if (GetConnectStatus() == 0) return -2;
    if (std::chrono::steady_clock::now() >= deadline) return -3;
    answered_cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return accepted_ ? 0 : -1;
}

int CNetClientInst::PtzCtl(int channel, int code, bool start, char param1, char /*param2*/) {
  const auto body = PtzBody(channel, code, start, param1);
  return SendCmdToServer(body.data(), static_cast<std::uint32_t>(body.size()));
}

void CNetClientInst::OnCommandMsg(int, const CommandMessage& message) {
  if (message.n < 5 || message.bytes[0] != kMessageLoginAnswer) return;
  std::lock_guard guard(lock_);
  accepted_ = message.bytes[4] != 0;
  answered_ = true;
  answered_cv_.notify_all();
}

void CNetClientInst::OnCommandData(int, const CommandData& data) {
  if (on_data_ != nullptr) on_data_(data, data_user_);
}

void CNetClientInst::OnConnectRefused(int) {}

}  // namespace crnat
