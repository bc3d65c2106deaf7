#pragma once
// Commands for open devices (PTZ, recorder output, stream choice, memory-card question), sent
// one at a time per device in the order they were given: one queue per device, worked by one
// worker while it holds commands. The views that show one device share a DeviceCommands, so the
// device hears all their commands in order; the window thread only queues and never waits.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "center/mainwin/worker_set.h"

namespace engine {
class CDevice;
}

namespace center {

class DeviceCommands {
 public:
  // On the worker: sends the command over the open command connection; 10000 when it went.
  using Send = std::function<int(engine::CDevice&)>;
  // On the worker: the command was not sent (the code says why).
  using Failed = std::function<void(int result)>;

  // Commands that come in pairs, each pair of one kind: a PTZ press and its release, a
  // recorder's output enlarged and back to the grid.
  enum class Pair { kNone, kPtz, kRecorderOutput };

  struct Command {
    Send send;
    Failed failed;  // may be empty
    Pair pair = Pair::kNone;  // kNone: a command of its own, which no other completes
    // It completes the last command of its pair's kind given before it that completes none (a
    // PTZ release its press, back to the grid the enlargement): it is never refused while that
    // one is pending, it follows it, and it is dropped with it when that one is not sent.
    // Commands of other kinds given between them (the reconnection's own, a stream choice)
    // change nothing of that.
    bool completes = false;
  };

  DeviceCommands() = default;
  // Joins the workers; the devices' owners cancel the devices' work first when they close (a
  // device closed is cancelled: CDevice::Cancel).
  ~DeviceCommands() = default;
  DeviceCommands(const DeviceCommands&) = delete;
  DeviceCommands& operator=(const DeviceCommands&) = delete;

  // Any thread, never waits on a device. False when the command will not be sent: it would wait
  // for the command connection being opened again (a command that completes none), what it
  // completes was not sent, or the device was closed (cancelled). A cancelled device's queued
  // commands are dropped unsent and unreported: its owner closed it. Before each command the worker opens the command connection again
  // when the device has dropped it, and a command whose send fails goes once more over a new one.
  bool Queue(std::shared_ptr<engine::CDevice> device, Command command);

 private:
  struct Pending {
    Command command;
    std::uint64_t lead = 0;  // the command of its pair it is, or completes; 0 without a pair
  };
  // Per kind of pair.
  struct Leads {
    std::uint64_t last = 0;     // the last command given that completes none
    std::uint64_t dropped = 0;  // the last such command that was not sent
  };
  static constexpr std::size_t kPairKinds = 3;
  struct DeviceQueue {
    std::weak_ptr<engine::CDevice> device;
    std::deque<Pending> pending;
    bool working = false;  // a worker sends this device's commands
    std::array<Leads, kPairKinds> leads{};
    Leads& LeadsOf(Pair pair) { return leads[static_cast<std::size_t>(pair)]; }
  };

  void Work(const std::shared_ptr<engine::CDevice>& device);
  // Sends one command; the result code.
  static int SendOne(engine::CDevice& device, const Command& command);

  std::mutex lock_;  // guards queues_ and next_lead_
  std::map<const engine::CDevice*, DeviceQueue> queues_;
  std::uint64_t next_lead_ = 1;
  WorkerSet workers_;  // last: joined before the queues go
};

}  // namespace center
