/*
 * Runs a reliable-UDP session through a relay. The constructor hooks the session's and the device
 * protocol's events to this object through the turn_* trampolines, which recover it from the user
 * pointer. ConnectToServer needs a relay key, records the cloud server and device ID, and starts
 * the session with no peer. The create-session hook lands in CreateSession, which asks the cloud
 * server for a relay and Binds there, and RecvProc sets bound_ when the relay replies. SendPre
 * then puts the data head before each outgoing packet, while login, PTZ and camera-count requests
 * wait in answers_ for the device's replies.
 */
#include "p2p/turn.h"

#include <cstring>

#include "p2p/crnat.h"
#include "p2p/device_message.h"
#include "p2p/leaving.h"
#include "platform/net/address.h"

namespace crnat {
namespace {

CCRudpaProtocol* Way(void* user) { return static_cast<CCRudpaProtocol*>(user); }

int turn_CreateSession(int, void* payload, int, void* user) {
  return Way(user)->CreateSession(*static_cast<int*>(payload));
}
int turn_RecvProc(int, void* payload, int, void* user) {
  return Way(user)->RecvProc(static_cast<CRudpSession::ReceiveInfo*>(payload));
}
// Reports the head room the session must leave in front of each packet, so SendPre finds
// kTurnHeadSize bytes before the packet to write the head into.
int turn_PreCreatePack(int, void* payload, int, void*) {
  *static_cast<int*>(payload) = static_cast<int>(kTurnHeadSize);
  return 0;
}
int turn_SendPre(int, void* payload, int, void* user) {
  return Way(user)->SendPre(static_cast<CRudpSession::SendInfo*>(payload));
}
int turn_LdPack(int, void* payload, int, void* user) {
  const auto* m = static_cast<CRudpSession::MessageInfo*>(payload);
  return Way(user)->LdPack(m->data, static_cast<std::size_t>(m->length));
}
int turn_SessionClose(int, void*, int, void* user) {
  Way(user)->SessionClose();
  return 0;
}
int turn_SoupAuth(int, void* payload, unsigned, void* user) {
  Way(user)->SoupAuth(static_cast<CSoupXml::AuthReply*>(payload)->error);
  return 0;
}
int turn_SoapGetCamCnt(int, void* payload, unsigned, void* user) {
  Way(user)->SoapGetCamCnt(*static_cast<int*>(payload));
  return 0;
}
int turn_SoupPtz(int, void* payload, unsigned, void* user) {
  Way(user)->SoupPtz(*static_cast<int*>(payload));
  return 0;
}
int turn_SoupVconRecv(int, void* payload, unsigned, void* user) {
  const auto* v = static_cast<CSoupXml::VconData*>(payload);
  Way(user)->SoupVconRecv(v->data, v->length);
  return 0;
}

}  // namespace

CCRudpaProtocol::CCRudpaProtocol(const Settings& settings)
    : timings_(settings.timings),
      cipher_(settings.relay_key ? std::make_unique<myAes>(*settings.relay_key) : nullptr),
      session_(settings.timings),
      lumo_(&session_, settings.timings) {
  session_.SetEventProc(CRudpSession::kEventCreateSession, turn_CreateSession, this);
  session_.SetEventProc(CRudpSession::kEventReceived, turn_RecvProc, this);
  session_.SetEventProc(CRudpSession::kEventHeadRoom, turn_PreCreatePack, this);
  session_.SetEventProc(CRudpSession::kEventBeforeSend, turn_SendPre, this);
  session_.SetEventProc(CRudpSession::kEventMessage, turn_LdPack, this);
  session_.SetEventProc(CRudpSession::kEventEnded, turn_SessionClose, this);
  soup_.SetSession(&session_);
  soup_.SetProtocolEvent(CSoupXml::kEventAuth, turn_SoupAuth, this);
  soup_.SetProtocolEvent(CSoupXml::kEventCamCount, turn_SoapGetCamCnt, this);
  soup_.SetProtocolEvent(CSoupXml::kEventPtz, turn_SoupPtz, this);
  soup_.SetProtocolEvent(CSoupXml::kEventVconData, turn_SoupVconRecv, this);
}

CCRudpaProtocol::~CCRudpaProtocol() {
  // The session thread calls into this object's members: end it before they go.
  session_.Close();
}

int CCRudpaProtocol::ConnectToServer(const char* address, unsigned short port,
                                     const char* device_id) {
  if (!cipher_) {
    util_post_errmsg(8, "turn: relay key not set");
    return -1;
  }
  const auto server = address != nullptr ? platform::net::ParseIPv4(address) : std::nullopt;
  if (!server || server->s_addr == 0 || port == 0 || device_id == nullptr) {
    util_post_errmsg(8, "turn: no cloud server to ask");
    return -1;
  }
  lumo_.SetServer(platform::net::MakeAddress(*server, port));
  // At most 127 characters are kept, and the ID need not be terminated within them.
  device_id_.assign(device_id, strnlen(device_id, 127));
  {
    std::lock_guard guard(lock_);
    // A new connection starts unbound, so relay state from an earlier one cannot satisfy Bind's
    // wait or SendPre.
    relay_.reset();
    bound_ = false;
  }
  // No peer of its own: every packet goes to the relay through the send hook.
  const int result = session_.Connect("0.0.0.0", 0);
  if (result != kRudpOk) return result;
  std::lock_guard guard(lock_);
  connected_ = true;
  return 0;
}

int CCRudpaProtocol::CheckUser(const char* user, const char* password) {
  // Return codes: 3 not connected, 4 request not sent, 1 no answer within login_wait_ms, 2 the
  // device reported an error, 0 accepted. connected_ is checked again after the wait because Close
  // and SessionClose wake the waiter.
  if (!connected_) return 3;
  // The answer slot is opened before the request goes out, ahead of any reply.
  answers_.Expect(DeviceAnswers::kLogin);
  if (soup_.CheckUserMsg(user, password) != kRudpOk) return 4;
  const auto error = answers_.Wait(DeviceAnswers::kLogin,
                                   std::chrono::milliseconds(timings_.login_wait_ms), connected_);
  if (!error) return 1;
  if (!connected_) return 3;
  return *error == 0 ? 0 : 2;
}

int CCRudpaProtocol::PtzCtrl(int channel, int action, bool start, char param1, char param2) {
  answers_.Expect(DeviceAnswers::kPtz);
  if (soup_.PtzCtrl(channel, action, start, param1, param2) != kRudpOk) return 1;
  const auto error = answers_.Wait(DeviceAnswers::kPtz,
                                   std::chrono::milliseconds(timings_.ptz_wait_ms), connected_);
  // error is an optional, so a timed-out wait compares unequal to 0 and gives 1, the same as a
  // failed send or a device error.
  return error == 0 ? 0 : 1;
}

int CCRudpaProtocol::OpenChannel(int channel, int stream, bool open) {
  return soup_.OpenChannel(channel, stream, open);
}

int CCRudpaProtocol::GetCamCnt() {
  if (!connected_) return 0;
  answers_.Expect(DeviceAnswers::kCamCnt);
  if (soup_.GetCamCntMsg() != kRudpOk) return 0;
  // Bounded like the login: a device that never answers does not hold the caller forever.
  const auto count = answers_.Wait(DeviceAnswers::kCamCnt,
                                   std::chrono::milliseconds(timings_.login_wait_ms), connected_);
  // Zero stands for every failure: not connected, request not sent, or no answer in time.
  return count.value_or(0);
}

int CCRudpaProtocol::Close() {
  // On failure the flags stay as they were and no waiter is woken.
  if (session_.Close() != 0) return -1;
  std::lock_guard guard(lock_);
  connected_ = false;
  changed_.notify_all();
  answers_.Wake();
  return 0;
}

int CCRudpaProtocol::VconCreate(int id, const char* app, unsigned bufsz, unsigned port) {
  return soup_.VconCreate(id, app, bufsz, port);
}
int CCRudpaProtocol::VconSend(int id, int len, const char* data) {
  return soup_.VconSend(id, len, data);
}
int CCRudpaProtocol::VconDestroy(int id) { return soup_.VconDestroy(id); }
int CCRudpaProtocol::VconEvent(const char* name) { return soup_.VconEvent(name); }

int CCRudpaProtocol::Send(const void* data, int len) {
  // A zero length with no data passes through to the session; a negative length, or a positive one
  // without data, is refused.
  if (len < 0 || (len > 0 && data == nullptr)) return -1;
  return session_.SendData(static_cast<const char*>(data), static_cast<unsigned>(len));
}

int CCRudpaProtocol::CreateSession(int nonce) {
  nonce_ = static_cast<std::uint32_t>(nonce);
  std::optional<sockaddr_in> relay;
  // Up to three relay requests: a cloud error aborts at once, while a zero relay address or port,
  // or a relay that never signals ready, spends one attempt and tries again.
  for (int attempt = 0; attempt < 3 && !relay; ++attempt) {
    const CLumoXml::RelayAnswer answer = lumo_.TurnReq(device_id_.c_str());
    if (answer.error != 0) return -1;
    if (answer.relay_ip == 0 || answer.relay_port == 0) continue;
    if (lumo_.WaitForReadySignal() != 0) continue;
    relay = platform::net::MakeAddress(in_addr{answer.relay_ip},
                                       static_cast<std::uint16_t>(answer.relay_port));
  }
  if (!relay) return -1;
  return Bind(*relay);
}

int CCRudpaProtocol::Bind(const sockaddr_in& relay) {
  {
    std::lock_guard guard(lock_);
    // bound_ is cleared together with relay_, so the wait below ends only on a reply RecvProc
    // accepts from this relay.
    relay_ = relay;
    bound_ = false;
  }
  const auto request = BindRequest(*cipher_, device_id_.c_str(), nonce_.load());
  if (!request) return -1;
  // Four requests at most; a reply to the last one still counts within its wait.
  for (int attempt = 0; attempt < 4 && !Leaving(); ++attempt) {
    session_.DirectSendTo(request->data(), request->size(), relay);
    std::unique_lock lock(lock_);
    if (WaitUnlessLeaving(changed_, lock, std::chrono::milliseconds(timings_.bind_wait_ms),
                          [this] { return bound_; })) {
      return 0;
    }
  }
  return -1;
}

int CCRudpaProtocol::RecvProc(CRudpSession::ReceiveInfo* info) {
  const auto length = static_cast<std::size_t>(info->length);
  // Anything without the relay magic goes to lumo_ and is not marked to drop.
  if (!IsTurnDatagram(info->packet, length)) {
    lumo_.DataProc(info);
    return 0;
  }
  // Relay datagrams are all marked to drop, valid bind reply or not.
  info->drop = 1;
  const auto values = ParseBindReply(info->packet, length);
  if (!values) return 0;
  std::lock_guard guard(lock_);
  // A bind reply counts only from the relay that was asked.
  if (!relay_ || !platform::net::SameEndpoint(*info->from, *relay_)) return 0;
  // The binding values go into every later data head written by SendPre.
  values_ = *values;
  bound_ = true;
  changed_.notify_all();
  return 0;
}

int CCRudpaProtocol::SendPre(CRudpSession::SendInfo* info) {
  std::lock_guard guard(lock_);
  // Returns 1 and leaves the packet untouched while no relay is bound, or when less than the 32
  // bytes turn_PreCreatePack asked for lie before the packet.
  if (!bound_ || !relay_) return 1;
  if (info->packet - info->buffer < static_cast<std::ptrdiff_t>(kTurnHeadSize)) return 1;
  // The buffer start moves back 32 bytes, the head is written there and the length grows by 32: a
  // 100-byte packet leaves as 132 bytes addressed to the relay.
  info->buffer = info->packet - kTurnHeadSize;
  WriteDataHead(info->buffer, nonce_.load(), values_);
  info->length += static_cast<int>(kTurnHeadSize);
  info->destination = *relay_;
  return 0;
}

int CCRudpaProtocol::LdPack(const std::uint8_t* data, std::size_t length) {
  DispatchDeviceMessage(*this, soup_, data, length);
  return 0;
}

void CCRudpaProtocol::SessionClose() {
  {
    std::lock_guard guard(lock_);
    connected_ = false;
    bound_ = false;
    changed_.notify_all();
  }
  // Waiters in CheckUser, PtzCtrl and GetCamCnt are released and then see connected_ false;
  // listeners hear kEventClosed last.
  answers_.Wake();
  EventMapCall(kEventClosed, nullptr, 0);
}

void CCRudpaProtocol::SoupAuth(int error) {
  answers_.Answer(DeviceAnswers::kLogin, error);
}

void CCRudpaProtocol::SoapGetCamCnt(int count) {
  answers_.Answer(DeviceAnswers::kCamCnt, count);
}

void CCRudpaProtocol::SoupPtz(int error) {
  answers_.Answer(DeviceAnswers::kPtz, error);
}

void CCRudpaProtocol::SoupVconRecv(const std::uint8_t* data, int length) {
  RaiseVconData(*this, data, length);
}

}  // namespace crnat
