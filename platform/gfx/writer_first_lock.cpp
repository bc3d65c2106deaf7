/*
 * Wraps a writer-preferring pthread reader-writer lock behind the member names that
 * std::unique_lock and std::shared_lock call.
 */
#include "platform/gfx/writer_first_lock.h"

#include <cstdlib>

namespace platform::gfx {

WriterFirstLock::WriterFirstLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // With this kind, a thread already holding the shared side must not take it again: a writer
  // waiting in between would leave that thread blocked for ever.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&lock_, &attr) != 0) std::abort();
  pthread_rwlockattr_destroy(&attr);
}

WriterFirstLock::~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }

void WriterFirstLock::lock() { pthread_rwlock_wrlock(&lock_); }
void WriterFirstLock::unlock() { pthread_rwlock_unlock(&lock_); }
void WriterFirstLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void WriterFirstLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace platform::gfx
