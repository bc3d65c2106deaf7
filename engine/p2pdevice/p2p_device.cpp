/*
 * Logs a P2P device in over the library's virtual connection: Login opens a handle and a
 * connection, starts a watch thread, then sends a hello and the login request. The library later
 * hands replies to OnP2PData, which checks the login reply against its own header, fills the
 * channel table and reports success or refusal. Report delivers one outcome per login under
 * outcome_mutex_, and the watch thread reports no answer when the login wait passes first.
 * StopWatch and CloseConnection run before each new login, on release and on destruction.
 */
#include "engine/p2pdevice/p2p_device.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/log/log_file.h"
#include "engine/protocol/protocol.h"

namespace engine {

using namespace protocol;

namespace {

constexpr std::chrono::milliseconds kHelloToLoginPause{3};
constexpr char kAppServer[] = "app_server";
// The library's way order: hole punching first, then the relay.
constexpr int kConnectHoleFirst = 1;

}  // namespace

CP2PDevice::CP2PDevice(const DeviceRecord& record, CLogFile* log,
                       std::shared_ptr<CP2PLibrary> library)
    : CDevice(record, log), library_(std::move(library)) {
  kind_ = kKindP2P;
}

CP2PDevice::~CP2PDevice() {
  StopWatch();
  CloseConnection();
}

void CP2PDevice::SetLoginOutcome(LoginOutcome outcome) {
  std::lock_guard lock(outcome_mutex_);
  outcome_ = std::move(outcome);
}

int CP2PDevice::Login() {
  kind_ = kKindP2P;
  if (!library_) return kResultFailed;
  const CP2PLibrary& lib = *library_;
  if (lib.cv_p2p_connect == nullptr || lib.cv_p2p_vcon_create == nullptr ||
      lib.cv_p2p_vcon_send == nullptr) {
    return kResultConnectFailed;
  }
  // A repeated Login first ends the previous watch (watch_stop_ makes it return without reporting)
  // and frees the old handle and connection.
  StopWatch();
  CloseConnection();
  void* handle = lib.cv_p2p_connect(address_.c_str(), kConnectHoleFirst);
  if (handle == nullptr) {
    LogWrite(log(), "P2P device %s: cv_p2p_connect failed", address_.c_str());
    return kResultConnectFailed;
  }
  handle_.store(handle);
  // Copied with its terminating null, since sizeof counts it, so the create call gets a writable
  // array rather than the constant.
  char app[sizeof kAppServer];
  std::copy(std::begin(kAppServer), std::end(kAppServer), app);
  P2PVcon* vcon = lib.cv_p2p_vcon_create(handle, app, kAppServerBuffer,
                                         static_cast<unsigned>(port_));
  if (vcon == nullptr) {
    LogWrite(log(), "P2P device %s: cv_p2p_vcon_create failed", address_.c_str());
    CloseConnection();
    return kResultConnectFailed;
  }
  vcon_.store(vcon);
  {
    // From here a reply may come at any time: the wait for it starts before the login goes.
    std::lock_guard lock(outcome_mutex_);
    // Clearing reported_ lets this login's outcome through Report; watch_stop_ must be false
    // before the thread starts, or its wait would end at once.
    reported_ = false;
    watch_stop_ = false;
  }
  watch_ = std::thread([this] { WatchLogin(); });

  const auto hello = Encode(MessageHeader{kHelloCommand, 0, 0, kMessageHeaderSize});
  const auto login = Encode(MakeLoginRequest(GetUser(), GetPassword()));
  // A send counts only when the library says 0.
  bool sent = lib.cv_p2p_vcon_send(vcon, static_cast<int>(hello.size()), hello.data()) == 0;
  if (sent) {
    std::this_thread::sleep_for(kHelloToLoginPause);
    sent = lib.cv_p2p_vcon_send(vcon, static_cast<int>(login.size()), login.data()) == 0;
  }
  if (!sent) {
    LogWrite(log(), "P2P device %s: login could not be sent", address_.c_str());
    // The watch ends through watch_stop_, not by timing out, so no callback fires for this login;
    // the caller learns of the failure only from the return code.
    StopWatch();
    CloseConnection();
    return kResultSendFailed;
  }
  return kResultOk;
}

void CP2PDevice::OnP2PData(void*, const void* data, int length) {
  // Command byte, header length, the two count bytes and the result byte: 9 bytes at least.
  if (data == nullptr || length < static_cast<int>(kLoginReplyMinLength)) return;
  const ByteView bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
  const auto header = DecodeMessageHeader(bytes);
  if (!header || header->command != kCmdLogin) return;
  // The reply ends where its header says, which must lie within what arrived.
  if (header->length < kLoginReplyMinLength || header->length > bytes.size()) {
    LogWrite(log(), "P2P device %s: login reply of %d bytes claims %u", address_.c_str(), length,
             static_cast<unsigned>(header->length));
    return;
  }
  const auto reply = DecodeLoginReplyBody(bytes.subspan(kMessageHeaderSize,
                                                        header->length - kMessageHeaderSize));
  if (!reply) return;
  {
    std::lock_guard lock(outcome_mutex_);
    // Only an early exit: Report checks again under the lock, so a timeout racing this reply still
    // gives a single outcome.
    if (reported_) return;  // a reply after the outcome was given changes nothing
  }
  if (reply->result == 0) {
    Report(kResultLoginRejected);
    return;
  }
  // The names run from kLoginReplyNamesAt after the header to the header's length; the counts are
  // widened to int before multiplying, so counts of 4 and 2 give 8 entries.
  SetChannelTable(bytes.subspan(kMessageHeaderSize + kLoginReplyNamesAt,
                                header->length - kMessageHeaderSize - kLoginReplyNamesAt),
                  static_cast<int>(reply->count_a) * static_cast<int>(reply->count_b));
  Report(kResultOk);
}

void CP2PDevice::Report(int code) {
  LoginOutcome outcome;
  {
    std::lock_guard lock(outcome_mutex_);
    if (reported_) return;
    reported_ = true;
    // The callback is copied under the lock and called outside it, so it may call back into this
    // device without deadlocking.
    outcome = outcome_;
  }
  outcome_changed_.notify_all();
  LogWrite(log(), "P2P device %s login result==%d", address_.c_str(), code);
  if (outcome) outcome(*this, code);
}

void CP2PDevice::WatchLogin() {
  bool timed_out = false;
  {
    std::unique_lock lock(outcome_mutex_);
    // wait_for with a predicate returns false only when the login wait ran out with neither a
    // report nor a stop.
    timed_out = !outcome_changed_.wait_for(lock, login_wait_,
                                           [this] { return reported_ || watch_stop_; });
  }
  if (timed_out) Report(kResultNoAnswer);
}

void CP2PDevice::StopWatch() {
  {
    std::lock_guard lock(outcome_mutex_);
    watch_stop_ = true;
  }
  outcome_changed_.notify_all();
  // The outcome callback may run on the watch thread and release this device from there.
  if (watch_.joinable()) {
    if (watch_.get_id() == std::this_thread::get_id()) {
      watch_.detach();
    } else {
      watch_.join();
    }
  }
}

void CP2PDevice::CloseConnection() {
  // The exchanges leave null behind, so a second close destroys nothing twice; the connection goes
  // before the handle it was created on.
  P2PVcon* vcon = vcon_.exchange(nullptr);
  void* handle = handle_.exchange(nullptr);
  if (!library_) return;
  if (vcon != nullptr && library_->cv_p2p_vcon_destroy != nullptr) {
    library_->cv_p2p_vcon_destroy(vcon);
  }
  if (handle != nullptr && library_->cv_p2p_close != nullptr) library_->cv_p2p_close(handle);
}

int CP2PDevice::Release() {
  StopWatch();
  CloseConnection();
  {
    std::lock_guard lock(outcome_mutex_);
    // With reported_ set, a reply that still arrives reports nothing.
    reported_ = true;
  }
  return 1;
}

}  // namespace engine
