#pragma once
// Finding and making objects by class id. The standard component categories manager lives here;
// any other class is found in the registration store (CLSID\{...}\InprocServer32 names its
// library by absolute path), its library loaded and asked through DllGetClassObject.

#include <filesystem>

#include "platform/com/interfaces.h"
#include "platform/com/registration_store.h"

namespace platform::com {

// REGDB_E_CLASSNOTREG when the class is not registered; CO_E_DLLNOTFOUND when its library is
// missing or not named by an absolute path; CO_E_ERRORINDLL when the library cannot be loaded
// or lacks the entry point. A loaded library stays loaded for the process's life.
HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** object,
                         const std::filesystem::path& store = RegistrationStore::DefaultPath());
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object,
                         const std::filesystem::path& store = RegistrationStore::DefaultPath());

// The registered library of a class, or empty.
std::filesystem::path RegisteredLibrary(REFCLSID clsid,
                                        const std::filesystem::path& store = RegistrationStore::DefaultPath());
// A loaded library's entry point; null when it has none. Loads the library when needed.
void* LibraryEntryPoint(const std::filesystem::path& library, const char* name);

}  // namespace platform::com
