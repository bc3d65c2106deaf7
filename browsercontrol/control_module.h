#pragma once
// CControlModule: the library's one module object. It counts the objects alive and the locks
// taken on its class objects (DllCanUnloadNow answers from them), and holds the two class
// factories: the control's and its property page's.

#include <atomic>
#include <functional>

#include "platform/com/interfaces.h"

namespace vantor {

using namespace platform::com;

class CControlModule {
 public:
  static CControlModule& Instance();
  void ObjectCreated() { ++objects_; }
  void ObjectDestroyed() { --objects_; }
  void Lock(bool lock) { lock ? ++locks_ : --locks_; }
  bool CanUnload() const { return objects_.load() == 0 && locks_.load() == 0; }
  // The class object of that class, or CLASS_E_CLASSNOTAVAILABLE.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// One class factory: a static object that makes instances of its class.
class COleObjectFactory final : public IClassFactory {
 public:
  using Creator = std::function<HRESULT(REFIID, void**)>;
  COleObjectFactory(const CLSID& clsid, Creator creator) : clsid_(clsid), creator_(std::move(creator)) {}
  const CLSID& Clsid() const { return clsid_; }

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(bool lock) override;

 private:
  CLSID clsid_;
  Creator creator_;
};

}  // namespace vantor

// The library's entry points (exported by name).
extern "C" {
platform::com::HRESULT DllCanUnloadNow();
platform::com::HRESULT DllGetClassObject(platform::com::REFCLSID clsid, platform::com::REFIID iid, void** object);
platform::com::HRESULT DllRegisterServer();
platform::com::HRESULT DllUnregisterServer();
}
