// Self-registration: the type library, the two classes with their ProgIDs, and the control's
// component categories, in the registration store.

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "browsercontrol/control_module.h"
#include "browsercontrol/vantor_ids.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration_store.h"

namespace vantor {
namespace {

// The library's own file, found from one of its functions.
std::string ModulePath() {
  // The library's own shared object is found by asking dladdr which loaded file holds
  // DllRegisterServer. canonical() then resolves links and relative parts. Any failure gives an
  // empty string, which RegisterTypeLib and UpdateClasses turn into their own self-registration
  // errors.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  const auto path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string() : path.string();
}

std::string ClassKey(const GUID& clsid) { return "CLSID\\" + GuidToString(clsid); }

// The library is written under version 1.0, with the module under the "0\\linux" subkey, FLAGS 0,
// and HELPDIR as the module's directory. Each of the two interfaces then points back to the
// library ID and version. The && chains stop at the first failed SetValue, and `ok` carries
// through the loop, so a failure in the library keys skips the interface keys. A failed store
// update is reported as SELFREG_E_TYPELIB.
HRESULT RegisterTypeLib(const std::string& module) {
  if (module.empty()) return SELFREG_E_TYPELIB;
  const HRESULT hr = UpdateRegistrationStore([&](RegistrationStore& s) {
    const std::string lib = "TypeLib\\" + GuidToString(kLibId) + "\\1.0";
    bool ok = s.SetValue(lib, "", kTypeLibName) && s.SetValue(lib + "\\0\\linux", "", module) &&
              s.SetValue(lib + "\\FLAGS", "", "0") &&
              s.SetValue(lib + "\\HELPDIR", "", std::filesystem::path(module).parent_path().string());
    struct Interface {
      const GUID& iid;
      const char* name;
    };
    for (const Interface& i : {Interface{kDispatchIid, "_DVantor"}, Interface{kEventsIid, "_DVantorEvents"}}) {
      const std::string key = "Interface\\" + GuidToString(i.iid);
      ok = ok && s.SetValue(key, "", i.name) && s.SetValue(key + "\\TypeLib", "", GuidToString(kLibId)) &&
           s.SetValue(key + "\\TypeLib", "Version", "1.0");
    }
    return ok ? S_OK : E_FAIL;
  });
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

// DeleteTree results are ignored and the callback returns S_OK, so only a failure of the store
// update itself is reported, as SELFREG_E_TYPELIB.
HRESULT UnregisterTypeLib() {
  const HRESULT hr = UpdateRegistrationStore([](RegistrationStore& s) {
    s.DeleteTree("TypeLib\\" + GuidToString(kLibId));
    s.DeleteTree("Interface\\" + GuidToString(kDispatchIid));
    s.DeleteTree("Interface\\" + GuidToString(kEventsIid));
    return S_OK;
  });
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

// Both registering and unregistering first delete the two class keys and the two ProgID keys.
// Registering again therefore leaves no stale values behind. An empty module is refused only when
// registering; unregistering passes none.
HRESULT UpdateClasses(bool reg, const std::string& module) {
  if (reg && module.empty()) return SELFREG_E_CLASS;
  const HRESULT hr = UpdateRegistrationStore([&](RegistrationStore& s) {
    const std::string control = ClassKey(kControlClsid);
    const std::string page = ClassKey(kPropPageClsid);
    // The class keys go whole, its category marks with them; registering adds the marks again.
    s.DeleteTree(control);
    s.DeleteTree(page);
    s.DeleteTree(kControlProgId);
    s.DeleteTree(kPropPageProgId);
    if (!reg) return S_OK;
    char misc[16];
    // snprintf bounds the decimal text of kMiscStatus to the 16-byte buffer.
    std::snprintf(misc, sizeof misc, "%u", kMiscStatus);
    // The control gets its server, threading model, ProgID, Control marker, toolbox bitmap (", 1"
    // after the module), MiscStatus with aspect 1, type library and version. Its ProgID maps back
    // to the CLSID. The property page gets only its name and server. The chain stops at the first
    // failure.
    const bool ok =
        s.SetValue(control, "", "Vantor Control") && s.SetValue(control + "\\InprocServer32", "", module) &&
        s.SetValue(control + "\\InprocServer32", "ThreadingModel", "Apartment") &&
        s.SetValue(control + "\\ProgID", "", kControlProgId) && s.CreateKey(control + "\\Control") &&
        s.SetValue(control + "\\ToolboxBitmap32", "", module + ", 1") &&
        s.SetValue(control + "\\MiscStatus", "", "0") && s.SetValue(control + "\\MiscStatus\\1", "", misc) &&
        s.SetValue(control + "\\TypeLib", "", GuidToString(kLibId)) && s.SetValue(control + "\\Version", "", "1.0") &&
        s.SetValue(kControlProgId, "", "Vantor Control") &&
        s.SetValue(std::string(kControlProgId) + "\\CLSID", "", GuidToString(kControlClsid)) &&
        s.SetValue(page, "", "Vantor Property Page") && s.SetValue(page + "\\InprocServer32", "", module) &&
        s.SetValue(page + "\\InprocServer32", "ThreadingModel", "Apartment");
    return ok ? S_OK : E_FAIL;
  });
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

// The category manager is created for one callback and released after it whether or not the
// callback failed. A failed creation is returned as it is, without calling `use`.
HRESULT WithCategories(const std::function<HRESULT(ICatRegister&)>& use) {
  ICatRegister* manager = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, IID_ICatRegister,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return hr;
  hr = use(*manager);
  manager->Release();
  return hr;
}

// At most 127 UTF-16 units of the description are copied. `info` is zero-filled, so any units
// after the copied ones stay zero.
HRESULT CreateComponentCategory(const CATID& catid, std::u16string_view description) {
  return WithCategories([&](ICatRegister& manager) {
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = kLcidEnglish;
    const std::size_t n = std::min<std::size_t>(description.size(), 127);
    std::copy_n(description.begin(), n, info.szDescription);
    return manager.RegisterCategories(1, &info);
  });
}

// Only the control's class is marked or unmarked; the property page never is.
HRESULT MarkControl(const CATID& catid, bool set) {
  return WithCategories([&](ICatRegister& manager) {
    return set ? manager.RegisterClassImplCategories(kControlClsid, 1, &catid)
               : manager.UnRegisterClassImplCategories(kControlClsid, 1, &catid);
  });
}

}  // namespace
}  // namespace vantor

// The type library comes first, then the classes. Each category is created before the control is
// marked with it. The first failure returns and leaves the earlier steps in place; an empty module
// path fails at the first step.
extern "C" platform::com::HRESULT DllRegisterServer() {
  using namespace vantor;
  const std::string module = ModulePath();
  HRESULT hr = RegisterTypeLib(module);
  if (FAILED(hr)) return hr;
  hr = UpdateClasses(true, module);
  if (FAILED(hr)) return hr;
  hr = CreateComponentCategory(kCatidSafeForInitializing, u"Controls safely initializable from persistent data!");
  if (FAILED(hr)) return hr;
  hr = MarkControl(kCatidSafeForInitializing, true);
  if (FAILED(hr)) return hr;
  hr = CreateComponentCategory(kCatidSafeForScripting, u"Controls safely scriptable!");
  if (FAILED(hr)) return hr;
  hr = MarkControl(kCatidSafeForScripting, true);
  if (FAILED(hr)) return hr;
  return S_OK;
}

// Only the control's marks are removed; the categories themselves stay registered. The first
// failure stops the remaining steps.
extern "C" platform::com::HRESULT DllUnregisterServer() {
  using namespace vantor;
  HRESULT hr = UnregisterTypeLib();
  if (FAILED(hr)) return hr;
  hr = UpdateClasses(false, {});
  if (FAILED(hr)) return hr;
  hr = MarkControl(kCatidSafeForInitializing, false);
  if (FAILED(hr)) return hr;
  return MarkControl(kCatidSafeForScripting, false);
}
