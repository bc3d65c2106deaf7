// CenterFile.cfg as a user, an older copy of the program or a damaged disk may leave it: Center
// reads every value at start, hashes clear passwords and writes them back, and parses the
// stored password hashes (marker, iteration count, salt and key) to hash with their salt.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "center/app_settings.h"
#include "center/password_hash.h"
#include "platform/win/private_profile.h"

namespace {

// In memory where the system offers it (the file is replaced with an fsync at every write);
// removed again when the fuzzer exits.
class PrivateFolder {
 public:
  PrivateFolder() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/fuzz-center-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern + "/";
        return;
      }
    }
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr const char* kFolderKeys[] = {"photo", "record"};

// The media folders are made wherever the file says: a [path] section ahead of the input keeps
// them inside the private folder (the first section of a name counts), written with the input
// in one go rather than by an atomic rewrite of the file per key.
std::string FoldersInside(const std::string& folder) {
  std::string section = "[path]\n";
  for (const char* key : kFolderKeys) section += std::string(key) + "=" + folder + key + "\n";
  return section;
}

bool FoldersStayInside(const std::string& folder, const std::string& file) {
  for (const char* key : kFolderKeys) {
    char read[260];
    platform::win::GetPrivateProfileString("path", key, "", read, sizeof read, file);
    if (folder + key != read) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PrivateFolder private_folder;
  const std::string& folder = private_folder.path();
  if (folder.empty()) return 0;
  const std::string file = folder + center::kSettingsFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << FoldersInside(folder);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!FoldersStayInside(folder, file)) __builtin_trap();

  center::AppSettings settings;
  center::LoadConfig(settings, folder);
  if (settings.split < 1 || settings.split > 8) __builtin_trap();
  if (settings.roll_interval < 5 || settings.roll_interval > 120) __builtin_trap();
  if (settings.user.size() >= center::AppSettings::kAccountField) __builtin_trap();
  if (settings.endpoints.relay_port == 0 || settings.endpoints.lookup_port == 0) __builtin_trap();
  // A clear password never stays: what is kept is a hash (or nothing when hashing failed).
  if (!settings.password.empty() && !center::IsPasswordHash(settings.password)) __builtin_trap();
  center::IsAutoLoginValid(settings);
  return 0;
}
