/*
 * Builds the P2P handle and keeps open handles in a fixed registry. The constructor creates one
 * object for each way type 0 to 2, skips any that the factory does not create, and points each
 * way's frame and vcon-data events at the library callbacks with the handle as user. MakeHandle's
 * deleter moves deletion off library threads, and the registry hands out shared references under
 * its lock.
 */
#include "p2p/corvo_protocol.h"

#include <thread>

#include "p2p/callback_gate.h"
#include "p2p/crnat.h"

namespace crnat {

CCorvoProtocol::CCorvoProtocol(const Settings& settings) {
  for (int type = 0; type < 3; ++type) {
    ways_[type] = ICorvoProtocol::CreateCorvoProtocolIns(type, settings);
    if (!ways_[type]) continue;
    ways_[type]->SetEventProc(ICorvoProtocol::kEventFrame, cv_p2p_recvframe, this);
    ways_[type]->SetEventProc(ICorvoProtocol::kEventVconData, cv_p2p_vcon_recv, this);
  }
}

CCorvoProtocol::~CCorvoProtocol() = default;

ICorvoProtocol* CCorvoProtocol::Way(int type) const {
  return type >= 0 && type < 3 ? ways_[type].get() : nullptr;
}

std::shared_ptr<CCorvoProtocol> MakeHandle(const Settings& settings) {
  // On a library thread, deletion runs on a detached thread, so destroying the ways does not join
  // the thread running this deleter.
  return std::shared_ptr<CCorvoProtocol>(new CCorvoProtocol(settings), [](CCorvoProtocol* p) {
    if (OnLibraryThread()) {
      std::thread([p] { delete p; }).detach();
    } else {
      delete p;
    }
  });
}

HandleRegistry& HandleRegistry::Instance() {
  static HandleRegistry registry;
  return registry;
}

int HandleRegistry::Register(std::shared_ptr<CCorvoProtocol> handle) {
  if (!handle) return -2;
  std::lock_guard guard(lock_);
  for (int i = 0; i < kSlots; ++i) {
    if (!slots_[i]) {
      slots_[i] = std::move(handle);
      return i;
    }
  }
  return -1;
}

std::shared_ptr<CCorvoProtocol> HandleRegistry::Find(const void* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  for (const auto& slot : slots_) {
    if (slot.get() == handle) return slot;
  }
  return nullptr;
}

std::shared_ptr<CCorvoProtocol> HandleRegistry::Remove(const void* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  for (auto& slot : slots_) {
    if (slot.get() == handle) return std::move(slot);
  }
  return nullptr;
}

}  // namespace crnat
