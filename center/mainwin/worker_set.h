#pragma once
// The threads a window starts for work that may wait on the network. Each runs with the set's
// stop flag bound, so a call it makes to the window thread gives up once the set is stopping,
// and a window thread that stops the set never deadlocks on one of its own workers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/messages.h"

namespace center {

class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet() { StopAndJoin(); }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Starts `body` on a new thread; threads that have finished are joined first. Nothing starts
  // once the set is stopping.
  void Start(std::function<void()> body);
  // Threads that have not finished yet.
  int Running();
  bool Stopping() const { return stop_.IsSet(); }
  // Tells every thread to stop, wakes those waiting on the window thread and joins them all.
  void StopAndJoin();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  platform::ui::StopFlag stop_;
  std::mutex lock_;  // guards workers_
  std::vector<Worker> workers_;
};

}  // namespace center
