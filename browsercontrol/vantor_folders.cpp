/*
 * Places the control's own folder, vantor, under the platform's user settings and data bases.
 * PrepareFolders prepares both folders and then the default registration store, returning the
 * first error message it meets.
 */
#include "browsercontrol/vantor_folders.h"

#include "platform/com/registration_store.h"
#include "platform/win/module_path.h"

namespace vantor {
namespace {

using platform::win::UserBase;

constexpr const char* kOwnFolder = "vantor";

std::filesystem::path Below(UserBase base) {
  const std::filesystem::path top = platform::win::UserBaseFolder(base);
  // An empty base gives an empty path rather than a relative vantor folder.
  return top.empty() ? top : top / kOwnFolder;
}

}  // namespace

std::filesystem::path SettingsFolder() { return Below(UserBase::kSettings); }

std::filesystem::path DriveFolder() { return Below(UserBase::kData); }

std::string PrepareFolders() {
  for (const UserBase base : {UserBase::kSettings, UserBase::kData}) {
    if (std::string error = platform::win::PrepareUserFolder(base, kOwnFolder).error; !error.empty()) {
      return error;
    }
  }
  return platform::com::RegistrationStore::PrepareDefaultStore();
}

}  // namespace vantor
