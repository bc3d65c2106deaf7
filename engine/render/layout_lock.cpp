/*
 * Wraps a POSIX reader-writer lock set to prefer writers, with lock and shared-lock members that
 * std::unique_lock and std::shared_lock can use.
 */
#include "engine/render/layout_lock.h"

#include <cstdlib>

LayoutLock::LayoutLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // Non-recursive: a thread that takes the shared side twice while a writer waits deadlocks.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&lock_, &attr) != 0) std::abort();
  pthread_rwlockattr_destroy(&attr);
}

LayoutLock::~LayoutLock() { pthread_rwlock_destroy(&lock_); }

void LayoutLock::lock() { pthread_rwlock_wrlock(&lock_); }
void LayoutLock::unlock() { pthread_rwlock_unlock(&lock_); }
void LayoutLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void LayoutLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }
