#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "p2p/config.h"
#include "p2p/corvo_way.h"

namespace crnat {

// The P2P handle: one object of each connection way, and the way that connected.
class CCorvoProtocol {
 public:
  explicit CCorvoProtocol(const Settings& settings);
  ~CCorvoProtocol();

  ICorvoProtocol* Way(int type) const;
  ICorvoProtocol* current() const { return current_.load(); }
  void set_current(ICorvoProtocol* way) { current_ = way; }
  // True for the first caller only: a handle is closed once.
  bool BeginClose() { return !closing_.exchange(true); }
  void CancelClose() { closing_ = false; }

 private:
  std::array<std::unique_ptr<ICorvoProtocol>, 3> ways_;
  std::atomic<ICorvoProtocol*> current_{nullptr};
  std::atomic<bool> closing_{false};
};

// Shared ownership with one rule: the last reference dropped on one of the library's own threads
// (a close from inside a callback) hands the destruction to a thread of its own, since deleting a
// way joins the very thread the callback runs on.
std::shared_ptr<CCorvoProtocol> MakeHandle(const Settings& settings);

// The registry of open handles: 32 slots. Every call on a handle holds a reference taken from
// here for the duration of the call.
class HandleRegistry {
 public:
  static constexpr int kSlots = 32;
  static HandleRegistry& Instance();

  int Register(std::shared_ptr<CCorvoProtocol> handle);  // slot, -1 full, -2 null
  std::shared_ptr<CCorvoProtocol> Find(const void* handle);
  std::shared_ptr<CCorvoProtocol> Remove(const void* handle);

 private:
  std::mutex lock_;  // guards slots_
  std::array<std::shared_ptr<CCorvoProtocol>, kSlots> slots_;
};

}  // namespace crnat
