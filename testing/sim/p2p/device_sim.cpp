/*
 * Plays the device end of the P2P library's reliable UDP on two loopback sockets. Hole probes are
 * answered on the spot. Framed packets open, feed and close the sessions kept in sessions_.
 * Incoming messages arrive as numbered chunks, which OnSubPack reassembles and acknowledges; each
 * whole message goes to OnMessage, which logs it and either queues SOUP replies or hands vcon data
 * to a VconApp. A ticker runs Tick every 5 ms: it lets apps add messages, sends one queued message
 * at a time in chunks, and resends unacknowledged chunks after retransmit_ms. Socket callbacks and
 * the ticker share lock_.
 */
#include "testing/sim/p2p/device_sim.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/net/address.h"

namespace sim {
namespace {

// Packet layout, as the device reads and writes it: 32-byte head of little-endian words
// {magic, version, session id, 12 reserved bytes, ticket, command}, then the body.
constexpr std::uint32_t kMagic = 0xFF9A1234u;
// Each framed packet is at least this head; the session id sits at offset 8 and the command word
// at 28.
constexpr std::size_t kHead = 32;
// The largest payload of one chunk: a 3000-byte message goes as 1320, 1320 and 360.
constexpr std::size_t kChunk = 1320;

// Reads a little-endian word; callers check the length before calling.
std::uint32_t Word(std::string_view p, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(p[at + static_cast<std::size_t>(i)]);
  return v;
}

void AppendWord(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Skips past the first '>', which ends the root tag, then takes the name after the next '<', up to
// a space, slash or '>'. So "<SOUP version=\"1.0\"><auth usr=..." gives "auth", and a message with
// no second tag gives an empty name.
std::string ElementName(std::string_view message) {
  // The first element inside <SOUP ...>.
  const auto root_end = message.find('>');
  if (root_end == std::string_view::npos) return {};
  const auto open = message.find('<', root_end);
  if (open == std::string_view::npos) return {};
  const auto end = message.find_first_of(" />", open + 1);
  return std::string(message.substr(open + 1, end - open - 1));
}

// Ten header words: a fixed first word, zero, the type, the payload length, 2000000, zero, the
// extra count, two fill words and zero. Then come `extra` filler words and the payload, so a video
// message with extra 2 has 48 bytes before its payload.
std::string StreamMessage(std::uint32_t type, const std::string& payload, std::uint32_t extra) {
  std::string m;
  AppendWord(&m, 0x534F55FFu);
  AppendWord(&m, 0);
  AppendWord(&m, type);
  AppendWord(&m, static_cast<std::uint32_t>(payload.size()));
  AppendWord(&m, 2000000);  // 2 s, in microseconds
  AppendWord(&m, 0);
  AppendWord(&m, extra);
  AppendWord(&m, 0xA0A0A0A0u);
  AppendWord(&m, 0xB0B0B0B0u);
  AppendWord(&m, 0);
  for (std::uint32_t i = 0; i < extra; ++i) AppendWord(&m, 0xEEEEEEEEu);
  return m + payload;
}

}  // namespace

// Each socket passes its own index to OnDatagram; a session stores that index so its replies leave
// from the socket the peer used.
DeviceSim::DeviceSim(Options options)
    : options_(std::move(options)),
      other_(Loopback(1), 0,
             [this](const sockaddr_in& f, std::string_view d) { OnDatagram(1, f, d); }),
      primary_(Loopback(1), 0,
               [this](const sockaddr_in& f, std::string_view d) { OnDatagram(0, f, d); }) {
  ticker_ = std::thread([this] {
    while (!stop_.load()) {
      Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

DeviceSim::~DeviceSim() {
  // The ticker is joined in the destructor body, so no Tick runs while members are being
  // destroyed.
  stop_ = true;
  ticker_.join();
}

// pred is checked before the deadline, so even a zero timeout tests it once.
bool DeviceSim::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int DeviceSim::active_sessions() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(sessions_.size());
}

std::vector<std::string> DeviceSim::messages() const {
  std::lock_guard guard(lock_);
  return messages_;
}

std::vector<DeviceSim::Ptz> DeviceSim::ptz() const {
  std::lock_guard guard(lock_);
  return ptz_;
}

std::vector<std::string> DeviceSim::stream_requests() const {
  std::lock_guard guard(lock_);
  return streams_;
}

std::vector<std::string> DeviceSim::vcon_log() const {
  std::lock_guard guard(lock_);
  return vcons_;
}

// This only queues; Tick does the sending, one message per session at a time.
void DeviceSim::SendToAll(const std::string& message) {
  std::lock_guard guard(lock_);
  for (auto& [id, s] : sessions_) Queue(s, message);
}

// Sends command 7 once, with no resend; the session goes away only when the peer answers with
// command 8 (see OnPacket).
void DeviceSim::CloseAll() {
  std::lock_guard guard(lock_);
  for (auto& [id, s] : sessions_) {
    s.closing = true;
    SendRaw(s, Packet(s, 7, ""));
  }
}

void DeviceSim::SendRaw(const Session& s, const std::string& packet) {
  (s.socket == 0 ? primary_ : other_).Send(s.peer, packet);
}

// Every call uses up a ticket, starting at 1000 per session; a resend reuses its stored packet and
// so its ticket.
std::string DeviceSim::Packet(Session& s, std::uint32_t command, const std::string& body) {
  std::string p;
  AppendWord(&p, kMagic);
  AppendWord(&p, 0x01000000u);
  AppendWord(&p, s.id);
  p.append(12, '\0');
  AppendWord(&p, s.ticket++);
  AppendWord(&p, command);
  return p + body;
}

void DeviceSim::Queue(Session& s, std::string message) { s.queue.push_back(std::move(message)); }

// A packet matches only if its id, socket and sender endpoint all agree; the right id from another
// endpoint counts as unknown.
DeviceSim::Session* DeviceSim::Find(int socket, const sockaddr_in& from, std::uint32_t id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.socket != socket ||
      !platform::net::SameEndpoint(it->second.peer, from)) {
    return nullptr;
  }
  return &it->second;
}

void DeviceSim::OnDatagram(int socket, const sockaddr_in& from, std::string_view data) {
  // Once silent, everything is dropped, hole probes included.
  if (silent_.load()) return;
  if (data.substr(0, 5) == "<lumo") {
    // Only cmd 31101 is answered: cmd 30101 with the same random value, or one more with
    // wrong_hole_random, sent from the primary socket or, with hole_from_other_port, the other
    // one.
    if (Tag(data, "cmd") != "31101" || !options_.answer_hole) return;
    ++hole_packets_;
    int random = std::atoi(Tag(data, "random").c_str());
    if (options_.wrong_hole_random) random += 1;
    const std::string answer = "<lumo ver=\"1.0\"><head><cmd>30101</cmd><tick>7</tick></head><random>" +
                               std::to_string(random) + "</random></lumo>";
    (options_.hole_from_other_port ? other_ : primary_).Send(from, answer);
    return;
  }
  // Everything else must hold a full head and begin with kMagic; lock_ is taken only for these
  // framed packets.
  if (data.size() < kHead || Word(data, 0) != kMagic) return;
  std::lock_guard guard(lock_);
  OnPacket(socket, from, data);
}

void DeviceSim::OnPacket(int socket, const sockaddr_in& from, std::string_view p) {
  const std::uint32_t command = Word(p, 28);
  const std::uint32_t id = Word(p, 8);
  // Command 1 opens a session; the proposed word at offset 32 is echoed back in a command 2.
  if (command == 1) {
    // kSilent drops the request before any session is made, so sessions_opened stays at 0.
    if (p.size() < 36 || options_.reply == Reply::kSilent) return;
    const std::uint32_t proposed = Word(p, 32);
    // A repeated request of a session already open is answered again, not opened twice.
    Session* s = nullptr;
    // A new session gets the next id counting from 0x5000, ticket 1000 and first pack id 77.
    for (auto& [sid, existing] : sessions_) {
      if (existing.socket == socket && existing.proposed == proposed &&
          platform::net::SameEndpoint(existing.peer, from)) {
        s = &existing;
      }
    }
    if (s == nullptr) {
      Session fresh;
      fresh.socket = socket;
      fresh.peer = from;
      fresh.id = next_session_id_++;
      fresh.proposed = proposed;
      fresh.ticket = 1000;
      fresh.next_pack = 77;
      s = &sessions_.emplace(fresh.id, std::move(fresh)).first->second;
      ++sessions_opened_;
    }
    std::string body;
    // kError answers with command 6 and body 1, yet the session it made stays in sessions_ and
    // counts as active.
    if (options_.reply == Reply::kError) {
      AppendWord(&body, 1);
      SendRaw(*s, Packet(*s, 6, body));
      return;
    }
    AppendWord(&body, options_.reply == Reply::kWrongEcho ? proposed + 1 : proposed);
    SendRaw(*s, Packet(*s, 2, body));
    return;
  }
  Session* s = Find(socket, from, id);
  if (s == nullptr) {
    if (command == 7) {  // a close repeated after the session went: acknowledge it all the same
      Session gone;
      gone.socket = socket;
      gone.peer = from;
      gone.id = id;
      SendRaw(gone, Packet(gone, 8, ""));
    }
    return;
  }
  switch (command) {
    case 3: ++heartbeats_; break;
    case 4: OnSubPack(*s, p); break;
    case 5:
      // Command 5 acknowledges chunks of the message in flight: the pack id at 32 must match, then
      // each later word is a chunk index. Stale pack ids and out-of-range indexes are ignored.
      if (s->out && p.size() >= 36 && Word(p, 32) == s->out->pack_id) {
        for (std::size_t at = 36; at + 4 <= p.size(); at += 4) {
          const std::uint32_t index = Word(p, at);
          if (index < s->out->acked.size()) s->out->acked[index] = true;
        }
      }
      break;
    case 7:
      ++closes_;  // counted before the acknowledgement lets the peer go on
      SendRaw(*s, Packet(*s, 8, ""));
      sessions_.erase(id);
      break;
    case 8:
      // A command 8 ends only a session the device is closing itself; the device then sends
      // command 6 with body 1 and drops the session.
      if (s->closing) {
        std::string body;
        AppendWord(&body, 1);
        SendRaw(*s, Packet(*s, 6, body));
        ++closes_;
        sessions_.erase(id);
      }
      break;
    default: break;
  }
}

void DeviceSim::OnSubPack(Session& s, std::string_view p) {
  // A chunk body holds pack id, index, count and length, then that many bytes from offset 48. A
  // count of 0 or above 4096, an index out of range, a length over kChunk or one past the datagram
  // is dropped without an ack.
  if (p.size() < 48) return;
  const std::uint32_t pack = Word(p, 32);
  const std::uint32_t index = Word(p, 36);
  const std::uint32_t count = Word(p, 40);
  const std::uint32_t n = Word(p, 44);
  if (count == 0 || count > 4096 || index >= count || n > kChunk || 48 + n > p.size()) return;
  std::string ack;
  AppendWord(&ack, pack);
  // A pack already completed is acknowledged again with just this index, so the peer stops
  // resending and the message is not delivered twice.
  if (s.completed.count(pack) != 0) {
    AppendWord(&ack, index);
    SendRaw(s, Packet(s, 5, ack));
    return;
  }
  // A new pack id or count restarts collection and drops any half-collected parts of the previous
  // pack.
  if (!s.collecting || s.in_pack != pack || s.parts.size() != count) {
    s.collecting = true;
    s.in_pack = pack;
    s.parts.assign(count, {});
    s.got.assign(count, false);
  }
  // A repeated chunk keeps its first copy.
  if (!s.got[index]) {
    s.got[index] = true;
    s.parts[index] = std::string(p.substr(48, n));
  }
  // The ack lists every chunk held so far; the size cap stops at 408 indexes (a 4-byte pack id
  // plus 408 words reaches 1636 bytes).
  for (std::uint32_t i = 0; i < count && ack.size() < 36 + 4 * 400; ++i) {
    if (s.got[i]) AppendWord(&ack, i);
  }
  // A whole message is taken in before the acknowledgement that lets the sender go on.
  if (std::all_of(s.got.begin(), s.got.end(), [](bool b) { return b; })) {
    std::string message;
    // The parts join in index order.
    message.reserve(static_cast<std::size_t>(count) * kChunk);
    for (const auto& part : s.parts) message += part;
    s.completed.insert(pack);
    s.collecting = false;
    OnMessage(s, std::move(message));
  }
  SendRaw(s, Packet(s, 5, ack));
}

void DeviceSim::OnMessage(Session& s, std::string received) {
  // Every message is logged, but only those starting with "<SOUP" are acted on; attributes are
  // read only from the text before the first NUL.
  const std::string& message = messages_.emplace_back(std::move(received));
  if (message.rfind("<SOUP", 0) != 0) return;
  const std::string element = ElementName(message);
  const std::string head = message.substr(0, message.find('\0'));
  if (element == "auth") {
    const bool ok = Attribute(head, "usr") == options_.user && Attribute(head, "psw") == options_.password;
    Queue(s, std::string("<SOUP version=\"1.0\"><auth usr=\"\" psw=\"\" error=\"") + (ok ? "0" : "1") +
                 "\"/></SOUP>");
  } else if (element == "devinfo") {
    Queue(s, "<SOUP version=\"1.0\"><devinfo camcnt=\"" + std::to_string(options_.cameras) +
                 "\"/></SOUP>");
  } else if (element == "ptz") {
    // atoi turns missing or non-numeric attributes into 0.
    ptz_.push_back({std::atoi(Attribute(head, "chl").c_str()), Attribute(head, "act"),
                    std::atoi(Attribute(head, "param1").c_str()),
                    std::atoi(Attribute(head, "param2").c_str())});
    Queue(s, "<SOUP version=\"1.0\"><ptz error=\"0\"/></SOUP>");
  } else if (element == "streamreq") {
    streams_.push_back(Attribute(head, "ch") + "/" + Attribute(head, "stream") + "/" +
                       Attribute(head, "opt"));
    if (Attribute(head, "opt") == "start") {
      // A start queues video_frames type-1 messages of video_size bytes, the i-th filled with 'A'
      // + i, then one 640-byte type-0 message, each delivered separately.
      for (int i = 0; i < options_.video_frames; ++i) {
        Queue(s, StreamMessage(1, std::string(static_cast<std::size_t>(options_.video_size),
                                              static_cast<char>('A' + i)), 2));
      }
      Queue(s, StreamMessage(0, std::string(640, 'a'), 0));
    }
  } else if (element == "vcon") {
    const std::string cmd = Attribute(head, "cmd");
    const std::string id = Attribute(head, "id");
    if (cmd == "create") {
      const std::string app = Attribute(head, "app");
      vcons_.push_back("create:" + id + ":" + app);
      // With no factory, or a null from it, the vcon has no app and its data is echoed. A second
      // create with the same id replaces the app.
      if (options_.apps) {
        if (auto made = options_.apps(app, std::atoi(Attribute(head, "port").c_str()))) {
          s.apps[id] = std::move(made);
        }
      }
    } else if (cmd == "destroy") {
      vcons_.push_back("destroy:" + id);
      s.apps.erase(id);
    } else if (cmd == "event") {
      vcons_.push_back("event:" + Attribute(head, "ename"));
    } else if (cmd == "data") {
      // The payload starts right after the NUL that ends the text; a length running past the
      // message drops the message, logged but unanswered.
      const std::size_t length = static_cast<std::size_t>(std::atoi(Attribute(head, "length").c_str()));
      const std::size_t start = head.size() + 1;
      if (start + length > message.size()) return;
      const std::string data = message.substr(start, length);
      vcons_.push_back("data:" + id + ":" + data);
      const auto app = s.apps.find(id);
      if (app == s.apps.end()) {
        QueueVconData(s, id, data);
        return;
      }
      // Each reply string becomes its own vcon data message.
      for (const auto& reply : app->second->OnData(data)) QueueVconData(s, id, reply);
    }
  }
}

// Mirrors the incoming form: text header, NUL, then the raw bytes.
void DeviceSim::QueueVconData(Session& s, const std::string& id, const std::string& data) {
  const std::string text = "<SOUP version=\"1.1\"><vcon cmd=\"data\" id=\"" + id +
                           "\" length=\"" + std::to_string(data.size()) + "\"/></SOUP>";
  Queue(s, text + std::string(1, '\0') + data);
}

void DeviceSim::Tick() {
  // OnTick runs under lock_ and sees the queue size of its own session at that moment, including
  // messages its earlier vcons queued in this same tick.
  std::lock_guard guard(lock_);
  if (silent_.load()) return;
  const std::int64_t now = Now();
  for (auto& [id, s] : sessions_) {
    for (auto& [vcon, app] : s.apps) {
      for (auto& message : app->OnTick(s.queue.size())) QueueVconData(s, vcon, message);
    }
    // A fully acknowledged message is cleared first, so the next queued one can start in the same
    // tick.
    if (s.out && std::all_of(s.out->acked.begin(), s.out->acked.end(), [](bool b) { return b; })) {
      s.out.reset();
    }
    if (!s.out && !s.queue.empty()) {
      const std::string message = std::move(s.queue.front());
      s.queue.pop_front();
      Outgoing o;
      o.pack_id = s.next_pack++;
      // At least one chunk, so an empty message still goes as one chunk of length 0.
      const std::uint32_t count =
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>((message.size() + kChunk - 1) / kChunk));
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::string chunk = message.substr(i * kChunk, kChunk);
        std::string body;
        AppendWord(&body, o.pack_id);
        AppendWord(&body, i);
        AppendWord(&body, count);
        AppendWord(&body, static_cast<std::uint32_t>(chunk.size()));
        o.packets.push_back(Packet(s, 4, body + chunk));
      }
      o.acked.assign(count, false);
      // last_sent of 0 makes every chunk due at once in this tick.
      o.last_sent.assign(count, 0);
      s.out = std::move(o);
    }
    if (!s.out) continue;
    for (std::size_t i = 0; i < s.out->packets.size(); ++i) {
      // Unacknowledged chunks are resent once retransmit_ms has passed since their last send.
      if (s.out->acked[i] || now - s.out->last_sent[i] < options_.retransmit_ms) continue;
      SendRaw(s, s.out->packets[i]);
      s.out->last_sent[i] = now;
    }
  }
}

}  // namespace sim
