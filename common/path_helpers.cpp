#include "common/path_helpers.h"

#include <sys/stat.h>

#include <string>

#include "platform/win/module_path.h"

namespace common {

// Uses lstat, so a link counts as existing even when its target is missing.
bool IsFileExist(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

bool CreateDirectoryChain(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  std::string chain(path);
  // The trailing '/' lets the loop visit the last component as well: "/a/b" becomes "/a/b/", which
  // gives the prefixes "/a" and then "/a/b".
  if (chain.back() != '/') chain.push_back('/');
  // The search starts at index 1, so the root "/" is never passed to mkdir.
  for (std::size_t slash = chain.find('/', 1); slash != std::string::npos;
       slash = chain.find('/', slash + 1)) {
    const std::string prefix = chain.substr(0, slash);
    // A failed mkdir is not an error yet: the check below tells whether the folder is there.
    if (!IsFileExist(prefix)) ::mkdir(prefix.c_str(), 0700);
  }
  struct stat st {};
  // stat follows links, so a link to a folder passes, while a file in the way, as in "/file/g",
  // fails.
  return ::stat(chain.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetModuleFolder() {
  std::string folder = platform::win::InstalledFolder("").string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace common
