/*
 * Simulates an ONVIF camera for tests. A discovery thread reads WS-Discovery Probes from the
 * multicast group and answers each one with ProbeMatches messages whose XAddrs point at the HTTP
 * service, shaped by the configured ProbeReply. Meanwhile a TcpServer hands each connection to
 * ServeHttp, which reads one whole request. Answer then checks it as a GetDeviceInformation call
 * carrying a UsernameToken, refusing a wrong user, a bad digest or a nonce already seen. Counters
 * are atomics read without locking; the nonce set, nonce order and last request are shared between
 * connection handlers under lock_.
 */
#include "testing/sim/onvif/sim_onvif.h"

#include <openssl/evp.h>
#include <tinyxml.h>

#include <chrono>
#include <cstring>

#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "testing/sim/device/tcp_server.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDiscoveryPort = 3702;
constexpr const char* kDiscoveryGroup = "239.255.255.250";

// The local part of an element name: "wsse:Nonce" -> "Nonce".
const char* LocalName(const TiXmlElement* element) {
  const char* name = element->Value();
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// Searches depth-first, the element itself first and then each child subtree in document order, so
// the first match in that order wins; a null root gives nullptr.
const TiXmlElement* FindElement(const TiXmlElement* root, const char* local) {
  if (root == nullptr) return nullptr;
  if (std::strcmp(LocalName(root), local) == 0) return root;
  for (const TiXmlElement* child = root->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (const TiXmlElement* found = FindElement(child, local)) return found;
  }
  return nullptr;
}

// Returns "" both when the element is missing and when it has no text, so callers cannot tell the
// two apart.
std::string TextOf(const TiXmlElement* root, const char* local) {
  const TiXmlElement* element = FindElement(root, local);
  return element != nullptr && element->GetText() != nullptr ? element->GetText() : "";
}

std::string Base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, padding the last group, plus a
  // terminating zero, hence the extra byte; its return value excludes the zero and trims it off. A
  // 20-byte SHA-1 digest needs 4 * 7 + 1 = 29 bytes and yields 28 characters.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
  return out;
}

std::string Unbase64(const std::string& text) {
  // Empty text, or a length that is not a multiple of 4, is refused with an empty result, which
  // Answer counts as a bad digest.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
  if (size < 0) return {};
  // EVP_DecodeBlock also counts the zero bytes that padding stands for, so each trailing '=' is
  // subtracted: "YQ==" decodes to 3 bytes, minus 2, leaving 1.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string ExpectedDigest(const std::string& nonce, const std::string& created,
                           const std::string& password) {
  // The WS-Security password digest: Base64 of SHA-1 over the raw nonce bytes, the Created text
  // and the password, in that order. The nonce passed in must already be decoded.
  const std::string input = nonce + created + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  return Base64(digest, size);
}

const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\">";

// The MessageID counts up from index so each device's message differs. The endpoint address ends
// in 10 + index % 90, always two digits from 10 to 99: index 0 gives 10 and index 95 gives 15.
std::string ProbeMatches(const std::string& relates_to, const std::string& xaddrs, int index) {
  return std::string(kEnvelopeOpen) +
         "<env:Header><wsa:MessageID>urn:uuid:5e1f0000-0000-4000-8000-" +
         std::to_string(100000000000 + index) + "</wsa:MessageID><wsa:RelatesTo>" + relates_to +
         "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/"
         "anonymous</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
         "ProbeMatches</wsa:Action></env:Header><env:Body><d:ProbeMatches><d:ProbeMatch>"
         "<wsa:EndpointReference><wsa:Address>urn:uuid:5e1f0000-0000-4000-8000-0000000000" +
         std::to_string(10 + index % 90) +
         "</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
         "<d:Scopes>onvif://www.onvif.org/type/video_encoder</d:Scopes><d:XAddrs>" +
         xaddrs + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>"
         "</d:ProbeMatches></env:Body></env:Envelope>";
}

std::string HttpReply(int status, const std::string& body) {
  // This file uses only 200 and 400; any other status would be labelled "Error".
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string NotAuthorized() {
  return std::string(kEnvelopeOpen) +
         "<env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
         "<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code><env:Reason>"
         "<env:Text xml:lang=\"en\">Sender not authorized</env:Text></env:Reason></env:Fault>"
         "</env:Body></env:Envelope>";
}

}  // namespace

// The HTTP server is built first, on an ephemeral port (0), because the discovery thread reads
// http_port() for every answer. If the discovery socket cannot be opened, no thread starts and
// ready() stays false.
SimOnvifResponder::SimOnvifResponder(Options options) : options_(std::move(options)) {
  http_ = std::make_unique<TcpServer>(HttpHost(), 0, [this](int fd) { ServeHttp(fd); },
                                      options_.unanswered_http);
  discovery_ = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, kDiscoveryPort, true);
  if (!discovery_) return;
  platform::net::JoinMulticast(discovery_.fd(), *platform::net::ParseIPv4(kDiscoveryGroup),
                               *platform::net::ParseIPv4(options_.address));
  discovery_thread_ = std::thread([this] { RunDiscovery(); });
}

SimOnvifResponder::~SimOnvifResponder() {
  // The discovery loop checks stop_ at least once per 100 ms receive timeout, so the join returns.
  // The thread is joined before the HTTP server stops, since it reads http_port().
  stop_ = true;
  discovery_.Shutdown();
  if (discovery_thread_.joinable()) discovery_thread_.join();
  http_->Stop();
}

std::string SimOnvifResponder::HttpHost() const {
  // Both the address the HTTP server listens on and the host named in XAddrs and service_address()
  // come from here.
  return options_.advertised_host.empty() ? options_.address : options_.advertised_host;
}

bool SimOnvifResponder::ready() const { return discovery_.valid() && http_->listening(); }
std::uint16_t SimOnvifResponder::http_port() const { return http_->port(); }

std::string SimOnvifResponder::service_address() const {
  return "http://" + HttpHost() + ":" + std::to_string(http_port()) +
         "/onvif/device_service";
}

std::vector<std::string> SimOnvifResponder::nonces() const {
  std::lock_guard guard(lock_);
  return nonce_order_;
}

std::string SimOnvifResponder::last_request() const {
  std::lock_guard guard(lock_);
  return last_request_;
}

void SimOnvifResponder::RunDiscovery() {
  // One byte is held back in each receive so the datagram can be terminated with a zero before
  // parsing.
  std::vector<char> buffer(16384);
  std::string held_probe;  // the probe a slow device answers with the next one
  while (!stop_) {
    sockaddr_in from{};
    const auto got =
        platform::net::RecvFrom(discovery_.fd(), buffer.data(), buffer.size() - 1, &from, 100ms);
    if (!got) continue;
    buffer[*got] = '\0';
    TiXmlDocument document;
    document.Parse(buffer.data());
    const TiXmlElement* root = document.RootElement();
    // Only Probe messages whose Types mention NetworkVideoTransmitter are counted and answered; a
    // probe with no Types is ignored.
    if (root == nullptr || FindElement(root, "Probe") == nullptr) continue;
    if (TextOf(root, "Types").find("NetworkVideoTransmitter") == std::string::npos) continue;
    ++probes_;
    std::string relates_to = TextOf(root, "MessageID");
    // The first probe is only stored and gets no answer; each later probe answers the one before
    // it. With probes A then B, A is held, and B's arrival sends an answer relating to A while B
    // waits.
    if (options_.answer_with_next_probe) {
      std::swap(relates_to, held_probe);
      if (relates_to.empty()) continue;
    }
    const std::string host = HttpHost();
    if (options_.answer_delay.count() > 0) std::this_thread::sleep_for(options_.answer_delay);
    for (int i = 0; i < options_.devices; ++i) {
      // Several devices share the host; each has its own service port in the list.
      const std::string port = std::to_string(http_port() + (options_.devices > 1 ? i : 0));
      std::string xaddrs = "http://" + host + ":" + port + "/onvif/device_service";
      switch (options_.reply) {
        case ProbeReply::kNormal:
          break;
        case ProbeReply::kLongHost:
          xaddrs = "http://" + std::string(200, 'h') + ":" + port + "/onvif/device_service";
          break;
        case ProbeReply::kFiftyAddresses:
          xaddrs.clear();
          // Fifty space-separated URIs, for n from 0 to 49, each followed by a space, the last
          // included.
          for (int n = 0; n < 50; ++n) {
            xaddrs += "http://10.99." + std::to_string(n) + ".1:8" + std::to_string(n) +
                      "/onvif/device_service ";
          }
          break;
        case ProbeReply::kWrongRelatesTo:
          // relates_to is overwritten for the rest of this probe's loop, so every device's answer
          // carries the other ID.
          relates_to = "urn:uuid:00000000-0000-4000-8000-000000000000";
          break;
        case ProbeReply::kOtherHost:
          xaddrs = "http://10.98.0.1:" + port + "/onvif/device_service";
          break;
        case ProbeReply::kForeignFirst:
          xaddrs = "http://10.98.0.1:" + port + "/onvif/device_service " + xaddrs;
          break;
        case ProbeReply::kPathWithoutPort:
          xaddrs = "http://" + host + "/onvif/device_service";
          break;
        case ProbeReply::kMalformed:
          break;
      }
      std::string answer = ProbeMatches(relates_to, xaddrs, i);
      // The answer is built whole first and then cut to half its length, so the XML ends
      // mid-document.
      if (options_.reply == ProbeReply::kMalformed) answer.resize(answer.size() / 2);
      platform::net::SendTo(discovery_.fd(), from, answer.data(), answer.size());
      // Many devices answer one by one, as real ones do, not in one burst that overflows the
      // client's receive buffer.
      if (options_.devices > 1) std::this_thread::sleep_for(5ms);
    }
  }
}

void SimOnvifResponder::ServeHttp(int fd) {
  std::string request;
  char chunk[4096];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  // Reading stops at 256 KiB. A receive failure or 5 seconds of silence drops the connection with
  // no reply.
  while (request.size() < 256 * 1024) {
    std::size_t got = 0;
    if (platform::net::RecvSome(fd, chunk, sizeof chunk, &got, 5s) != platform::net::IoStatus::kOk) {
      return;
    }
    request.append(chunk, got);
    if (header_end == std::string::npos) {
      header_end = request.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      const std::size_t length_at = request.find("Content-Length:");
      // A request with no Content-Length in its header is dropped unanswered. The match is on
      // exactly "Content-Length:", and 15 is that text's length, so parsing starts right after the
      // colon; strtoul skips the spaces before the number.
      if (length_at == std::string::npos || length_at > header_end) return;
      content_length = std::strtoul(request.c_str() + length_at + 15, nullptr, 10);
    }
    // The request is complete once the header, its 4-byte blank line and content_length body bytes
    // are in: header_end 120 and length 300 need 424 bytes.
    if (request.size() >= header_end + 4 + content_length) break;
  }
  if (options_.information_delay.count() > 0) {
    std::this_thread::sleep_for(options_.information_delay);
  }
  // Bytes beyond the declared body are dropped before the request is answered and recorded.
  const std::string reply = Answer(request.substr(0, header_end + 4 + content_length));
  platform::net::SendAll(fd, reply.data(), reply.size());
}

std::string SimOnvifResponder::Answer(const std::string& request) {
  {
    std::lock_guard guard(lock_);
    // Recorded before any check, so last_request() also returns requests that are refused.
    last_request_ = request;
  }
  const std::size_t body_at = request.find("\r\n\r\n");
  TiXmlDocument document;
  document.Parse(request.c_str() + body_at + 4);
  const TiXmlElement* root = document.RootElement();
  // Any other call, or a body that does not parse, gets the same 400 NotAuthorized fault, but no
  // counter moves.
  if (root == nullptr || FindElement(root, "GetDeviceInformation") == nullptr) {
    return HttpReply(400, NotAuthorized());
  }
  const std::string user = TextOf(root, "Username");
  const std::string nonce_text = TextOf(root, "Nonce");
  const std::string created = TextOf(root, "Created");
  const std::string digest = TextOf(root, "Password");
  const std::string nonce = Unbase64(nonce_text);
  // A missing or undecodable nonce counts as a bad digest and never enters the seen set.
  if (nonce.empty()) {
    ++bad_digests_;
    return HttpReply(400, NotAuthorized());
  }
  {
    std::lock_guard guard(lock_);
    // The set holds the nonce text as sent, and this check comes before the digest is verified. A
    // nonce is therefore used up even by a request that then fails, and a repeat counts as
    // replayed, not as a bad digest.
    if (!seen_nonces_.insert(nonce_text).second) {
      ++replayed_;
      return HttpReply(400, NotAuthorized());
    }
    nonce_order_.push_back(nonce_text);
  }
  // Both the user name and the digest must match; the digest is recomputed from the decoded nonce
  // and the request's own Created text.
  if (user != options_.user || digest != ExpectedDigest(nonce, created, options_.password)) {
    ++bad_digests_;
    return HttpReply(400, NotAuthorized());
  }
  ++accepted_;
  // Option values go into the XML as they are, without escaping.
  const std::string body =
      std::string(kEnvelopeOpen) +
      "<env:Body><tds:GetDeviceInformationResponse><tds:Manufacturer>" + options_.manufacturer +
      "</tds:Manufacturer><tds:Model>" + options_.model + "</tds:Model><tds:FirmwareVersion>" +
      options_.firmware + "</tds:FirmwareVersion><tds:SerialNumber>" + options_.serial +
      "</tds:SerialNumber><tds:HardwareId>" + options_.hardware_id +
      "</tds:HardwareId></tds:GetDeviceInformationResponse></env:Body></env:Envelope>";
  return HttpReply(200, body);
}

}  // namespace sim
