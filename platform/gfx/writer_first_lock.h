#pragma once

#include <pthread.h>

namespace platform::gfx {

// A reader-writer lock that lets a waiting writer in ahead of new readers. Dozens of play
// threads draw under the shared side back to back; with readers preferred (the default of
// std::shared_mutex here) a layout change, a new surface or a repaint could wait for ever.
class WriterFirstLock {
 public:
  WriterFirstLock();
  ~WriterFirstLock();
  WriterFirstLock(const WriterFirstLock&) = delete;
  WriterFirstLock& operator=(const WriterFirstLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace platform::gfx
