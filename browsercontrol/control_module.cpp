/*
 * Serves the library's class objects. DllGetClassObject passes each request to the module
 * singleton, which matches the class id against two static factories, one for the control and one
 * for its property page, and returns that factory's interface. A factory's CreateInstance hands
 * the request to its creator function. Every factory reference and server lock is added to the
 * module's lock count, and DllCanUnloadNow reads that count together with the live-object count.
 */
#include "browsercontrol/control_module.h"

#include "browsercontrol/vantor_ctrl.h"
#include "browsercontrol/vantor_ids.h"
#include "browsercontrol/vantor_prop_page.h"

namespace vantor {

CControlModule& CControlModule::Instance() {
  static CControlModule module;
  return module;
}

HRESULT COleObjectFactory::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The factories are static: a reference keeps the module loaded, nothing more.
ULONG COleObjectFactory::AddRef() {
  CControlModule::Instance().Lock(true);
  // The returned count is a fixed nonzero value, not a real reference count.
  return 2;
}

ULONG COleObjectFactory::Release() {
  CControlModule::Instance().Lock(false);
  return 1;
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Aggregation is refused, and the out pointer was cleared just before, so a failing caller never
  // reads a stale value.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return creator_(iid, object);
}

HRESULT COleObjectFactory::LockServer(bool lock) {
  CControlModule::Instance().Lock(lock);
  return S_OK;
}

HRESULT CControlModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // Both factories are built on the first call, and each lambda defers to its class's Create.
  static COleObjectFactory control(kControlClsid, [](REFIID i, void** o) { return CVantorCtrl::Create(i, o); });
  static COleObjectFactory page(kPropPageClsid, [](REFIID i, void** o) { return CVantorPropPage::Create(i, o); });
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (COleObjectFactory* factory : {&control, &page}) {
    // The class id is matched first. A known class asked for an interface it lacks therefore gives
    // E_NOINTERFACE from the factory, not CLASS_E_CLASSNOTAVAILABLE.
    if (factory->Clsid() == clsid) return factory->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vantor

extern "C" platform::com::HRESULT DllCanUnloadNow() {
  return vantor::CControlModule::Instance().CanUnload() ? platform::com::S_OK : platform::com::S_FALSE;
}

extern "C" platform::com::HRESULT DllGetClassObject(platform::com::REFCLSID clsid, platform::com::REFIID iid,
                                                    void** object) {
  return vantor::CControlModule::Instance().GetClassObject(clsid, iid, object);
}
