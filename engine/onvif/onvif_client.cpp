/*
 * WS-Discovery of ONVIF devices over UDP multicast and a device-information request to one device,
 * both with gSOAP. DiscoverOnvifDevices sends Probe messages built by EncodeProbe, passes each
 * datagram through ReadProbeMatches and stores new service addresses in caller-owned records.
 * OnvifSession sends GetDeviceInformation with a UsernameToken header, reads the raw HTTP reply
 * itself with ReadHttpReply, and hands it to ReadDeviceInformationReply. That function parses the
 * reply in a fresh context. Every context gets the namespace table and the size and depth bounds
 * from NewContext. A cancel flag set through set_cancel sits in the session context's user
 * pointer, where the connect hook and the reply reader poll it.
 */
#include "engine/onvif/onvif_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/xml/xml_depth.h"
#include "engine/onvif/username_token.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "soapH.h"

// The runtime library looks this table up by name: the generated one plus the ONVIF network
// namespace that the Probe's Types names.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope",
     "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",
     "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"wsu",
     "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
     nullptr, nullptr},
    {"wsse",
     "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
     nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace engine::onvif {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDiscoveryUrn = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr const char* kNetworkVideoTransmitter = "dn:NetworkVideoTransmitter";
// One time-out in seconds for connect, send, receive and the whole HTTP reply read.
constexpr int kTimeoutSeconds = 5;
// Bounds on what a peer may make the parser hold: an envelope with a header and a body needs a
// nesting of about eight; replies are a few kilobytes.
constexpr int kMaxXmlDepth = 16;
// Cap on a whole reply, header included; also the context's receive limit.
constexpr std::size_t kMaxReply = 64 * 1024;
// Cap on the length of any one parsed text value.
constexpr long kMaxText = 4096;
// Larger datagrams are refused. The receive buffer is one byte longer so that an oversized
// datagram shows up as longer than this.
constexpr std::size_t kMaxDatagram = 16 * 1024;


// Zeroes the whole field, then copies at most size - 1 bytes, so the result is always terminated.
// A null text leaves it empty, and longer texts are cut.
void CopyField(char* field, std::size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text != nullptr) std::strncpy(field, text, size - 1);
}

// Takes the size from the array type, so callers cannot pass a wrong one.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  CopyField(field, N, text);
}

// Limits set on every context: nesting depth, total bytes received, text length, and repeated
// elements capped at kMaxOnvifDevices.
void Bound(soap* context) {
  context->maxlevel = kMaxXmlDepth;
  context->recv_maxlength = kMaxReply;
  context->maxlength = kMaxText;
  context->maxoccurs = kMaxOnvifDevices;
}

// Null when gSOAP cannot allocate; otherwise the context already has the namespace table and the
// bounds.
soap* NewContext(soap_mode mode) {
  soap* context = soap_new1(mode);
  if (context == nullptr) return nullptr;
  soap_set_namespaces(context, namespaces);
  Bound(context);
  return context;
}

struct ContextDeleter {
  // Frees deserialized objects, then temporary data, then the context itself.
  void operator()(soap* context) const {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
};
using ContextPtr = std::unique_ptr<soap, ContextDeleter>;

// A source of bytes the parser reads from: an exact copy of what was received.
struct Input {
  // Declared before `stream`, so it is built first and the stream can be constructed from it.
  std::string bytes;
  std::istringstream stream;
  explicit Input(std::span<const std::uint8_t> data)
      : bytes(reinterpret_cast<const char*>(data.data()), data.size()), stream(bytes) {}
  // The XML part (after the HTTP header, when there is one) nests no deeper than a SOAP
  // message needs.
  bool Acceptable() const {
    // Datagrams carry no HTTP header, so without a blank line the whole input is checked as XML.
    const std::size_t header_end = bytes.find("\r\n\r\n");
    const std::string_view xml = header_end == std::string::npos
                                     ? std::string_view(bytes)
                                     : std::string_view(bytes).substr(header_end + 4);
    return suite::WithinXmlDepth(xml, kMaxXmlDepth);
  }
};

// The Content-Length of an HTTP reply whose header ends at `header_end` (field names are
// case-insensitive); nothing without one, -1 for a value that is no number.
std::optional<long long> ContentLength(const std::string& reply, std::size_t header_end) {
  // The search runs on a lower-cased copy. It has the same length as the reply, so the offset
  // found in it also indexes the digits in `reply`.
  std::string header = reply.substr(0, header_end);
  std::transform(header.begin(), header.end(), header.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading CRLF keeps the match to the start of a header line after the status line.
  constexpr std::string_view kField = "\r\ncontent-length:";
  const std::size_t at = header.find(kField);
  if (at == std::string::npos) return std::nullopt;
  const char* digits = reply.c_str() + at + kField.size();
  while (*digits == ' ' || *digits == '\t') ++digits;
  char* end = nullptr;
  const long long length = std::strtoll(digits, &end, 10);
  // A missing number or a negative value gives -1. For example "Content-Length: 42" gives 42 and
  // "Content-Length: abc" gives -1.
  return end == digits || length < 0 ? -1 : length;
}

// An HTTP reply whose Content-Length is not the size of its body is refused, whichever way it
// lies.
bool LengthHolds(const std::string& reply) {
  const std::size_t header_end = reply.find("\r\n\r\n");
  // Without the end of a header there is no body to measure, so the reply is refused.
  if (header_end == std::string::npos) return false;
  const std::optional<long long> length = ContentLength(reply, header_end);
  // With no Content-Length the reply passes. Otherwise the body must be exactly that long: a
  // header ending at 100 in a reply of 150 bytes leaves 46 body bytes. A -1 converted to size_t
  // matches no real size.
  return !length || static_cast<std::size_t>(*length) == reply.size() - header_end - 4;
}

std::optional<std::string> EncodeProbe(soap* context, const std::string& message_id) {
  // The header and the probe live on this stack frame; the context only points at them until the
  // header is reset below.
  SOAP_ENV__Header header;
  soap_default_SOAP_ENV__Header(context, &header);
  header.wsa__MessageID = const_cast<char*>(message_id.c_str());
  header.wsa__To = const_cast<char*>(kDiscoveryUrn);
  header.wsa__Action = const_cast<char*>(kProbeAction);
  context->header = &header;
  wsdd__ProbeType probe;
  soap_default_wsdd__ProbeType(context, &probe);
  probe.Types = const_cast<char*>(kNetworkVideoTransmitter);
  __wsdd__Probe message;
  message.wsdd__Probe = &probe;
  // Serialized into memory only (no connect): the socket layer sends it.
  std::ostringstream out;
  soap_begin(context);
  // Version 2 selects the SOAP 1.2 envelope namespace listed first in the table.
  soap_set_version(context, 2);
  context->encodingStyle = nullptr;
  // gSOAP's serialize pass must run before the put calls that write the message.
  soap_serializeheader(context);
  soap_serialize___wsdd__Probe(context, &message);
  context->os = &out;
  // The chain stops at the first call returning a nonzero error code, which then becomes the
  // result.
  const int result = soap_begin_send(context) || soap_envelope_begin_out(context) ||
                     soap_putheader(context) || soap_body_begin_out(context) ||
                     soap_put___wsdd__Probe(context, &message, "-wsdd:Probe", "") ||
                     soap_body_end_out(context) || soap_envelope_end_out(context) ||
                     soap_end_send(context);
  context->os = nullptr;
  context->header = nullptr;
  // Frees the temporary data from this encoding, so the context can be reused for the next cycle's
  // probe.
  soap_end(context);
  if (result != SOAP_OK) return std::nullopt;
  return out.str();
}

// A connect for gSOAP that goes through the socket layer's outbound policy.
SOAP_SOCKET ConnectThroughPolicy(soap* context, const char*, const char* host, int port) {
  // Only a numeric IPv4 host is accepted; the endpoint argument is not used.
  const auto address = platform::net::ParseIPv4(host);
  if (!address || port <= 0 || port > 65535) {
    context->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  platform::net::ConnectResult connected = platform::net::ConnectTcp(
      platform::net::MakeAddress(*address, static_cast<std::uint16_t>(port)),
      std::chrono::seconds(kTimeoutSeconds), static_cast<const std::atomic<bool>*>(context->user));
  if (connected.error != platform::net::ConnectError::kNone) {
    context->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  // The descriptor is released to gSOAP, which closes it in soap_closesock.
  return connected.socket.release();
}

// Both addresses lie in the network of one local interface.
bool SameLocalNetwork(in_addr a, in_addr b, std::span<const platform::net::LocalAddress> networks) {
  return std::any_of(networks.begin(), networks.end(), [&](const platform::net::LocalAddress& n) {
    const std::uint32_t mask = n.netmask.s_addr;
    const std::uint32_t net = n.address.s_addr & mask;
    // A zero mask is skipped so that an interface without a netmask does not match every address.
    return mask != 0 && (a.s_addr & mask) == net && (b.s_addr & mask) == net;
  });
}

bool AlreadyHeld(std::span<const OnvifDeviceRecord> records, int count, const std::string& url) {
  // Looks only at the first `count` records, the ones filled so far in this search.
  return std::any_of(records.begin(), records.begin() + count, [&](const OnvifDeviceRecord& r) {
    return url == r.service_address;
  });
}

}  // namespace

std::optional<ServiceAddress> ReadProbeMatches(
    std::span<const std::uint8_t> datagram, std::span<const std::string> probe_ids, in_addr sender,
    std::span<const platform::net::LocalAddress> networks) {
  // The size bound is checked before any context or copy is made.
  if (datagram.size() > kMaxDatagram) return std::nullopt;
  ContextPtr context(NewContext(SOAP_IO_DEFAULT));
  if (!context) return std::nullopt;
  Input input(datagram);
  // Nesting depth is checked on the raw bytes before the parser reads them.
  if (!input.Acceptable()) return std::nullopt;
  context->is = &input.stream;
  __wsdd__ProbeMatches matches;
  if (soap_recv___wsdd__ProbeMatches(context.get(), &matches) != SOAP_OK) return std::nullopt;
  const SOAP_ENV__Header* header = context->header;
  // The reply must carry a RelatesTo naming one of this search's probe ids; anything else is
  // dropped.
  if (header == nullptr || header->wsa__RelatesTo == nullptr ||
      header->wsa__RelatesTo->__item == nullptr ||
      std::find(probe_ids.begin(), probe_ids.end(), header->wsa__RelatesTo->__item) ==
          probe_ids.end()) {
    return std::nullopt;
  }
  const wsdd__ProbeMatchesType* body = matches.wsdd__ProbeMatches;
  if (body == nullptr || body->ProbeMatch == nullptr) return std::nullopt;
  // Only the first ProbeMatch with a non-empty XAddrs decides the result, whether or not an
  // address in it is usable.
  for (int i = 0; i < body->__sizeProbeMatch; ++i) {
    const char* xaddrs = body->ProbeMatch[i].XAddrs;
    if (xaddrs == nullptr || *xaddrs == '\0') continue;
    std::vector<ServiceAddress> list = ParseXAddrsList(xaddrs);
    // Prefers the address the datagram came from; failing that, one on the same local network as
    // the sender.
    auto chosen = std::find_if(list.begin(), list.end(), [&](const ServiceAddress& a) {
      return a.host.s_addr == sender.s_addr;
    });
    if (chosen == list.end()) {
      chosen = std::find_if(list.begin(), list.end(), [&](const ServiceAddress& a) {
        return SameLocalNetwork(a.host, sender, networks);
      });
    }
    if (chosen == list.end()) return std::nullopt;
    return std::move(*chosen);
  }
  return std::nullopt;
}

// Fills `records` with up to min(records.size(), kMaxOnvifDevices) devices and sets `*count`. It
// returns -1 only when no context can be made; a socket that cannot open gives 0 with a count of
// 0.
int DiscoverOnvifDevices(std::span<OnvifDeviceRecord> records, int* count,
                         const DiscoveryOptions& options) {
  *count = 0;
  ContextPtr context(NewContext(SOAP_IO_DEFAULT));
  if (!context) {
    std::printf("can not new a soap object!\n");
    return -1;
  }
  const std::size_t capacity = std::min<std::size_t>(records.size(), kMaxOnvifDevices);
  platform::net::Socket socket = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, 0);
  if (!socket) return 0;
  // Multicast loop is on, so probes are also delivered to this host.
  platform::net::SetMulticastLoop(socket.fd(), true);
  const sockaddr_in group = platform::net::MakeAddress(options.group, options.port);
  const std::vector<platform::net::LocalAddress> networks = platform::net::LocalIPv4Addresses();

  // Each probe has its own unguessable MessageID; an answer counts when it relates to any probe
  // of this search (a slow device answers the first one during the next cycle).
  std::vector<std::string> probe_ids;
  bool full = false;
  // Runs up to options.cycles probes and stops early on cancel, on a failed id or encoding, or
  // once the records are full.
  for (int cycle = 0; cycle < options.cycles && !full; ++cycle) {
    if (options.cancel != nullptr && options.cancel->load()) break;
    std::optional<std::string> message_id = RandomMessageId();
    if (!message_id) break;
    const std::optional<std::string> probe = EncodeProbe(context.get(), *message_id);
    if (!probe) break;
    probe_ids.push_back(std::move(*message_id));
    // The probe is sent out of every multicast-capable interface from the one socket.
    platform::net::SendOnEveryMulticastInterface(socket.fd(), group, probe->data(), probe->size());

    // Every new device gives the next one the whole time-out again.
    auto deadline = std::chrono::steady_clock::now() + options.receive_timeout;
    std::vector<std::uint8_t> datagram(kMaxDatagram + 1);
    for (;;) {
      if (options.cancel != nullptr && options.cancel->load()) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      sockaddr_in from{};
      const auto got = platform::net::RecvFrom(socket.fd(), datagram.data(), datagram.size(),
                                               &from, std::min(left, 100ms));
      // A time-out or receive error yields nothing and the loop simply waits again.
      if (!got) continue;
      const std::optional<ServiceAddress> address =
          ReadProbeMatches(std::span<const std::uint8_t>(datagram.data(), *got), probe_ids,
                           from.sin_addr, networks);
      // Invalid replies and service addresses already stored are skipped without moving the
      // deadline.
      if (!address || AlreadyHeld(records, *count, address->url)) continue;
      // A new device that finds no free record ends the search entirely, not just this cycle.
      if (static_cast<std::size_t>(*count) >= capacity) {
        std::printf("too many dev, the max capacity is %d\n", kMaxOnvifDevices);
        full = true;
        break;
      }
      OnvifDeviceRecord& record = records[static_cast<std::size_t>(*count)];
      // The record is zeroed so that fields this search does not set stay empty.
      std::memset(&record, 0, sizeof record);
      CopyField(record.service_address, address->url.c_str());
      CopyField(record.device_address, platform::net::ToString(address->host).c_str());
      ++*count;
      deadline = std::chrono::steady_clock::now() + options.receive_timeout;
    }
  }
  return 0;
}

// Construction may leave soap_ null; every method checks for that.
OnvifSession::OnvifSession() : soap_(NewContext(SOAP_IO_DEFAULT)) {
  if (soap_ == nullptr) return;
  // gSOAP's connect goes through ConnectThroughPolicy instead of its own socket code.
  soap_->fopen = ConnectThroughPolicy;
  soap_->recv_timeout = kTimeoutSeconds;
  soap_->send_timeout = kTimeoutSeconds;
  soap_->connect_timeout = kTimeoutSeconds;
}

void OnvifSession::set_cancel(const std::atomic<bool>* cancel) {
  // The connect hook reads it from the context.
  if (soap_ != nullptr) soap_->user = const_cast<std::atomic<bool>*>(cancel);
}

OnvifSession::~OnvifSession() {
  if (soap_ != nullptr) ContextDeleter{}(soap_);
}

namespace {

// One HTTP reply, up to its Content-Length or the peer's close, within the size bound and the
// time-out.
std::optional<std::string> ReadHttpReply(int fd, const std::atomic<bool>* cancel) {
  std::string reply;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  for (;;) {
    // The header is looked for again after each chunk, since the blank line may arrive split
    // across reads.
    const std::size_t header_end = reply.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      const std::optional<long long> length = ContentLength(reply, header_end);
      // A bad or oversized Content-Length ends the read before the body is received.
      if (length && (*length < 0 || *length > static_cast<long long>(kMaxReply))) {
        return std::nullopt;
      }
      // Complete once the body is at least Content-Length bytes; any bytes already read beyond it
      // stay in the reply.
      if (length && reply.size() >= header_end + 4 + static_cast<std::size_t>(*length)) {
        return reply;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (cancel != nullptr && cancel->load())) return std::nullopt;
    std::size_t got = 0;
    const platform::net::IoStatus status =
        platform::net::RecvSome(fd, chunk, sizeof chunk, &got, std::min(left, 100ms));
    if (status == platform::net::IoStatus::kTimeout) continue;
    // On close, whatever has arrived is returned, even with no header or no Content-Length.
    if (status == platform::net::IoStatus::kClosed) return reply;
    if (status != platform::net::IoStatus::kOk) return std::nullopt;
    reply.append(chunk, got);
    // The total, header included, may not exceed kMaxReply.
    if (reply.size() > kMaxReply) return std::nullopt;
  }
}

// The response's texts into the record; gSOAP's data is freed by the caller's soap_end.
void FillRecord(const _tds__GetDeviceInformationResponse& response, OnvifDeviceRecord& record) {
  // A missing element leaves its field empty, through CopyField's null handling.
  CopyField(record.firmware_version, response.FirmwareVersion);
  CopyField(record.hardware_id, response.HardwareId);
  CopyField(record.model, response.Model);
  CopyField(record.serial_number, response.SerialNumber);
  CopyField(record.manufacturer, response.Manufacturer);
}

}  // namespace

int OnvifSession::GetDeviceInformation(OnvifDeviceRecord& record,
                                       const OnvifCredentials& credentials) {
  if (soap_ == nullptr) return -1;
  // strnlen bounds the read to the field, so a field without a terminator still gives a bounded
  // string.
  const std::string service(record.service_address,
                            strnlen(record.service_address, sizeof record.service_address));
  const std::optional<UsernameToken> token =
      MakeUsernameToken(credentials.user, credentials.password);
  const std::optional<std::string> message_id = RandomMessageId();
  int result = -1;
  // A request is sent only when a token, a message id and a parseable service address are all
  // available.
  if (token && message_id && ParseXAddrs(service)) {
    // All header parts are stack objects that the context points at until header is reset after
    // the exchange.
    _wsse__Password password;
    password.__item = const_cast<char*>(token->password_digest.c_str());
    password.Type = const_cast<char*>(kPasswordDigestType.data());
    wsse__EncodedString nonce;
    nonce.__item = const_cast<char*>(token->nonce_base64.c_str());
    nonce.EncodingType = const_cast<char*>(kBase64BinaryType.data());
    _wsse__UsernameToken username_token;
    username_token.Username = const_cast<char*>(token->username.c_str());
    username_token.Password = &password;
    username_token.Nonce = &nonce;
    username_token.wsu__Created = const_cast<char*>(token->created.c_str());
    _wsse__Security security;
    soap_default__wsse__Security(soap_, &security);
    security.UsernameToken = &username_token;
    SOAP_ENV__Header header;
    soap_default_SOAP_ENV__Header(soap_, &header);
    header.wsa__MessageID = const_cast<char*>(message_id->c_str());
    header.wsse__Security = &security;
    soap_->header = &header;

    _tds__GetDeviceInformation request;
    // Only the request is sent through gSOAP; the reply is read straight from the context's
    // socket.
    if (soap_send___tds__GetDeviceInformation(soap_, service.c_str(), nullptr, &request) ==
        SOAP_OK) {
      // The reply is read whole and checked before the parser sees it.
      const std::optional<std::string> reply =
          ReadHttpReply(soap_->socket, static_cast<const std::atomic<bool>*>(soap_->user));
      if (reply && ReadDeviceInformationReply(
                       std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(reply->data()), reply->size()),
                       record)) {
        result = 0;
      }
    }
    // Closes the connection and drops the pointer to the stack-allocated header before they go out
    // of scope.
    soap_closesock(soap_);
    soap_->header = nullptr;
  }
  if (result != 0) {
    std::printf("soap_call___tds__GetDeviceInformation error, devServiceAddr:%s\n",
                service.c_str());
  }
  // Frees this call's gSOAP data on every path, so the session can make another request.
  soap_destroy(soap_);
  soap_end(soap_);
  return result;
}

// Checks size, nesting depth and the Content-Length match before parsing in a context of its own.
// `record` is changed only when parsing succeeds.
bool ReadDeviceInformationReply(std::span<const std::uint8_t> reply, OnvifDeviceRecord& record) {
  if (reply.size() > kMaxReply) return false;
  ContextPtr context(NewContext(SOAP_IO_DEFAULT));
  if (!context) return false;
  Input input(reply);
  if (!input.Acceptable() || !LengthHolds(input.bytes)) return false;
  context->is = &input.stream;
  _tds__GetDeviceInformationResponse response;
  if (soap_recv___tds__GetDeviceInformation(context.get(), &response) != SOAP_OK) return false;
  FillRecord(response, record);
  return true;
}

}  // namespace engine::onvif
