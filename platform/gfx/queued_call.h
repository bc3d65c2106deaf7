#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <QObject>

class QEvent;

namespace platform::gfx {

// A call that any thread asks to run on the thread of the object it is a child of, through that
// thread's event queue. Made (and given its run) on that thread; deleted with its parent, which
// also drops a run still queued.
// Qt hands a queued event over under its own lock, which race checkers do not see: each ask
// therefore releases, and each run acquires, a counter of the call's own, so what the asker
// wrote before asking is seen as written before the run.
class QueuedCall : public QObject {
 public:
  QueuedCall(QObject* parent, std::function<void()> run);
  // Any thread, while the call exists; one run per ask.
  void Post();

 protected:
  bool event(QEvent* event) override;

 private:
  const std::function<void()> run_;
  std::atomic<std::uint64_t> asks_{0};
};

}  // namespace platform::gfx
