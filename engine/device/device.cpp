/*
 * Keeps the command connection to one device and the stream channel it owns. Each request/reply
 * exchange holds exchange_lock_: it sends a message, reads a fixed-size header, checks the command
 * and length, then reads or drains the body. Any send or receive failure closes the socket, so the
 * next exchange never starts mid-message, while a reply to another command is drained and the
 * socket kept. Connect must run before Login and the queries, which need socket_. Cancel,
 * cancel_lock_ and socket_fd_ let another thread shut the socket mid-exchange; channel_ops_
 * serialises channel changes, channel_lock_ guards the channel pointer and posters, and data_lock_
 * guards the tables.
 */
#include "engine/device/device.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "engine/channel/stream_channel.h"
#include "engine/log/log_file.h"
#include "engine/protocol/result_codes.h"
#include "platform/net/tcp.h"

namespace engine {

namespace net = platform::net;
using namespace protocol;

// Marks the session busy for the length of one operation, so a window does not release it
// under that operation. Operations nest (LoginAndOpenChannel runs Login): the session stays busy
// until the outermost one ends.
class CDevice::BusyScope {
 public:
  explicit BusyScope(std::atomic<int>& busy) : busy_(busy) { busy_.fetch_add(1); }
  ~BusyScope() { busy_.fetch_sub(1); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::atomic<int>& busy_;
};

// Timeouts start at the DeviceTimeouts defaults and are held as atomic milliseconds that are
// loaded at each use, so SetTimeouts can change them while another thread is in an exchange.
CDevice::CDevice(const DeviceRecord& record, CLogFile* log)
    : CSocketBase(TextOf(record.address), record.port),
      record_(record),
      log_(log),
      io_timeout_ms_(DeviceTimeouts{}.io.count()),
      connect_timeout_ms_(DeviceTimeouts{}.connect.count()) {}

// Stops the channel under channel_ops_, so the destructor cannot overlap an OpenChannel or
// Release.
CDevice::~CDevice() {
  std::lock_guard ops(channel_ops_);
  DropChannelLocked();
}

void CDevice::SetTimeouts(DeviceTimeouts timeouts) {
  io_timeout_ms_.store(timeouts.io.count());
  connect_timeout_ms_.store(timeouts.connect.count());
}

int CDevice::Connect() {
  BusyScope busy(busy_);
  std::lock_guard guard(exchange_lock_);
  // Any earlier socket is dropped first, so a Connect that fails leaves none.
  CloseLocked();
  // A Cancel that came before this call ends it without connecting.
  if (cancelled_.load()) return kResultConnectFailed;
  // Checked before the narrowing to uint16_t below, where 70000 would otherwise become 4464.
  if (port_ <= 0 || port_ > 0xFFFF) {
    LogWrite(log(), "CDevice connect IP ==%s port==%d bad port", address_.c_str(), port_);
    return kResultConnectFailed;
  }
  auto connected = net::ConnectTcp(address_, static_cast<std::uint16_t>(port_),
                                   std::chrono::milliseconds(connect_timeout_ms_.load()),
                                   &cancelled_);
  if (connected.error != net::ConnectError::kNone) {
    LogWrite(log(), "CDevice connect IP ==%s port==%d failed, error==%d", address_.c_str(), port_,
             connected.system_error);
    return kResultConnectFailed;
  }
  {
    // A Cancel from now on finds the descriptor; one that came before is seen here.
    std::lock_guard cancel(cancel_lock_);
    if (cancelled_.load()) return kResultConnectFailed;
    socket_ = std::move(connected.socket);
    socket_fd_.store(socket_.fd());
  }
  // Only an NVR queries its configuration here. That query's result becomes Connect's, so a failed
  // query also closes the new socket, and config_ changes only on success.
  if (record_.device_type != kDeviceTypeNvr) return kResultOk;

  auto block = std::make_unique<DeviceConfig>();
  const int result = QueryDeviceConfigLocked(block.get());
  if (result == kResultOk) {
    std::lock_guard data(data_lock_);
    config_ = *block;
  }
  return result;
}

int CDevice::Login() {
  BusyScope busy(busy_);
  std::lock_guard guard(exchange_lock_);
  // Logs every outcome with the user name and returns the result unchanged.
  const auto finish = [this](int result) {
    LogWrite(log(), "CDevice login IP ==%s user==%s result==%d", address_.c_str(),
             GetUser().c_str(), result);
    return result;
  };
  // Requires a prior successful Connect.
  if (!socket_) return finish(kResultFailed);
  const auto request =
      Encode(MakeLoginRequest(TextOf(record_.user), TextOf(record_.password)));
  if (!SendLocked(request)) {
    CloseLocked();
    return finish(kResultSendFailed);
  }
  MessageHeader header;
  if (!RecvHeaderLocked(&header)) {
    CloseLocked();
    return finish(kResultRecvFailed);
  }
  // A reply to another command is drained and the connection kept; only transport failures and a
  // bad length close it.
  if (header.command != kCmdLogin) {
    SkipReplyLocked(header);
    return finish(kResultUnexpectedReply);
  }
  // A length outside the login bounds is not drained: the socket is closed and no body is read.
  if (header.length < kLoginReplyMinLength || header.length > kLoginReplyMaxLength) {
    CloseLocked();
    return finish(kResultRecvFailed);
  }
  std::vector<std::uint8_t> body;
  if (!RecvBodyLocked(BodyLength(header), BodyLength(header), &body)) {
    CloseLocked();
    return finish(kResultRecvFailed);
  }
  const auto reply = DecodeLoginReplyBody(body);
  // A zero result is a rejection; the socket stays open.
  if (reply->result == 0) return finish(kResultLoginRejected);
  login_reply_argument_.store(header.argument);
  {
    std::lock_guard data(data_lock_);
    channels_ = reply->channels;
  }
  return finish(kResultOk);
}

// Probes without blocking. If a zero-timeout poll finds nothing pending, the link counts as open;
// an error or hangup counts as closed. Readable data is only peeked, so it stays for the next
// header read, and a peek of 0 bytes (orderly close) or an error counts as closed.
bool CDevice::LinkOpenLocked() const {
  if (!socket_) return false;
  pollfd p{socket_.fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  char byte = 0;
  return ::recv(socket_.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int CDevice::ReopenCommandSession() {
  // Only a direct device reopens its command session.
  if (kind_ != kKindDirect) return kResultOk;
  {
    std::lock_guard hold(reopen_lock_);
    // reopening_, guarded by reopen_lock_, lets one thread reconnect at a time; a second caller
    // gets kResultNotConnected instead of waiting. reopen_lock_ is taken before exchange_lock_.
    if (reopening_) return kResultNotConnected;
    std::lock_guard guard(exchange_lock_);
    if (LinkOpenLocked()) return kResultOk;
    reopening_ = true;
  }
  LogWrite(log(), "CDevice IP ==%s: command connection lost, opening it again", address_.c_str());
  // Connect and Login run without reopen_lock_ and take exchange_lock_ themselves; the flag is
  // cleared whatever their result.
  int result = Connect();
  if (result == kResultOk) result = Login();
  std::lock_guard hold(reopen_lock_);
  reopening_ = false;
  return result;
}

// Sets the flag and shuts the socket down under cancel_lock_, the same lock that Connect and
// CloseLocked hold around socket_fd_, so the descriptor shut down is never one already reset.
// shutdown makes a receive or send blocked on another thread return.
void CDevice::Cancel() {
  std::lock_guard cancel(cancel_lock_);
  cancelled_.store(true);
  const int fd = socket_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Closes the command socket, then stops the channel; the two locks are taken one after the other,
// never together. Always returns 1.
int CDevice::Release() {
  {
    std::lock_guard guard(exchange_lock_);
    if (socket_) {
      LogWrite(log(), "CDevice release IP ==%s", address_.c_str());
      CloseLocked();
    }
  }
  std::lock_guard ops(channel_ops_);
  DropChannelLocked();
  return 1;
}

// ---- The owned stream channel --------------------------------------------------------------

int CDevice::LoginAndOpenChannel(CVideoRender* render, int camera, int pane, int stream_index,
                                 const std::string& record_folder) {
  if (render == nullptr) return kResultBadArgument;
  // Busy spans both the login and the channel open; Login's own scope nests inside it.
  BusyScope busy(busy_);
  const int login = Login();
  if (login != kResultOk) return login;
  return OpenChannel(render, camera, pane, stream_index, record_folder) ? kResultOk
                                                                        : kResultFailed;
}

bool CDevice::OpenChannel(CVideoRender* render, int camera, int pane, int stream_index,
                          const std::string& record_folder) {
  if (render == nullptr) return false;
  std::lock_guard ops(channel_ops_);
  // Any current channel is stopped first, so a failed open leaves the device with no channel.
  DropChannelLocked();
  auto channel = CreateChannel(render, camera, pane, stream_index);
  if (!channel) return false;
  {
    std::lock_guard lock(channel_lock_);
    // The poster is set before Open, so the channel has it from the start.
    if (channel_poster_) channel->SetNotifyWindow(channel_poster_);
  }
  if (channel->Open(std::string(TextOf(record_.address)), record_.port, GetName(), record_folder,
                    record_.device_type) != kResultOk ||
      channel->Start() != kResultOk) {
    // A channel that fails to open or start is stopped, then released on return.
    channel->Stop();
    return false;
  }
  // Published only after Start succeeds, so GetChannel never returns a half-opened channel.
  std::lock_guard lock(channel_lock_);
  channel_ = std::move(channel);
  return true;
}

std::shared_ptr<CStreamChannel> CDevice::CreateChannel(CVideoRender* render, int camera, int pane,
                                                       int stream_index) {
  return std::make_shared<CStreamChannel>(render, camera, pane, stream_index, log());
}

// Callers hold channel_ops_. The channel is taken out under channel_lock_ and stopped after that
// lock is released, so getters are not held up by Stop; a shared_ptr obtained earlier from
// GetChannel keeps the object alive.
void CDevice::DropChannelLocked() {
  std::shared_ptr<CStreamChannel> channel;
  {
    std::lock_guard lock(channel_lock_);
    channel.swap(channel_);
  }
  if (channel) channel->Stop();
}

// Only stored here and returned by notify_window; the poster that reaches channels is the one from
// SetChannelNotifyWindow.
void CDevice::SetNotifyWindow(ChannelPoster poster) {
  std::lock_guard lock(channel_lock_);
  notify_poster_ = std::move(poster);
}

ChannelPoster CDevice::notify_window() const {
  std::lock_guard lock(channel_lock_);
  return notify_poster_;
}

// Kept for channels opened later and applied to the current one at once.
void CDevice::SetChannelNotifyWindow(ChannelPoster poster) {
  std::lock_guard lock(channel_lock_);
  channel_poster_ = std::move(poster);
  if (channel_) channel_->SetNotifyWindow(channel_poster_);
}

// Returns a copy of the shared_ptr, which stays usable after the device drops the channel.
std::shared_ptr<CStreamChannel> CDevice::GetChannel() const {
  std::lock_guard lock(channel_lock_);
  return channel_;
}

// With no channel, the getters below report 0 or -1, not running, not recording and no retry; only
// IsChannelStopping reports true.
int CDevice::GetChannelCameraId() const {
  const auto c = GetChannel();
  return c ? c->GetCameraNumber() : 0;
}

int CDevice::GetChannelSocket() const {
  const auto c = GetChannel();
  return c ? c->GetStreamSocket() : -1;
}

int CDevice::GetChannelPane() const {
  const auto c = GetChannel();
  return c ? c->GetPane() : -1;
}

int CDevice::GetChannelHomePane() const {
  const auto c = GetChannel();
  return c ? c->GetHomePane() : -1;
}

bool CDevice::IsChannelRunning() const {
  const auto c = GetChannel();
  return c && c->IsRunning();
}

bool CDevice::IsChannelStopping() const {
  const auto c = GetChannel();
  return !c || c->IsStopping();
}

bool CDevice::IsChannelRecording() const {
  const auto c = GetChannel();
  return c && c->IsRecording();
}

std::uint32_t CDevice::GetChannelLastRetry() const {
  const auto c = GetChannel();
  return c ? c->LastFailureTick() : 0;
}

int CDevice::GetChannelRetryDelay() const {
  const auto c = GetChannel();
  return c ? c->RetryDelayMs() : 0;
}

void CDevice::SetChannelPane(int pane) {
  std::lock_guard ops(channel_ops_);
  if (const auto c = GetChannel()) c->SetPane(pane);
}

void CDevice::HideChannel() {
  if (const auto c = GetChannel()) c->SetDrawing(false);
}

void CDevice::ShowChannel() {
  if (const auto c = GetChannel()) c->SetDrawing(true);
}

void CDevice::ReconnectChannel(int argument) {
  BusyScope busy(busy_);
  std::lock_guard ops(channel_ops_);
  if (const auto c = GetChannel()) c->Reconnect(argument);
}

// ChangeStream is called only when the index differs.
void CDevice::SetChannelStream(int stream_index) {
  std::lock_guard ops(channel_ops_);
  const auto c = GetChannel();
  if (c && c->GetStream() != stream_index) c->ChangeStream(stream_index);
}

bool CDevice::StartChannelRecording() {
  std::lock_guard ops(channel_ops_);
  const auto c = GetChannel();
  return c && c->StartRecord();
}

void CDevice::StopChannelRecording() {
  std::lock_guard ops(channel_ops_);
  if (const auto c = GetChannel()) c->StopRecord();
}

// Returns 1 at once for n <= 0 without touching fd. Otherwise it returns 1 only when all n bytes
// arrive within the I/O timeout, which is read afresh on each call, and 0 for a timeout or any
// other failure.
int CDevice::RecvAll(int fd, void* buffer, int n) const {
  if (n <= 0) return 1;
  return net::RecvAll(fd, buffer, static_cast<std::size_t>(n),
                      std::chrono::milliseconds(io_timeout_ms_.load())) == net::IoStatus::kOk
             ? 1
             : 0;
}

int CDevice::SendAll(int fd, const void* data, int n) const {
  if (n <= 0) return 1;
  return net::SendAll(fd, data, static_cast<std::size_t>(n),
                      std::chrono::milliseconds(io_timeout_ms_.load())) == net::IoStatus::kOk
             ? 1
             : 0;
}

int CDevice::QueryList(int list_number, std::string_view text, std::vector<ListItem>* out) {
  std::lock_guard guard(exchange_lock_);
  if (!socket_) return kResultNoSocket;
  const auto request = BuildListQuery(list_number, text);
  if (!request) return kResultBadArgument;
  if (!SendLocked(*request)) {
    CloseLocked();
    return kResultSendFailed;
  }
  MessageHeader header;
  if (!RecvHeaderLocked(&header)) {
    CloseLocked();
    return kResultRecvFailed;
  }
  if (header.command != kCmdListQuery) {
    SkipReplyLocked(header);
    return kResultUnexpectedReply;
  }
  std::vector<std::uint8_t> body;
  if (!HasValidLength(header) ||
      !RecvBodyLocked(BodyLength(header), BodyLength(header), &body)) {
    CloseLocked();
    return kResultRecvFailed;
  }
  *out = ParseStringList(list_number, body);
  return kResultOk;
}

int CDevice::SendPtz(int action) {
  std::lock_guard guard(exchange_lock_);
  return SendCommandLocked(BuildCameraPtz(action));
}

// The casts keep the low bits, action as 8 bits and camera as 16, so camera 65537 is sent as 1.
int CDevice::SendChannelPtz(int camera_number, int action) {
  std::lock_guard guard(exchange_lock_);
  return SendCommandLocked(BuildChannelPtz(static_cast<std::uint8_t>(action),
                                           static_cast<std::uint16_t>(camera_number)));
}

int CDevice::SendCommand210(int argument1, int argument2) {
  std::lock_guard guard(exchange_lock_);
  return SendCommandLocked(BuildCommand210(static_cast<std::uint8_t>(argument1),
                                           static_cast<std::uint16_t>(argument2)));
}

// Returns -1 when there is no socket or no data, otherwise SendAll's 1 or 0; unlike
// SendCommandLocked, it leaves the socket open after a failed send.
int CDevice::SendRaw(const void* data, int length) {
  std::lock_guard guard(exchange_lock_);
  if (!socket_ || data == nullptr) return -1;
  return SendAll(socket_.fd(), data, length);
}

int CDevice::QueryDeviceConfig(DeviceConfig* block) {
  std::lock_guard guard(exchange_lock_);
  return QueryDeviceConfigLocked(block);
}

int CDevice::GetVersion(std::string* text) {
  std::lock_guard guard(exchange_lock_);
  return GetVersionLocked(text);
}

bool CDevice::HasSdCard() {
  // Both exchanges under one hold, so no other request slips between them.
  std::lock_guard guard(exchange_lock_);
  std::string version;
  // The card query is sent only to versions that SupportsSdCardQuery accepts.
  if (GetVersionLocked(&version) != kResultOk || !SupportsSdCardQuery(version)) return false;
  if (!SendLocked(BuildQuery(kCmdSdCard))) {
    CloseLocked();
    return false;
  }
  MessageHeader header;
  if (!RecvHeaderLocked(&header)) {
    CloseLocked();
    return false;
  }
  // Another command's reply says nothing about the card; its body is drained to stay in step.
  if (header.command != kCmdSdCard) {
    SkipReplyLocked(header);
    return false;
  }
  std::vector<std::uint8_t> body;
  // Keeps at most the first 4 bytes and drains the rest of the body.
  if (!HasValidLength(header) || !RecvBodyLocked(BodyLength(header), 4, &body)) {
    CloseLocked();
    return false;
  }
  return SdCardPresent(body);
}

void CDevice::SetChannelTable(ByteView names, int count) {
  const ChannelTable table = MakeChannelTable(names, count);
  std::lock_guard data(data_lock_);
  channels_ = table;
}

void CDevice::StoreChannelTable(const ChannelTable& table) {
  std::lock_guard data(data_lock_);
  channels_ = table;
}

ChannelTable CDevice::GetChannelTable() const {
  std::lock_guard data(data_lock_);
  return channels_;
}

CDevice::DeviceConfig CDevice::GetDeviceConfig() const {
  std::lock_guard data(data_lock_);
  return config_;
}

void CDevice::SetCloudId(const char* id) {
  // A null or empty id keeps the current one; a longer id is cut to its first 31 characters.
  if (id == nullptr || *id == '\0') return;
  std::lock_guard data(data_lock_);
  cloud_id_ = std::string(id).substr(0, 31);
}

std::string CDevice::GetCloudId() const {
  std::lock_guard data(data_lock_);
  return cloud_id_;
}

// Derived from the command port: 5000 gives 5000, 5001 and 5002.
void CDevice::GetPorts(int* command, int* stream, int* third) const {
  *command = port_;
  *stream = port_ + 1;
  *third = port_ + 2;
}

std::string CDevice::GetName() const { return std::string(TextOf(record_.name)); }
std::string CDevice::GetUser() const {
  return std::string(TextOf(record_.user).substr(0, kCredentialChars));
}
std::string CDevice::GetPassword() const {
  return std::string(TextOf(record_.password).substr(0, kCredentialChars));
}

bool CDevice::SendLocked(std::span<const std::uint8_t> message) {
  return socket_ && SendAll(socket_.fd(), message.data(), static_cast<int>(message.size())) == 1;
}

bool CDevice::RecvHeaderLocked(MessageHeader* header) {
  std::array<std::uint8_t, kMessageHeaderSize> bytes{};
  if (!socket_ || RecvAll(socket_.fd(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return false;
  }
  *header = *DecodeMessageHeader(bytes);
  return true;
}

// Reads min(length, keep) bytes into body, then discards the rest in chunks of up to 4096, so the
// next read starts at a header. For example, length 10000 with keep 4 keeps 4 bytes and drains
// 4096, 4096 and 1804. Needs an open socket_; every caller has just read a header, which required
// one.
bool CDevice::RecvBodyLocked(std::size_t length, std::size_t keep,
                             std::vector<std::uint8_t>* body) {
  body->assign(std::min(length, keep), 0);
  if (RecvAll(socket_.fd(), body->data(), static_cast<int>(body->size())) != 1) return false;
  std::array<std::uint8_t, 4096> sink;
  for (std::size_t left = length - body->size(); left > 0;) {
    const std::size_t n = std::min(left, sink.size());
    if (RecvAll(socket_.fd(), sink.data(), static_cast<int>(n)) != 1) return false;
    left -= n;
  }
  return true;
}

// Drains the whole body and keeps nothing; an invalid length or a failed read closes the socket,
// since the reader's place in the stream is lost.
void CDevice::SkipReplyLocked(const MessageHeader& header) {
  std::vector<std::uint8_t> ignored;
  if (!HasValidLength(header) || !RecvBodyLocked(BodyLength(header), 0, &ignored)) CloseLocked();
}

// The block is zeroed first, so a shorter body leaves the rest at zero, and at most block->size()
// bytes are kept. A reply with a different sub_code closes the socket, like any other failure.
int CDevice::QueryDeviceConfigLocked(DeviceConfig* block) {
  block->fill(0);
  MessageHeader header;
  std::vector<std::uint8_t> body;
  if (!SendLocked(BuildConfigQuery()) || !RecvHeaderLocked(&header) ||
      header.sub_code != kConfigQuerySubCode || !HasValidLength(header) ||
      !RecvBodyLocked(BodyLength(header), block->size(), &body)) {
    CloseLocked();
    return kResultFailed;
  }
  std::copy(body.begin(), body.end(), block->begin());
  return kResultOk;
}

int CDevice::GetVersionLocked(std::string* text) {
  if (!socket_) return kResultNoSocket;
  if (!SendLocked(BuildQuery(kCmdVersion))) {
    CloseLocked();
    return kResultSendFailed;
  }
  MessageHeader header;
  if (!RecvHeaderLocked(&header)) {
    CloseLocked();
    return kResultRecvFailed;
  }
  if (header.command != kCmdVersion) {
    SkipReplyLocked(header);
    return kResultUnexpectedReply;
  }
  std::vector<std::uint8_t> body;
  if (!HasValidLength(header) || !RecvBodyLocked(BodyLength(header), BodyLength(header), &body)) {
    CloseLocked();
    return kResultRecvFailed;
  }
  *text = VersionText(body);
  return kResultOk;
}

// Sends without waiting for a reply; it fails only when there is no socket or the send fails.
int CDevice::SendCommandLocked(std::span<const std::uint8_t> message) {
  if (!socket_) return kResultNoSocket;
  if (!SendLocked(message)) {
    // A partly sent command leaves the device's reader mid-message: start over.
    CloseLocked();
    return kResultSendFailed;
  }
  return kResultOk;
}

// socket_fd_ goes to -1 under cancel_lock_ before the socket is reset, so a concurrent Cancel sees
// either the live descriptor or none.
void CDevice::CloseLocked() {
  std::lock_guard cancel(cancel_lock_);
  socket_fd_.store(-1);
  socket_.reset();
}

}  // namespace engine
