/*
 * Supplies the P2P library's callback table and forwards its data and error callbacks to one
 * registered target. Each callback holds the shared lock while it reads and uses g_target.
 * SetP2PCallbackTarget takes the lock exclusively, so replacing or clearing the target waits for
 * any callback in flight. Connect and status callbacks are accepted and ignored.
 */
#include "center/p2p_callbacks.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace center {
namespace {

std::shared_mutex g_target_lock;  // guards g_target; held shared while a callback uses it
P2PCallbackTarget* g_target = nullptr;

void OnP2PConnect(void*, const char*) {}

void OnP2PStatus(void*, int) {}

void OnP2PVconData(void* handle, void* data, int length) {
  std::shared_lock lock(g_target_lock);
  if (g_target != nullptr) g_target->DispatchP2PData(handle, data, length);
}

void OnP2PError(int, const char* text, int length) {
  std::string message;
  // The text is copied before the lock is taken and is never read past `length` bytes or its first
  // NUL. A null text or a non-positive length reports an empty message.
  if (text != nullptr && length > 0) message.assign(text, strnlen(text, static_cast<std::size_t>(length)));
  std::shared_lock lock(g_target_lock);
  if (g_target != nullptr) g_target->ReportP2PError(message);
}

}  // namespace

void FillP2PCallbacks(engine::P2PCallbacks* table) {
  // Zeroing first leaves every slot not assigned below null.
  std::memset(table, 0, sizeof *table);
  table->on_connect = OnP2PConnect;
  table->on_status = OnP2PStatus;
  table->on_vcon_data = OnP2PVconData;
  table->on_error = OnP2PError;
}

void SetP2PCallbackTarget(P2PCallbackTarget* target) {
  std::unique_lock lock(g_target_lock);
  g_target = target;
}

}  // namespace center
