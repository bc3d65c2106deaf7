/*
 * Writes the cloud-server requests as XML text, sends them as raw datagrams through the session's
 * DirectSendTo, and reads replies in DataProc, the session's receive hook. TurnReq and HoleReq
 * reset their answer slot, send up to four times, and wait on changed_. HandleServerAnswer fills
 * the slot and sets its flag under lock_; error replies set the same flag with the error field
 * filled. A device's hole packet skips the server-source check and goes to the
 * kEventHoleFromDevice hook, and a ready notice carrying a random value goes to kEventReady.
 */
#include "p2p/lumo_xml.h"

#include <arpa/inet.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "p2p/crnat.h"
#include "p2p/leaving.h"
#include "p2p/notes.h"
#include "p2p/peer_xml.h"
#include "p2p/text_fields.h"
#include "p2p/xml_search.h"
#include "platform/net/address.h"

namespace crnat {
namespace {

// The first snprintf only measures. The second writes those n characters plus a terminator into
// out.size()+1 bytes, the terminator landing on std::string's own trailing null. For example, "%d"
// with 42 gives n = 2 and out = "42".
template <class... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// Text that is not an integer within int32 range yields the fallback.
int IntOf(const std::string& text, int fallback) {
  return static_cast<int>(ParseBoundedInt(text, INT32_MIN, INT32_MAX).value_or(fallback));
}

// Unparsable text yields 0, which the hole code treats as no address.
std::uint32_t AddressOf(const std::string& text) {
  const auto a = ParseAddress(text);
  return a ? a->s_addr : 0;
}

// A port outside 1..65535 yields 0.
int PortOf(const std::string& text) {
  return static_cast<int>(ParseBoundedInt(text, 1, 65535).value_or(0));
}

}  // namespace

// Monotonic milliseconds, cut to 32 bits and then read as int, so the value wraps. For example, 5
// s and 250000000 ns give 5250.
int SystemTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int>(static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000));
}

void CLumoXml::SetEventProc(int event, EventProc proc, void* user) {
  // Only events 0 and 1 are stored; any other is ignored.
  if (event < 0 || event > kEventHoleFromDevice) return;
  events_[event] = Entry{proc, user};
}

int CLumoXml::EventCall(int event, void* payload, int length) {
  if (event < 0 || event > kEventHoleFromDevice) return 1;
  const Entry& e = events_[event];
  // Returns 1 for an event out of range, 2 when no hook is set, and otherwise the hook's own
  // result.
  return e.proc == nullptr ? 2 : e.proc(event, payload, length, e.user);
}

std::string CLumoXml::RelayRequestText(int tick, const char* device_id) {
  // The device id is escaped so that characters such as < or & cannot break the message.
  return Format("<lumo ver=\"1.0\"><head><cmd>20011</cmd><tick>%d</tick></head><id>%s</id></lumo>",
                tick, XmlEscape(device_id).c_str());
}

std::string CLumoXml::HoleRequestText(int tick, const char* device_id, int random) {
  return Format(
      "<lumo ver=\"1.0\"><head><cmd>%d</cmd><tick>%d</tick></head><id>%s</id><random>%d</random>"
      "</lumo>",
      20101, tick, XmlEscape(device_id).c_str(), random);
}

std::string CLumoXml::HolePacketText(int tick, int random) {
  return Format(
      "<lumo ver=\"1.0\"><head><cmd>%d</cmd><tick>%d</tick></head><random>%d</random></lumo>",
      31101, tick, random);
}

// Goes straight to the socket, outside the reliable-UDP protocol.
int CLumoXml::Send(const std::string& text, const sockaddr_in& to) {
  return session_->DirectSendTo(text.data(), text.size(), to);
}

// ready_ is cleared as well, so a later WaitForReadySignal waits for a notice that follows this
// request. Without any answer, or when leaving, an all-zero answer comes back.
CLumoXml::RelayAnswer CLumoXml::TurnReq(const char* device_id) {
  {
    std::lock_guard guard(lock_);
    relay_ = RelayAnswer{};
    relay_answered_ = false;
    ready_ = false;
  }
  for (int attempt = 0; attempt < 4 && !Leaving(); ++attempt) {
    Send(RelayRequestText(SystemTick(), device_id), server_);
    std::unique_lock lock(lock_);
    if (WaitUnlessLeaving(changed_, lock, std::chrono::milliseconds(timings_.cloud_wait_ms),
                          [this] { return relay_answered_; })) {
      return relay_;
    }
  }
  return RelayAnswer{};
}

CLumoXml::_tagHolePeerInfo CLumoXml::HoleReq(const char* device_id, int random) {
  {
    std::lock_guard guard(lock_);
    hole_ = _tagHolePeerInfo{};
    hole_answered_ = false;
  }
  // At most four sends, each followed by up to cloud_wait_ms of waiting.
  for (int attempt = 0; attempt < 4 && !Leaving(); ++attempt) {
    Send(HoleRequestText(SystemTick(), device_id, random), server_);
    std::unique_lock lock(lock_);
    if (WaitUnlessLeaving(changed_, lock, std::chrono::milliseconds(timings_.cloud_wait_ms),
                          [this] { return hole_answered_; })) {
      return hole_;
    }
  }
  return _tagHolePeerInfo{};
}

int CLumoXml::HoleTo(const _tagHolePeerInfo& peer, int random) {
  const sockaddr_in to =
      platform::net::MakeAddress(in_addr{peer.ip}, static_cast<std::uint16_t>(peer.port));
  // The send result is not looked at; the call always returns 0.
  Send(HolePacketText(SystemTick(), random), to);
  return 0;
}

int CLumoXml::WaitForReadySignal() {
  std::unique_lock lock(lock_);
  // 0 once ready_ is set within ready_wait_ms; -1 on timeout or when the library is left.
  return WaitUnlessLeaving(changed_, lock, std::chrono::milliseconds(timings_.ready_wait_ms),
                           [this] { return ready_; })
             ? 0
             : -1;
}

void CLumoXml::HandleServerAnswer(int command, const TiXmlElement* root) {
  switch (command) {
    case 21011: {
      RelayAnswer a;
      a.device_ip = AddressOf(FirstElementText(root, "dvrip"));
      a.device_port = PortOf(FirstElementText(root, "dvrport"));
      const std::string turn = FirstElementText(root, "turnserver");
      // The value splits at the first colon, so "a:b" gives the address from a and the port from
      // b. Without a colon the relay fields stay zero.
      const auto colon = turn.find(':');
      if (colon != std::string::npos) {
        a.relay_ip = AddressOf(turn.substr(0, colon));
        a.relay_port = PortOf(turn.substr(colon + 1));
      }
      std::lock_guard guard(lock_);
      relay_ = a;
      relay_answered_ = true;
      break;
    }
    case 21012: {
      std::lock_guard guard(lock_);
      ready_ = true;
      break;
    }
    case 21101: {
      _tagHolePeerInfo h;
      h.ip = AddressOf(FirstElementText(root, "dvrip"));
      h.port = PortOf(FirstElementText(root, "dvrport"));
      std::lock_guard guard(lock_);
      hole_ = h;
      hole_answered_ = true;
      break;
    }
    case 21102: {
      int random = IntOf(FirstElementText(root, "random"), -1);
      EventCall(kEventReady, &random, sizeof random);
      // This case returns instead of breaking: it changes no waited-on state and needs no notify.
      return;
    }
    case 21100: {
      const int errcmd = IntOf(FirstElementText(root, "errcmd"), 0);
      const int ecode = IntOf(FirstElementText(root, "ecode"), 0);
      {
        std::lock_guard guard(lock_);
        // An error reply ends the matching waiting request with its error instead of a timeout. An
        // errcmd for neither request is only logged.
        if (errcmd == 20011) {
          relay_.error = ecode;
          relay_answered_ = true;
        } else if (errcmd == 20101) {
          hole_.error = ecode;
          hole_answered_ = true;
        }
      }
      crnat::Note("errcmd:%d  ", errcmd);
      util_post_errmsg(ecode, nullptr);
      break;
    }
    default: return;
  }
  // One notify serves every case that broke out of the switch.
  changed_.notify_all();
}

int CLumoXml::DataProc(CRudpSession::ReceiveInfo* info) {
  // Datagrams not starting with "<lumo" return -1 and stay with the session. Any lumo message is
  // dropped from the session even if it then fails to parse.
  if (info->length < 5 || std::memcmp(info->packet, "<lumo", 5) != 0) return -1;
  info->drop = 1;
  const auto text =
      PeerXmlText(info->packet, static_cast<std::size_t>(info->length), kMaxPeerXmlBytes);
  if (!text) return 0;
  TiXmlDocument doc;
  ParsePeerXml(*text, &doc);
  const TiXmlElement* root = doc.RootElement();
  if (doc.Error() || root == nullptr) return 0;
  // Without a head or cmd element the command stays 0, which matches no case.
  int command = 0;
  {
    auto heads = StartTaskByName(root, "head");
    if (const TiXmlElement* head = FindNextElement(heads.get())) {
      command = IntOf(FirstElementText(head, "cmd"), 0);
    }
  }
  if (command == 30101) {
    // The device's own packet comes from an address the server did not necessarily name; the
    // way accepts it only with the random value of its request.
    HolePacket packet{IntOf(FirstElementText(root, "random"), -1), *info->from};
    EventCall(kEventHoleFromDevice, &packet, sizeof packet);
    return 0;
  }
  // Every other command counts only when it comes from exactly the server's address and port.
  if (!platform::net::SameEndpoint(*info->from, server_)) return 0;
  HandleServerAnswer(command, root);
  return 0;
}

}  // namespace crnat
