// A stand-in for the P2P library with the seven functions Center binds. It hands out handles and
// virtual connections, records what is sent, and makes its callbacks from a thread of its own,
// as the real library does from its receive threads. Tests steer it through the p2p_stub_*
// functions (see p2p_stub_control.h).

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage and default visibility keep these symbols exported under their plain C names, even
// when the build hides symbols by default.
#define STUB_API extern "C" __attribute__((visibility("default")))

namespace {

// The table is kept by pointer from cv_p2p_init onward, so the caller must keep it alive. Run
// calls only on_error and on_vcon_data.
struct Callbacks {
  void (*on_connect)(void*, const char*);
  void (*on_status)(void*, int);
  void (*on_frame)(void*, int, unsigned short, void*, int);
  void (*on_login)(void*, int);
  void (*on_ptz)(void*, int);
  void (*on_vcon_data)(void*, void*, int);
  void (*on_reserved)(void);
  void (*on_error)(int, const char*, int);
};

// Allocated by VconCreate and freed by VconDestroy; ids count up from 1.
struct Vcon {
  int id;
  void* handle;
};

// Either vcon data for on_vcon_data with its handle, or error text for on_error.
struct Job {
  bool is_error = false;
  void* handle = nullptr;
  std::vector<char> bytes;
};

class Stub {
 public:
  ~Stub() { StopThread(); }

  // Counts the call even for a null table, which returns -1. Setting the counter to 0 turns
  // callbacks on. The worker thread starts on the first successful call and is reused after
  // cv_p2p_exit.
  int Init(const Callbacks* table) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_init");
    if (table == nullptr) return -1;
    table_ = table;
    running_callbacks_ = 0;
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    return 0;
  }

  // Turns callbacks off (counter -1) only when none is running; while a callback is in flight it
  // returns 0 and leaves the table in place.
  int Exit() {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_exit");
    if (running_callbacks_ == 0) {
      table_ = nullptr;
      running_callbacks_ = -1;
    }
    return 0;
  }

  // A null id or "offline" returns null. Otherwise the handles are 1, 2, 3 and so on, cast to
  // pointers, and, for example, id "cam" with type 2 is recorded as "cam/2".
  void* Connect(const char* id, int conn_type) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_connect");
    if (id == nullptr || std::strcmp(id, "offline") == 0) return nullptr;
    last_connect_ = std::string(id) + "/" + std::to_string(conn_type);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++next_handle_));
  }

  void Close(void*) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_close");
  }

  // Records "app:port", for example "video:5000"; the buffer size is ignored.
  Vcon* VconCreate(void* handle, const char* app, unsigned, unsigned port) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_vcon_create");
    if (handle == nullptr) return nullptr;
    last_vcon_ = std::string(app ? app : "") + ":" + std::to_string(port);
    return new Vcon{++next_vcon_, handle};
  }

  // Keeps a copy of each message in call order, which p2p_stub_sent indexes.
  int VconSend(Vcon* vcon, int len, const void* data) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_vcon_send");
    if (vcon == nullptr || len < 0) return -1;
    const char* bytes = static_cast<const char*>(data);
    sent_.push_back(std::string(bytes, bytes + len));
    return 0;
  }

  int VconDestroy(Vcon* vcon) {
    std::lock_guard lock(mutex_);
    Count("cv_p2p_vcon_destroy");
    if (vcon == nullptr) return -1;
    delete vcon;
    return 0;
  }

  void Queue(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }

  // Returns false on timeout. Both conditions are needed because the worker pops a job before
  // running it, so an empty queue alone does not mean the callback has finished.
  bool Flush(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return jobs_.empty() && !busy_; });
  }

  int Calls(const char* name) {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(name ? name : "");
    return it == calls_.end() ? 0 : it->second;
  }

  // Copies at most capacity bytes but returns the full length, so a caller can spot truncation: a
  // 10-byte message with capacity 4 copies 4 and returns 10. An index out of range returns -1.
  int Sent(int index, char* out, int capacity) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(sent_.size())) return -1;
    const std::string& bytes = sent_[static_cast<std::size_t>(index)];
    const int n = std::min(capacity, static_cast<int>(bytes.size()));
    if (n > 0) std::memcpy(out, bytes.data(), static_cast<std::size_t>(n));
    return static_cast<int>(bytes.size());
  }

  // which 0 selects the last connect; any other value selects the last vcon. The output is always
  // NUL-terminated and the full length is returned.
  int Text(int which, char* out, int capacity) {
    std::lock_guard lock(mutex_);
    const std::string& text = which == 0 ? last_connect_ : last_vcon_;
    if (capacity <= 0) return -1;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(text.size());
  }

  // Leaves the handle and vcon counters, the queued jobs and the callback state untouched, so
  // handles keep counting up across resets.
  void Reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    sent_.clear();
    last_connect_.clear();
    last_vcon_.clear();
  }

 private:
  void Count(const char* name) { ++calls_[name]; }

  // stop_ is set under the lock so the worker's wait sees it. The join happens outside the lock,
  // because the worker needs the lock to wake up.
  void StopThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  // The lock is dropped while a callback runs, so a callback can call back into the stub without
  // deadlock. A job popped while callbacks are off is discarded.
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Stopping returns at once, leaving any jobs still queued.
      if (stop_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      const Callbacks* table = table_;
      // Callbacks run only while they are on, and are counted while they run, as the real
      // library's guard counter does.
      if (table != nullptr && running_callbacks_ >= 0) {
        ++running_callbacks_;
        busy_ = true;
        lock.unlock();
        if (job.is_error) {
          if (table->on_error) {
            table->on_error(0, job.bytes.data(), static_cast<int>(job.bytes.size()));
          }
        } else if (table->on_vcon_data) {
          table->on_vcon_data(job.handle, job.bytes.data(), static_cast<int>(job.bytes.size()));
        }
        lock.lock();
        busy_ = false;
        --running_callbacks_;
      }
      // Notified only after busy_ is cleared, so a waiting Flush sees the stub idle.
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;  // guards every field below
  std::condition_variable wake_;
  std::condition_variable idle_;
  const Callbacks* table_ = nullptr;
  // -1 means callbacks are off, 0 means on and idle, and a positive value is the number of
  // callbacks running.
  int running_callbacks_ = -1;
  bool busy_ = false;
  bool stop_ = false;
  std::deque<Job> jobs_;
  std::map<std::string, int> calls_;
  std::vector<std::string> sent_;
  std::string last_connect_;
  std::string last_vcon_;
  int next_handle_ = 0;
  int next_vcon_ = 0;
  std::thread thread_;
};

// The single global instance; its destructor stops the worker thread at program exit.
Stub g_stub;

}  // namespace

STUB_API int cv_p2p_init(const Callbacks* table) { return g_stub.Init(table); }
STUB_API int cv_p2p_exit() { return g_stub.Exit(); }
STUB_API void* cv_p2p_connect(const char* id, int conn_type) {
  return g_stub.Connect(id, conn_type);
}
STUB_API void cv_p2p_close(void* handle) { g_stub.Close(handle); }
#ifndef P2P_STUB_WITHOUT_VCON
STUB_API Vcon* cv_p2p_vcon_create(void* handle, char* app, unsigned bufsz, unsigned port) {
  return g_stub.VconCreate(handle, app, bufsz, port);
}
STUB_API int cv_p2p_vcon_send(Vcon* vcon, int len, const void* data) {
  return g_stub.VconSend(vcon, len, data);
}
STUB_API int cv_p2p_vcon_destroy(Vcon* vcon) { return g_stub.VconDestroy(vcon); }
#endif

STUB_API void p2p_stub_deliver(void* handle, const void* data, int len) {
  Job job;
  job.handle = handle;
  const char* bytes = static_cast<const char*>(data);
  // A len of zero or less queues an empty payload.
  if (len > 0) job.bytes.assign(bytes, bytes + len);
  g_stub.Queue(std::move(job));
}
STUB_API void p2p_stub_error(const char* text) {
  Job job;
  job.is_error = true;
  // The text must be NUL-terminated; the terminator is not copied, so on_error gets the length
  // without it.
  job.bytes.assign(text, text + std::strlen(text));
  g_stub.Queue(std::move(job));
}
// 1 if the queue went idle before the timeout, otherwise 0.
STUB_API int p2p_stub_flush(int timeout_ms) { return g_stub.Flush(timeout_ms) ? 1 : 0; }
STUB_API int p2p_stub_calls(const char* name) { return g_stub.Calls(name); }
STUB_API int p2p_stub_sent(int index, char* out, int capacity) {
  return g_stub.Sent(index, out, capacity);
}
STUB_API int p2p_stub_text(int which, char* out, int capacity) {
  return g_stub.Text(which, out, capacity);
}
STUB_API void p2p_stub_reset() { g_stub.Reset(); }
