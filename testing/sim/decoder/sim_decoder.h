#pragma once
// A TV-wall decoder on its TCP port: takes the wall's messages (a 6-byte header, then the body
// its length announces) and records every one with the connection it came on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class TcpServer;

struct SimDecoderMessage {
  int connection = 0;  // 1 for the first connection accepted
  std::uint8_t command = 0;
  std::uint8_t sub_code = 0;
  std::uint16_t argument = 0;
  std::vector<std::uint8_t> bytes;  // the whole message as received, header included
};

class SimDecoder {
 public:
  enum class Mode {
    kAcknowledge,      // answers each message with a 6-byte header the client must ignore
    kNeverReply,       // says nothing
    kCloseAfterFirst,  // closes each connection after its first message
  };
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 10022;  // 0 picks a free one
    Mode mode = Mode::kAcknowledge;
  };

  explicit SimDecoder(Options options);
  ~SimDecoder();
  SimDecoder(const SimDecoder&) = delete;
  SimDecoder& operator=(const SimDecoder&) = delete;

  bool listening() const;
  std::uint16_t port() const;
  int connections() const;
  // Waits until this end has closed `count` connections; false when `timeout` passed first.
  bool WaitForClosed(int count, std::chrono::milliseconds timeout) const;
  std::vector<SimDecoderMessage> messages() const;
  // Waits until at least `count` messages arrived; false when `timeout` passed first.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve(int fd, int connection);

  Options options_;
  mutable std::mutex lock_;  // guards messages_, next_connection_ and closed_
  mutable std::condition_variable arrived_;
  std::vector<SimDecoderMessage> messages_;
  int next_connection_ = 1;
  int closed_ = 0;
  std::unique_ptr<TcpServer> server_;
};

}  // namespace sim
