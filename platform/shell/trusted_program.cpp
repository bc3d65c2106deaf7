/*
 * Accepts a program only when its resolved file and every folder up to the root can be changed by
 * no one but root or the effective user. FindTrustedProgram applies that test to each name, first
 * in an explicit folder and then in PATH's absolute folders, and returns the first match.
 */
#include "platform/shell/trusted_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

bool OwnedByRootOrUser(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

fs::path TrustedProgram(const fs::path& program) {
  std::error_code error;
  // canonical resolves every link, so the checks below see the real file and its real folders; a
  // missing file sets error and yields an empty path.
  const fs::path real = fs::canonical(program, error);
  if (error) return {};
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByRootOrUser(st) ||
      OthersMayWrite(st) || ::access(real.c_str(), X_OK) != 0) {
    return {};
  }
  // Each folder could have the file swapped for another; a sticky one only by the file's owner.
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !OwnedByRootOrUser(st) ||
        (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0)) {
      return {};
    }
    // The root_path of / is / itself, so the walk ends only after the root folder has been checked
    // too.
    if (folder == folder.root_path()) break;
  }
  return real;
}

fs::path FindTrustedProgram(std::initializer_list<const char*> names, const fs::path& folder) {
  std::vector<fs::path> folders;
  if (!folder.empty()) folders.push_back(folder);
  const char* path = std::getenv("PATH");
  std::stringstream entries(path != nullptr ? path : "");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    // Example: a PATH of "/bin::." adds only /bin, because the empty entry and "." are both
    // skipped.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
  }
  for (const fs::path& f : folders) {
    for (const char* name : names) {
      if (fs::path found = TrustedProgram(f / name); !found.empty()) return found;
    }
  }
  return {};
}

}  // namespace platform::shell
