/*
 * Builds the SOUP XML command texts sent to a device over a CRudpSession and turns the device's
 * SOUP replies into calls to registered handlers. Each text builder returns a string that the
 * matching send method passes to SendData; sends fail with kRudpNotWorking while no session is
 * attached. DataProc parses an incoming message with TinyXML, walks its elements and dispatches
 * auth, devinfo, ptz and vcon replies through ProtocolEventCall. A vcon data message carries raw
 * bytes after the zero that ends its XML text, and VconProc finds and bounds them before handing
 * them on.
 */
#include "p2p/soup_xml.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "p2p/notes.h"
#include "p2p/peer_xml.h"
#include "p2p/rudp_session.h"
#include "p2p/text_fields.h"
#include "p2p/xml_search.h"

namespace crnat {
namespace {

// Codes 4 to 7 and anything outside 0..15 yield null, which makes PtzText refuse the request; for
// example, 9 gives "iris_o".
const char* PtzActionName(int action) {
  static constexpr const char* kNames[16] = {"up",     "down",   "left",   "right",
                                             nullptr,  nullptr,  nullptr,  nullptr,
                                             "auto",   "iris_o", "iris_c", "zoom_i",
                                             "zoom_o", "focus_f", "focus_n", "stop"};
  return action >= 0 && action < 16 ? kNames[action] : nullptr;
}

template <class... Args>
std::string Format(const char* format, Args... args) {
  // Measures the output with a null buffer first, then writes into a string of exactly that size;
  // size()+1 lets snprintf's terminating zero land on the string's own terminator slot.
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// Closing tag that marks where the XML text ends; sizeof - 1 leaves out the literal's zero.
constexpr char kSoupEnd[] = "</SOUP>";

}  // namespace

int CSoupXml::SetProtocolEvent(int event, EventProc proc, void* user) {
  // Events outside 0..kEventVconData are rejected with 2. A new registration replaces the old one,
  // and a null proc turns the event off, because ProtocolEventCall then returns 0.
  if (event < 0 || event > kEventVconData) return 2;
  events_[event] = Entry{proc, user};
  return 0;
}

std::string CSoupXml::AuthText(const char* user, const char* password) {
  // User and password are XML-escaped, and null is treated as empty.
  return Format("<SOUP version=\"1.0\"><auth usr=\"%s\" psw=\"%s\"/></SOUP>",
                XmlEscape(user != nullptr ? user : "").c_str(),
                XmlEscape(password != nullptr ? password : "").c_str());
}

std::string CSoupXml::DevInfoText() {
  return "<SOUP version=\"1.0\"><devinfo camcnt=\"\"/></SOUP>";
}

std::optional<std::string> CSoupXml::PtzText(int channel, int action, signed char param1,
                                             signed char param2, int ticket) {
  const char* name = PtzActionName(action);
  // An unnamed action returns nullopt, so PtzCtrl returns -1 without sending anything.
  if (name == nullptr) return std::nullopt;
  return Format(
      "<SOUP version=\"1.0\"><ptz chl=\"%d\" act=\"%s\" param1=\"%d\" param2=\"%d\" "
      "ticket=\"%d\"/></SOUP>",
      channel, name, static_cast<int>(param1), static_cast<int>(param2), ticket);
}

std::string CSoupXml::StreamText(int channel, int stream, bool start) {
  return Format("<SOUP version=\"1.0\"><streamreq ch=\"vin%d\" stream=\"stream%d\" opt=\"%s\"/></SOUP>",
                channel, stream, start ? "start" : "stop");
}

std::string CSoupXml::VconCreateText(int id, const char* app, unsigned port, unsigned bufsz) {
  return Format(
      "<SOUP version=\"1.1\"><vcon cmd=\"create\" id=\"%d\" app=\"%s\" port=\"%d\" "
      "bufsz=\"%d\"/></SOUP>",
      id, XmlEscape(app != nullptr ? app : "").c_str(), static_cast<int>(port),
      static_cast<int>(bufsz));
}

// Layout is the XML text, one zero byte, then `length` raw bytes. For example, 60 text characters
// and length 10 give 71 bytes; with length 0, only the text and the zero are sent.
std::vector<std::uint8_t> CSoupXml::VconDataMessage(int id, int length, const void* data) {
  const std::string text =
      Format("<SOUP version=\"1.1\"><vcon cmd=\"data\" id=\"%d\" length=\"%d\"/></SOUP>", id,
             length);
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  if (length > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
  }
  return out;
}

std::string CSoupXml::VconDestroyText(int id) {
  return Format("<SOUP version=\"1.1\"><vcon cmd=\"destroy\" id=\"%d\"/></SOUP>", id);
}

std::string CSoupXml::VconEventText(const char* name) {
  return Format("<SOUP version=\"1.1\"><vcon cmd=\"event\" ename=\"%s\"/></SOUP>",
                XmlEscape(name != nullptr ? name : "").c_str());
}

int CSoupXml::Send(const std::string& text) {
  if (session_ == nullptr) return kRudpNotWorking;
  return session_->SendData(text.data(), static_cast<unsigned>(text.size()));
}

int CSoupXml::CheckUserMsg(const char* user, const char* password) {
  return Send(AuthText(user, password));
}

int CSoupXml::GetCamCntMsg() { return Send(DevInfoText()); }

int CSoupXml::PtzCtrl(int channel, int action, bool /*start: the device stops on "stop"*/,
                      char param1, char param2) {
  if (session_ == nullptr) {
    crnat::Note("ptzctrl: null rudp session");
    return -1;
  }
  // The ticket is the current NowMs truncated to int.
  const auto text = PtzText(channel, action, static_cast<signed char>(param1),
                            static_cast<signed char>(param2), static_cast<int>(NowMs()));
  if (!text) return -1;
  return Send(*text);
}

int CSoupXml::OpenChannel(int channel, int stream, bool start) {
  return Send(StreamText(channel, stream, start));
}

int CSoupXml::VconCreate(int id, const char* app, unsigned bufsz, unsigned port) {
  return Send(VconCreateText(id, app, port, bufsz));
}

int CSoupXml::VconSend(int id, int length, const char* data) {
  // Arguments are checked before building, so a negative length or missing data returns -1 without
  // touching the session. SendData is called directly because the message holds an embedded zero.
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  const auto message = VconDataMessage(id, length, data);
  if (session_ == nullptr) return kRudpNotWorking;
  return session_->SendData(reinterpret_cast<const char*>(message.data()),
                            static_cast<unsigned>(message.size()));
}

int CSoupXml::VconDestroy(int id) { return Send(VconDestroyText(id)); }

int CSoupXml::VconEvent(const char* name) { return Send(VconEventText(name)); }

int CSoupXml::ProtocolEventCall(int event, void* payload, unsigned length) {
  if (event < 0 || event > kEventVconData) return 2;
  const Entry& e = events_[event];
  return e.proc == nullptr ? 0 : e.proc(event, payload, length, e.user);
}

// Only the first "</SOUP>" counts. For example, with length 100 and the tag ending at byte 70,
// byte 70 must be zero and 29 bytes remain from 71, so any announced length above 29 drops the
// message. The handler gets the announced length, not the remaining bytes.
void CSoupXml::VconProc(const std::uint8_t* message, std::size_t length, long announced) {
  const auto* end = static_cast<const std::uint8_t*>(
      memmem(message, length, kSoupEnd, sizeof kSoupEnd - 1));
  if (end == nullptr) return;
  const std::size_t text_end = static_cast<std::size_t>(end - message) + sizeof kSoupEnd - 1;
  // The data follow the text's terminating zero, and never reach beyond what was received.
  if (text_end >= length || message[text_end] != 0) return;
  const std::size_t available = length - text_end - 1;
  if (announced < 0 || static_cast<std::size_t>(announced) > available) return;
  VconData data{message + text_end + 1, static_cast<int>(announced)};
  ProtocolEventCall(kEventVconData, &data, sizeof data);
}

int CSoupXml::DataProc(const std::uint8_t* message, std::size_t length) {
  // Returns 1 when the message doesn't start with "<SOUP"; otherwise it returns 0, including when
  // parsing fails.
  if (length < 5 || std::memcmp(message, "<SOUP", 5) != 0) return 1;
  // The text ends at the zero byte in front of vcon data; only it is parsed.
  const auto text = PeerXmlText(message, length, kMaxPeerXmlBytes);
  if (!text) return 0;
  TiXmlDocument doc;
  ParsePeerXml(*text, &doc);
  if (doc.Error() || doc.RootElement() == nullptr) return 0;
  auto task = StartTaskTraversal(doc.RootElement());
  while (const TiXmlElement* e = FindNextElement(task.get())) {
    const std::string name = e->Value();
    if (name == "auth") {
      const char* error = e->Attribute("error");
      // A missing error attribute reports success (0), and an unparsable one reports 1.
      AuthReply reply{error != nullptr ? static_cast<int>(ParseBoundedInt(error, INT32_MIN, INT32_MAX).value_or(1)) : 0};
      ProtocolEventCall(kEventAuth, &reply, sizeof reply);
    } else if (name == "devinfo") {
      const char* count = e->Attribute("camcnt");
      // A missing or unparsable count reports 0 cameras.
      int cameras = count != nullptr ? static_cast<int>(ParseBoundedInt(count, 0, 256).value_or(0)) : 0;
      ProtocolEventCall(kEventCamCount, &cameras, sizeof cameras);
    } else if (name == "ptz") {
      const char* error = e->Attribute("error");
      // Unlike auth, a missing or unparsable error here reports -1.
      int result = error != nullptr ? static_cast<int>(ParseBoundedInt(error, INT32_MIN, INT32_MAX).value_or(-1)) : -1;
      ProtocolEventCall(kEventPtz, &result, sizeof result);
    } else if (name == "vcon") {
      const char* cmd = e->Attribute("cmd");
      const char* announced = e->Attribute("length");
      // strncmp over 4 characters accepts any cmd that starts with "data". A length that fails to
      // parse becomes -1, which VconProc rejects.
      if (cmd != nullptr && std::strncmp(cmd, "data", 4) == 0 && announced != nullptr) {
        VconProc(message, length, ParseBoundedInt(announced, 0, INT32_MAX).value_or(-1));
      }
    }
  }
  return 0;
}

}  // namespace crnat
