#include "p2p/callback_gate.h"

#include <thread>

#include "p2p/leaving.h"

namespace crnat {
namespace {

std::atomic<int> g_running{-1};
std::atomic<const cv_p2p_callbacks*> g_table{nullptr};
thread_local int t_depth = 0;
thread_local bool t_library_thread = false;

}  // namespace

int CallbackGate::Init(const cv_p2p_callbacks* table) {
  if (table == nullptr) return -1;
  SetLeaving(false);
  g_table.store(table);
  int off = -1;
  g_running.compare_exchange_strong(off, 0);
  return 0;
}

int CallbackGate::Exit(std::chrono::milliseconds wait) {
  if (t_depth > 0) return -1;  // the caller's own callback would be waited for forever
  // The caller is done with the library: what still waits in it gives up, whether or not
  // callbacks can be turned off yet.
  SetLeaving(true);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int idle = 0;
    if (g_running.compare_exchange_strong(idle, -1)) {
      g_table.store(nullptr);
      return 0;
    }
    if (idle < 0) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool CallbackGate::HasTable() { return g_table.load() != nullptr; }

int CallbackGate::Running() { return g_running.load(); }

const cv_p2p_callbacks* CallbackGate::Enter() {
  int v = g_running.load();
  while (v >= 0 && !g_running.compare_exchange_weak(v, v + 1)) {
  }
  if (v < 0) return nullptr;
  const cv_p2p_callbacks* table = g_table.load();
  if (table == nullptr) {
    g_running.fetch_sub(1);
    return nullptr;
  }
  ++t_depth;
  return table;
}

void CallbackGate::Leave() {
  --t_depth;
  g_running.fetch_sub(1);
}

void MarkLibraryThread() { t_library_thread = true; }
bool OnLibraryThread() { return t_library_thread; }

}  // namespace crnat
