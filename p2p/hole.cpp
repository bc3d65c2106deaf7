/*
 * Runs one hole-punched reliable-UDP connection to a device, with lumo_ handling the cloud-server
 * messages and soup_ the device control messages. The plain hole_* functions route session, lumo_
 * and soup_ events back into this object. ConnectToServer stores the server and device id and
 * opens the session with no peer. The kEventCreateSession hook then asks the server for the
 * device's address and sends hole packets until HoleFromDev reports the device's packet; after
 * that, SendPre stamps peer_ onto every outgoing packet. CheckUser and GetCamCnt expect an answer,
 * send, and block on answers_ until a SOUP callback answers or the session ends. lock_ and
 * changed_ carry peer_ and hole_packet_ between the receiving side and the punching loop.
 */
#include "p2p/hole.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "p2p/crnat.h"
#include "p2p/device_message.h"
#include "p2p/leaving.h"
#include "p2p/notes.h"
#include "platform/net/address.h"

namespace crnat {
namespace {

// Each function casts user back to the CHole registered with it, and payload to the type its event
// delivers.
int hole_CreateSession(int, void* payload, int, void* user) {
  return static_cast<CHole*>(user)->CreateSession(*static_cast<int*>(payload));
}
int hole_RecvProc(int, void* payload, int, void* user) {
  return static_cast<CHole*>(user)->RecvProc(static_cast<CRudpSession::ReceiveInfo*>(payload));
}
int hole_SendPre(int, void* payload, int, void* user) {
  return static_cast<CHole*>(user)->SendPre(static_cast<CRudpSession::SendInfo*>(payload));
}
int hole_LdPack(int, void* payload, int, void* user) {
  const auto* m = static_cast<CRudpSession::MessageInfo*>(payload);
  return static_cast<CHole*>(user)->LdPack(m->data, static_cast<std::size_t>(m->length));
}
int hole_SessionClose(int, void*, int, void* user) {
  static_cast<CHole*>(user)->SessionClose();
  return 0;
}
int hole_HoleFromDev(int, void* payload, int, void* user) {
  static_cast<CHole*>(user)->HoleFromDev(*static_cast<CLumoXml::HolePacket*>(payload));
  return 0;
}
int hole_DevReady(int, void* payload, int, void* user) {
  static_cast<CHole*>(user)->DevReady(*static_cast<int*>(payload));
  return 0;
}
int hole_SoupAuth(int, void* payload, unsigned, void* user) {
  static_cast<CHole*>(user)->SoupAuth(static_cast<CSoupXml::AuthReply*>(payload)->error);
  return 0;
}
int hole_SoapGetCamCnt(int, void* payload, unsigned, void* user) {
  static_cast<CHole*>(user)->SoapGetCamCnt(*static_cast<int*>(payload));
  return 0;
}
// PTZ replies are taken and discarded, so PtzCtrl reports only whether soup_ sent the request.
int hole_SoupPtz(int, void*, unsigned, void*) { return 0; }
int hole_SoupVconRecv(int, void* payload, unsigned, void* user) {
  const auto* v = static_cast<CSoupXml::VconData*>(payload);
  static_cast<CHole*>(user)->SoupVconRecv(v->data, v->length);
  return 0;
}

}  // namespace

// lumo_ is built with &session_, which needs session_ declared before lumo_. The constructor ties
// five session events, two lumo events and four soup events to this object.
CHole::CHole(const Timings& timings)
    : timings_(timings), session_(timings), lumo_(&session_, timings) {
  session_.SetEventProc(CRudpSession::kEventCreateSession, hole_CreateSession, this);
  session_.SetEventProc(CRudpSession::kEventReceived, hole_RecvProc, this);
  session_.SetEventProc(CRudpSession::kEventBeforeSend, hole_SendPre, this);
  session_.SetEventProc(CRudpSession::kEventMessage, hole_LdPack, this);
  session_.SetEventProc(CRudpSession::kEventEnded, hole_SessionClose, this);
  session_.SessionTimeout(timings.hole_session_timeout_ms);
  lumo_.SetEventProc(CLumoXml::kEventHoleFromDevice, hole_HoleFromDev, this);
  lumo_.SetEventProc(CLumoXml::kEventReady, hole_DevReady, this);
  soup_.SetSession(&session_);
  soup_.SetProtocolEvent(CSoupXml::kEventAuth, hole_SoupAuth, this);
  soup_.SetProtocolEvent(CSoupXml::kEventCamCount, hole_SoapGetCamCnt, this);
  soup_.SetProtocolEvent(CSoupXml::kEventPtz, hole_SoupPtz, this);
  soup_.SetProtocolEvent(CSoupXml::kEventVconData, hole_SoupVconRecv, this);
}

CHole::~CHole() {
  // The session thread calls into this object's members: end it before they go.
  session_.Close();
}

int CHole::ConnectToServer(const char* address, unsigned short port, const char* device_id) {
  const auto server = address != nullptr ? platform::net::ParseIPv4(address) : std::nullopt;
  if (!server || server->s_addr == 0 || port == 0 || device_id == nullptr) {
    util_post_errmsg(8, "hole: no cloud server to ask");
    return -1;
  }
  lumo_.SetServer(platform::net::MakeAddress(*server, port));
  // strnlen caps the copy at 127 bytes, so an unterminated id cannot run on.
  device_id_.assign(device_id, strnlen(device_id, 127));
  // Clearing punched_ is required, because CreateSession returns at once without punching while it
  // is set.
  punched_ = false;
  device_ready_ = false;
  {
    std::lock_guard guard(lock_);
    // With no peer, SendPre returns 1 for every session packet until a hole names one.
    peer_.reset();
  }
  // No peer yet: every packet's destination comes from the send hook once the hole is open.
  if (session_.Connect("0.0.0.0", 0) != kRudpOk) return -1;
  // connected_ becomes true only after the session opened, so CheckUser and GetCamCnt refuse
  // before that.
  std::lock_guard guard(lock_);
  connected_ = true;
  return 0;
}

// Results: 0 accepted, 2 device reported a nonzero error, 1 no answer within login_wait_ms, 3 not
// connected or connection lost while waiting, 4 request not sent.
int CHole::CheckUser(const char* user, const char* password) {
  if (!connected_) return 3;
  // The answer is expected before the request goes out, since the reply can be delivered as soon
  // as it is sent.
  answers_.Expect(DeviceAnswers::kLogin);
  if (soup_.CheckUserMsg(user, password) != kRudpOk) return 4;
  const auto error = answers_.Wait(DeviceAnswers::kLogin,
                                   std::chrono::milliseconds(timings_.login_wait_ms), connected_);
  if (!error) return 1;
  // The wait also ends when Close or SessionClose drop connected_ and wake answers_, so connected_
  // is checked again.
  if (!connected_) return 3;
  return *error == 0 ? 0 : 2;
}

// A zero result covers not connected, send failure and timeout as well as a device reporting zero
// cameras.
int CHole::GetCamCnt() {
  if (!connected_) return 0;
  answers_.Expect(DeviceAnswers::kCamCnt);
  if (soup_.GetCamCntMsg() != kRudpOk) return 0;
  const auto count = answers_.Wait(DeviceAnswers::kCamCnt,
                                   std::chrono::milliseconds(timings_.login_wait_ms), connected_);
  return count.value_or(0);
}

int CHole::PtzCtrl(int channel, int action, bool start, char param1, char param2) {
  const int r = soup_.PtzCtrl(channel, action, start, param1, param2);
  crnat::Note("\33[31m ptz ret :%d\n\33[0m", r);
  // Any nonzero result from soup_ becomes 1.
  return r == 0 ? 0 : 1;
}

int CHole::OpenChannel(int channel, int stream, bool open) {
  return soup_.OpenChannel(channel, stream, open);
}

int CHole::Close() {
  // If the session does not close, the flags stay as they were and nobody is woken.
  if (session_.Close() != 0) return -1;
  std::lock_guard guard(lock_);
  connected_ = false;
  punched_ = false;
  // Wakes both kinds of waiters: CreateSession's punch loop through changed_, and CheckUser or
  // GetCamCnt through answers_.
  changed_.notify_all();
  answers_.Wake();
  return 0;
}

int CHole::VconCreate(int id, const char* app, unsigned bufsz, unsigned port) {
  return soup_.VconCreate(id, app, bufsz, port);
}
int CHole::VconSend(int id, int len, const char* data) { return soup_.VconSend(id, len, data); }
int CHole::VconDestroy(int id) { return soup_.VconDestroy(id); }
int CHole::VconEvent(const char* name) { return soup_.VconEvent(name); }

int CHole::Send(const void* data, int len) {
  // Zero length with null data is allowed. A negative length is rejected before the cast, where -1
  // would become a huge unsigned count.
  if (len < 0 || (len > 0 && data == nullptr)) return -1;
  return session_.SendData(static_cast<const char*>(data), static_cast<unsigned>(len));
}

// Once punched, a new session request returns 0 at once. proposed_ records the random value so
// HoleFromDev and DevReady accept only this request's packets.
int CHole::CreateSession(int random) {
  if (punched_) return 0;
  proposed_ = random;
  const CLumoXml::_tagHolePeerInfo answer = lumo_.HoleReq(device_id_.c_str(), random);
  // A server error, or an answer without address or port, ends the attempt.
  if (answer.error != 0 || answer.ip == 0 || answer.port == 0) return -1;
  {
    std::lock_guard guard(lock_);
    // The server-named address serves as the peer until the device's own packet shows its real
    // source.
    peer_ = platform::net::MakeAddress(in_addr{answer.ip}, static_cast<std::uint16_t>(answer.port));
  }
  // The loop runs at most three rounds, each waiting up to cloud_wait_ms; with 1000 ms that is
  // about 3 s after the server answered.
  for (int round = 0; round < 3 && !Leaving(); ++round) {
    {
      std::lock_guard guard(lock_);
      // The flag is cleared before each round's send, so only a device packet seen from this round
      // on counts.
      hole_packet_ = false;
    }
    lumo_.HoleTo(answer, random);
    std::unique_lock lock(lock_);
    if (WaitUnlessLeaving(changed_, lock, std::chrono::milliseconds(timings_.cloud_wait_ms),
                          [this] { return hole_packet_; })) {
      punched_ = true;
      return 0;
    }
  }
  return -1;
}

void CHole::HoleFromDev(const CLumoXml::HolePacket& packet) {
  // Late packets after punching, and packets with another random value, are ignored.
  if (punched_ || packet.random != proposed_.load()) return;
  std::lock_guard guard(lock_);
  peer_ = packet.source;  // the device may come from another port than the server named
  hole_packet_ = true;
  changed_.notify_all();
}

void CHole::DevReady(int random) {
  // Only the ready signal for the current request's random value counts.
  if (random == proposed_.load()) device_ready_ = true;
}

int CHole::RecvProc(CRudpSession::ReceiveInfo* info) {
  // Every datagram goes through lumo_ first, which marks cloud messages as dropped; the session
  // keeps the rest.
  lumo_.DataProc(info);
  return 0;
}

int CHole::SendPre(CRudpSession::SendInfo* info) {
  std::lock_guard guard(lock_);
  // Returning 1 when no peer is known. Otherwise the destination is copied under lock_, so it
  // cannot tear against HoleFromDev rewriting peer_.
  if (!peer_) return 1;
  info->destination = *peer_;
  return 0;
}

int CHole::LdPack(const std::uint8_t* data, std::size_t length) {
  DispatchDeviceMessage(*this, soup_, data, length);
  return 0;
}

// State is cleared and both kinds of waiters are woken before kEventClosed is raised, so blocked
// callers see connected_ false.
void CHole::SessionClose() {
  {
    std::lock_guard guard(lock_);
    connected_ = false;
    punched_ = false;
    changed_.notify_all();
  }
  answers_.Wake();
  EventMapCall(kEventClosed, nullptr, 0);
}

void CHole::SoupAuth(int error) {
  // CheckUser maps error 0 to success and any other value to 2.
  answers_.Answer(DeviceAnswers::kLogin, error);
}

void CHole::SoapGetCamCnt(int count) {
  answers_.Answer(DeviceAnswers::kCamCnt, count);
}

void CHole::SoupVconRecv(const std::uint8_t* data, int length) {
  RaiseVconData(*this, data, length);
}

}  // namespace crnat
