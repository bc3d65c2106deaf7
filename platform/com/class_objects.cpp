/*
 * Turns class ids into objects. CoCreateInstance makes the categories manager itself; any other
 * class goes through CoGetClassObject. That function reads the registration store, requires an
 * absolute InprocServer32 path to a regular file, loads the library and calls its
 * DllGetClassObject for a class factory. The manager changes the store through
 * UpdateRegistrationStore, once per call, and counts its references atomically.
 */
#include "platform/com/class_objects.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace platform::com {
namespace {

// Reads up to the first NUL or `limit` units, whichever comes first, so a description that is not
// terminated is still bounded.
std::string Narrow(const OLECHAR* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return Utf16ToUtf8(std::u16string_view(text, n));
}

// The standard component categories manager over the registration store: categories under
// "Component Categories\{CATID}" with the description named by its locale in hex, and the
// marks under "CLSID\{...}\Implemented Categories\{CATID}".
class CategoriesManager final : public ICatRegister {
 public:
  explicit CategoriesManager(std::filesystem::path store) : store_(std::move(store)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both interfaces answer with the same pointer. On success the pointer is AddRef'd for the
    // caller; on failure the out value is nulled.
    if (iid == IID_IUnknown || iid == IID_ICatRegister) {
      *object = static_cast<ICatRegister*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is read before the delete, so nothing touches the object afterwards.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT RegisterCategories(std::uint32_t count, const CATEGORYINFO* infos) override {
    // A null array is allowed only when count is 0.
    if (count > 0 && infos == nullptr) return E_POINTER;
    return UpdateRegistrationStore(
        [&](RegistrationStore& store) {
          for (std::uint32_t i = 0; i < count; ++i) {
            char locale[16];
            // The locale is written in lowercase hex without padding: lcid 0x409 becomes the value
            // name "409".
            std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(infos[i].lcid));
            const std::string key = "Component Categories\\" + GuidToString(infos[i].catid);
            if (!store.SetValue(key, locale, Narrow(infos[i].szDescription, 127))) return E_INVALIDARG;
          }
          return S_OK;
        },
        store_);
  }

  HRESULT RegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                      const CATID* catids) override {
    return Mark(clsid, count, catids, true);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                        const CATID* catids) override {
    return Mark(clsid, count, catids, false);
  }

 private:
  HRESULT Mark(REFCLSID clsid, std::uint32_t count, const CATID* catids, bool set) {
    if (count > 0 && catids == nullptr) return E_POINTER;
    const CLSID id = clsid;
    return UpdateRegistrationStore(
        [&](RegistrationStore& store) {
          const std::string root = "CLSID\\" + GuidToString(id) + "\\Implemented Categories";
          for (std::uint32_t i = 0; i < count; ++i) {
            const std::string key = root + "\\" + GuidToString(catids[i]);
            if (set) {
              if (!store.CreateKey(key)) return E_INVALIDARG;
            } else {
              // Unmarking removes the category key and anything under it.
              store.DeleteTree(key);
            }
          }
          // Once the last mark is gone, the empty Implemented Categories key goes too.
          if (!set && store.KeyExists(root) && store.SubKeys(root).empty()) store.DeleteTree(root);
          return S_OK;
        },
        store_);
  }

  std::filesystem::path store_;
  // Starts at 0; the creator's AddRef makes it 1.
  std::atomic<ULONG> refs_{0};
};

}  // namespace

std::filesystem::path RegisteredLibrary(REFCLSID clsid, const std::filesystem::path& store) {
  const auto loaded = RegistrationStore::Load(store);
  // An unreadable store gives the same empty path as an unregistered class.
  if (!loaded) return {};
  const auto path = loaded->GetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
  return path ? std::filesystem::path(*path) : std::filesystem::path();
}

void* LibraryEntryPoint(const std::filesystem::path& library, const char* name) {
  // RTLD_NOW: a library with a missing symbol fails here, not in the middle of a call.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The dlerror text goes to stderr; the caller sees only null.
    std::fprintf(stderr, "com: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return nullptr;
  }
  // The handle is never closed, so each call keeps the library loaded.
  return ::dlsym(handle, name);
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** object,
                         const std::filesystem::path& store) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const auto loaded = RegistrationStore::Load(store);
  // An unreadable store is told apart from a class that is not there.
  if (!loaded) return REGDB_E_READREGDB;
  const std::string key = "CLSID\\" + GuidToString(clsid);
  if (!loaded->KeyExists(key)) return REGDB_E_CLASSNOTREG;
  const auto library = loaded->GetValue(key + "\\InprocServer32");
  if (!library) return REGDB_E_CLASSNOTREG;
  const std::filesystem::path path(*library);
  std::error_code error;
  // Only an absolute path: a bare name would be searched for, and found where nobody meant.
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) return CO_E_DLLNOTFOUND;
  auto entry = reinterpret_cast<DllGetClassObjectFn>(LibraryEntryPoint(path, "DllGetClassObject"));
  if (entry == nullptr) return CO_E_ERRORINDLL;
  return entry(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object,
                         const std::filesystem::path& store) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // This class is served in process and never looked up in the store.
  if (clsid == CLSID_StdComponentCategoriesMgr) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* manager = new CategoriesManager(store);
    // The extra reference keeps the object alive during QueryInterface. If it fails, Release drops
    // the count from 1 to 0 and deletes it; on success the count goes from 2 to 1, held by the
    // caller.
    manager->AddRef();
    const HRESULT hr = manager->QueryInterface(iid, object);
    manager->Release();
    return hr;
  }
  IClassFactory* factory = nullptr;
  // Goes through the class factory, which is released once it has made the instance.
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory), store);
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return hr;
}

}  // namespace platform::com
