/*
 * Runs worker threads and reaps them. Start joins finished threads before adding one, Running
 * counts those whose done flag is unset, and StopAndJoin sets the stop flag, then joins every
 * thread.
 */
#include "center/mainwin/worker_set.h"

namespace center {

void WorkerSet::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stop_.IsSet()) return;
  // Each Start joins and drops the threads that have finished, so the list holds only live threads
  // plus those that ended since the last call.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, body = std::move(body), done] {
    platform::ui::StopFlagScope scope(stop_);
    body();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), done});
}

int WorkerSet::Running() {
  std::lock_guard<std::mutex> hold(lock_);
  int running = 0;
  for (const Worker& w : workers_) running += w.done->load() ? 0 : 1;
  return running;
}

void WorkerSet::StopAndJoin() {
  // The list is swapped out under the lock and joined outside it, so a worker that calls Start or
  // Running while stopping does not block on lock_; once stop_ is set, Start adds nothing to the
  // emptied list.
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_.Set();
    workers.swap(workers_);
  }
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace center
