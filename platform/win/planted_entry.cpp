/*
 * Walks a path from its first part downward with lstat and reports the first existing entry that
 * neither the effective user nor root owns and that is either a symbolic link or lies strictly
 * below one of three user folders. The target and those folders are first made absolute and
 * lexically normal, so Below can compare them part by part. A missing entry ends the walk, because
 * nothing below it exists yet.
 */
#include "platform/win/planted_entry.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/win/module_path.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

bool Trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool Below(const fs::path& path, const fs::path& top) {
  if (top.empty()) return false;
  auto p = path.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (t->empty()) continue;  // a trailing separator of `top`
    if (p == path.end() || *p != *t) return false;
  }
  // Strictly below: with top /home/u/.cfg this gives false for /home/u/.cfg itself but true for
  // /home/u/.cfg/x.
  return p != path.end();
}

fs::path Normal(const fs::path& path) {
  if (path.empty()) return path;  // no such folder (not the current one)
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // When absolute fails, the path is normalised as given.
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

std::string FindPlantedEntry(const fs::path& path) {
  const fs::path target = Normal(path);
  const std::array<fs::path, 3> own = {Normal(ProgramFolderOverride()),
                                       Normal(UserBaseFolder(UserBase::kSettings)),
                                       Normal(UserBaseFolder(UserBase::kData))};
  fs::path way;
  for (const fs::path& part : target) {
    if (part.empty()) continue;
    way /= part;
    struct stat st {};
    if (::lstat(way.c_str(), &st) != 0) break;  // the rest is still to be made
    if (Trusted(st.st_uid)) continue;
    const bool inside = Below(way, own[0]) || Below(way, own[1]) || Below(way, own[2]);
    if (S_ISLNK(st.st_mode)) {
      return way.string() + " is a link made by another user (uid " + std::to_string(st.st_uid) +
             ")";
    }
    if (inside) {
      return way.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
  }
  return {};
}

void ReportPlantedEntry(const fs::path& path, const std::string& why) {
  std::fprintf(stderr, "%s: not writing %s: %s\n", program_invocation_short_name, path.c_str(),
               why.c_str());
}

}  // namespace platform::win
