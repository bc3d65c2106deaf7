#pragma once
// Connections to the wall's decoders. The cache keeps one connection per decoder address; the
// sender runs the cache on a worker of its own, so the windows that talk to decoders never wait
// on the network.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "center/tvwall/decoder_messages.h"
#include "platform/net/socket.h"

namespace center::tvwall {

inline constexpr std::chrono::milliseconds kDecoderConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kDecoderIoTimeout{1000};

// A new connection to `address` (dotted IPv4 or a host name) within the connect time-out, with
// send and receive time-outs of 1000 ms; an invalid socket when it could not be made.
platform::net::Socket ConnectDecoder(const std::string& address, std::uint16_t port,
                                     const std::atomic<bool>* cancel = nullptr);

// The decoder connection cache: at most one connection per address text. Used by one thread.
class DecoderConnections {
 public:
  explicit DecoderConnections(std::uint16_t port = kDecoderPort) : port_(port) {}

  // Sends the whole message to the decoder at `address`, connecting on first use. A cached
  // connection the decoder has closed, or one a send fails on, is dropped and the message goes
  // once more on a new connection. False for an empty address, a failed connect or a second
  // failure.
  bool Send(const std::string& address, const DecoderMessage& message,
            const std::atomic<bool>* cancel = nullptr);
  void CloseAll() { links_.clear(); }
  std::size_t size() const { return links_.size(); }

 private:
  struct Link {
    platform::net::Socket socket;
    std::string address;
  };

  std::uint16_t port_;
  std::vector<Link> links_;
};

// Sends to the decoders on workers of its own, one per decoder address, so a decoder that does
// not answer holds up only its own messages. Messages to one decoder go out in the order they
// were queued.
class DecoderSender {
 public:
  explicit DecoderSender(std::uint16_t port = kDecoderPort);
  ~DecoderSender();
  DecoderSender(const DecoderSender&) = delete;
  DecoderSender& operator=(const DecoderSender&) = delete;

  // Runs on a worker once a message went (true) or could not go (false); it must not touch a
  // window, only post to one.
  using Done = std::function<void(bool sent)>;

  // Over the cached connection to `address`.
  void Send(std::string address, DecoderMessage message, Done done = {});
  // On a connection of its own, closed once the message went.
  void SendOnce(std::string address, DecoderMessage message);
  // Closes every cached connection once the messages queued before have gone.
  void CloseAll();

  // Messages that went and that could not go; for the windows' tests.
  int sent() const { return sent_.load(); }
  int failed() const { return failed_.load(); }
  // Waits until everything queued has been handled; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  enum class JobKind { kCached, kOnce, kClose };
  struct Job {
    JobKind kind;
    DecoderMessage message;
    Done done;
  };
  // The messages of one decoder address and the worker that sends them.
  struct Lane {
    explicit Lane(std::uint16_t port) : connections(port) {}
    std::string address;
    std::deque<Job> jobs;
    bool busy = false;
    DecoderConnections connections;  // used by the lane's worker only
    std::thread worker;
  };

  void Queue(const std::string& address, Job job);
  void Run(Lane& lane);
  void Handle(Lane& lane, const Job& job);

  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> failed_{0};
  std::mutex lock_;  // guards lanes_ and each lane's jobs and busy flag
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace center::tvwall
