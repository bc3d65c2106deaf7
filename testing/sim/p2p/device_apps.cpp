/*
 * Builds the two simulated camera applications that DeviceSim hands vcon data to, and the factory
 * that makes one per vcon. AppServer checks a fixed 30-byte login and replies with a single
 * message made of the head, a 6-byte reply header and the channel table. Spook answers a 12-byte
 * request with a stream description, and from then on OnTick emits frames on a timer. Both share
 * one DeviceAppsControl: they log every received message through Record, bump its counters and
 * read its describe and paused flags, so a test can steer them while the device's ticker runs.
 */
#include "testing/sim/p2p/device_apps.h"

#include <chrono>
#include <cstdio>

namespace sim {
namespace {

// Appends the low 16 bits of v, low byte first; higher bits are dropped, so 0x12345 gives the
// bytes 0x45 0x23.
void Put16(std::string* out, std::uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half then high half, which makes the whole word little-endian: 0x01020304 becomes 04 03 02
// 01.
void Put32(std::string* out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Reads a little-endian 16-bit value; the caller must keep at + 1 inside s, which OnData does by
// testing the size before any read.
std::uint32_t Get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8;
}

// Byte i of the head is 0xC0 + i, so the 36 bytes run from 0xC0 to 0xE3.
std::string Head() {
  std::string head(kDeviceHeadBytes, '\0');
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>(0xC0 + i);
  return head;
}

// Cuts text to size or pads it with NUL bytes, so Field("admin", 12) is the five letters followed
// by seven zeros.
std::string Field(const std::string& text, std::size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}

// Monotonic clock; only differences are used, to pace the frames.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The greeting {240, 0, 0, 6}, then the 30-byte login: {0, 11, 7201, 30}, user, password.
class AppServer : public DeviceSim::VconApp {
 public:
  AppServer(AppServerOptions options, std::shared_ptr<DeviceAppsControl> control)
      : options_(std::move(options)), control_(std::move(control)) {}

  // Every message is recorded before it is checked, so rejected ones still show in Received().
  std::vector<std::string> OnData(const std::string& data) override {
    control_->Record("app_server", data);
    // Only an exact 30-byte message with bytes 0 and 11, then 7201 and 30 as little-endian 16-bit
    // words, is taken; anything else, the 4-byte greeting included, gets no reply.
    if (data.size() != 30 || data[0] != 0 || data[1] != 11 || Get16(data, 2) != 7201 ||
        Get16(data, 4) != 30) {
      return {};
    }
    // Counted before the credentials are compared, so refused and silent logins count too.
    ++control_->logins;
    // User and password sit in two 12-byte NUL-padded fields at offsets 6 and 18; the configured
    // values are padded the same way so they compare byte for byte. kRefuse fails the login even
    // with the right credentials.
    const bool ok = Field(options_.user, 12) == data.substr(6, 12) &&
                    Field(options_.password, 12) == data.substr(18, 12) &&
                    options_.answer != AppServerOptions::Answer::kRefuse;
    if (options_.answer == AppServerOptions::Answer::kSilent) return {};
    // The body starts with both count factors and a 1/0 result byte; a failed login ends there.
    std::string body;
    body.push_back(static_cast<char>(options_.count_a));
    body.push_back(static_cast<char>(options_.count_b));
    body.push_back(ok ? 1 : 0);
    if (ok) {
      // With the defaults 1 and 4 that gives four channels, named cam1 to cam4, each in a 36-byte
      // field.
      const int count = options_.count_a * options_.count_b;
      // kCountBeyondLength names only half the channels (2 of 4) while the counts still announce
      // all of them, and it leaves out the online mask.
      const int named =
          options_.answer == AppServerOptions::Answer::kCountBeyondLength ? count / 2 : count;
      for (int i = 0; i < named; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cam%d", i + 1);
        body += Field(name, 36);
      }
      if (named == count) {
        body.push_back(2);
        Put32(&body, options_.online_mask);
      }
    }
    // Reply header: command, sub-code, a zero word, then header plus body length as 16 bits; a
    // failed login has a 3-byte body, so the length is 9.
    std::string reply;
    reply.push_back(0);   // command: login
    reply.push_back(11);  // sub-code
    Put16(&reply, 0);
    Put16(&reply, static_cast<std::uint32_t>(6 + body.size()));
    return {Head() + reply + body};
  }

 private:
  AppServerOptions options_;
  std::shared_ptr<DeviceAppsControl> control_;
};

// The 12-byte request, answered with the description and then the frames in a loop.
class Spook : public DeviceSim::VconApp {
 public:
  Spook(SpookOptions options, std::shared_ptr<DeviceAppsControl> control)
      : options_(std::move(options)), control_(std::move(control)) {}

  // Any 12-byte message counts as the stream request, whatever it holds; other sizes are only
  // recorded.
  std::vector<std::string> OnData(const std::string& data) override {
    control_->Record("spook", data);
    if (data.size() != 12) return {};
    ++control_->stream_requests;
    // With describe off the request is counted, but started_ stays false, so no frames follow
    // either.
    if (!control_->describe.load()) return {};
    started_ = true;
    // A due time of now makes the first frame go out on the next tick.
    next_ms_ = NowMs();
    // The 32-byte description holds the version at byte 3, four 16-bit sizes at bytes 8 to 15
    // (main and sub both use width and height), the codec at 26 and the device type at 27; every
    // other byte is zero.
    std::string d(32, '\0');
    d[3] = static_cast<char>(options_.stream_version);
    std::string sizes;
    Put16(&sizes, static_cast<std::uint32_t>(options_.width));   // main width
    Put16(&sizes, static_cast<std::uint32_t>(options_.width));   // sub width
    Put16(&sizes, static_cast<std::uint32_t>(options_.height));  // main height
    Put16(&sizes, static_cast<std::uint32_t>(options_.height));  // sub height
    d.replace(8, 8, sizes);
    d[26] = static_cast<char>(options_.codec);
    d[27] = static_cast<char>(options_.device_type);
    // A first_packet_bytes below 68 cuts head plus description short; a larger value sends the
    // whole thing.
    return {(Head() + d).substr(0, options_.first_packet_bytes)};
  }

  std::vector<std::string> OnTick(std::size_t queued) override {
    // Frames flow only after a described request, while not paused, and while this peer's device
    // queue holds at most 4 messages, so a slow peer holds the stream back.
    if (!started_ || options_.frames.empty() || control_->paused.load() || queued > 4) return {};
    const std::int64_t now = NowMs();
    if (now < next_ms_) return {};
    // The next due time counts from now, not from the last due time, so a late tick stretches the
    // gap instead of causing a burst.
    next_ms_ = now + options_.frame_interval_ms;
    // index_ only grows; taking it modulo the list size replays the frames in a loop.
    const SpookFrame& f = options_.frames[index_ % options_.frames.size()];
    // 18-byte header: key flag (0x10 or 0), a zero byte, timestamp, payload length, packed
    // date-time, then 16-bit words 0 and 1.
    std::string frame;
    frame.push_back(static_cast<char>(f.key ? 0x10 : 0x00));
    frame.push_back(0);
    // The timestamp is index times interval: the third frame at 40 ms is stamped 80.
    Put32(&frame, static_cast<std::uint32_t>(index_ * options_.frame_interval_ms));
    // A non-zero oversized_payload replaces the real length in the header, while only f.bytes
    // follow.
    Put32(&frame, options_.oversized_payload != 0 ? options_.oversized_payload
                                                  : static_cast<std::uint32_t>(f.bytes.size()));
    Put32(&frame, options_.packed_date_time);
    Put16(&frame, 0);
    Put16(&frame, 1);  // the sub stream
    frame += f.bytes;
    ++index_;
    ++control_->frames_sent;
    // With split_at 5, bytes 0 to 4 and the rest go as two vcon messages; a cut of 0, or one at or
    // past the end, sends the frame whole.
    const std::size_t cut = std::min(options_.split_at, frame.size());
    if (cut == 0 || cut == frame.size()) return {frame};
    return {frame.substr(0, cut), frame.substr(cut)};
  }

 private:
  SpookOptions options_;
  std::shared_ptr<DeviceAppsControl> control_;
  bool started_ = false;
  std::int64_t next_ms_ = 0;
  std::size_t index_ = 0;
};

}  // namespace

// Two lowercase digits per byte, high nibble first; empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// The lock lets the device's socket and ticker threads append while a test reads.
void DeviceAppsControl::Record(const std::string& app, const std::string& data) {
  std::lock_guard guard(lock);
  received.push_back(app + ":" + Hex(data));
}

// Hands back a copy taken under the lock, so the caller can iterate it while the apps keep
// recording.
std::vector<std::string> DeviceAppsControl::Received() {
  std::lock_guard guard(lock);
  return received;
}

std::vector<std::string> DeviceAppsControl::Opened() {
  std::lock_guard guard(lock);
  return opened;
}

DeviceSim::VconAppFactory MakeDeviceApps(AppServerOptions login, SpookOptions stream,
                                         std::shared_ptr<DeviceAppsControl> control) {
  // The lambda holds its own copies of both option sets, and each app gets a further copy, so
  // every vcon starts with fresh frame and login state.
  return [login, stream, control](const std::string& app,
                                  int port) -> std::unique_ptr<DeviceSim::VconApp> {
    {
      std::lock_guard guard(control->lock);
      // Logged before the name is checked, so unknown names show up too.
      control->opened.push_back(app + ":" + std::to_string(port));
    }
    if (app == "app_server") return std::make_unique<AppServer>(login, control);
    if (app == "spook") return std::make_unique<Spook>(stream, control);
    // For any other name DeviceSim gets null and echoes that vcon's data back.
    return nullptr;
  };
}

}  // namespace sim
