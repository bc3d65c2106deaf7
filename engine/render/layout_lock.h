#pragma once

#include <pthread.h>

// A reader-writer lock that lets a waiting writer in ahead of new readers. Dozens of play
// threads draw under the shared side back to back; with readers preferred (the default of
// std::shared_mutex here) a layout change or a new surface could wait for ever.
class LayoutLock {
 public:
  LayoutLock();
  ~LayoutLock();
  LayoutLock(const LayoutLock&) = delete;
  LayoutLock& operator=(const LayoutLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};
