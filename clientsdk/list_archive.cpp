#include "clientsdk/list_archive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/shell/process.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kToolLimit = 60s;

bool IsRunnable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

fs::path OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && IsRunnable(fs::path(folder) / name)) return fs::path(folder) / name;
  }
  return {};
}

bool Run(const fs::path& tool, std::vector<std::string> arguments, const fs::path& output = {}) {
  platform::shell::ProgramStart start;
  start.program = tool;
  start.arguments = std::move(arguments);
  start.output_file = output;
  return platform::shell::RunProgram(start, kToolLimit) == 0;
}

std::string Value(const std::string& line, const std::string& key) {
  return line.rfind(key, 0) == 0 ? line.substr(key.size()) : std::string();
}

bool HasParentStep(const std::string& path) {
  std::stringstream steps(path);
  std::string step;
  while (std::getline(steps, step, '/')) {
    if (step == "..") return true;
  }
  return false;
}

bool ArchiveIsSafe(const fs::path& tool, const fs::path& archive, const fs::path& scratch) {
  const fs::path listing = scratch / "listing.txt";
  if (!Run(tool, {"l", "-slt", "-ba", archive.string()}, listing)) return false;
  std::ifstream in(listing);
  return ListingIsSafe(in);
}

// Moves DAY/NN/filelist of the unpacked tree into the session folder: regular files only, never
// through a link, within the size cap.
void TakeListFiles(const fs::path& unpacked, const std::string& day, const fs::path& session) {
  for (int nn = 1; nn <= 64; ++nn) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d", nn);
    const fs::path folder = unpacked / day / name;
    const fs::path file = folder / "filelist";
    struct stat st {};
    struct stat folder_st {};
    struct stat day_st {};
    if (::lstat((unpacked / day).c_str(), &day_st) != 0 || !S_ISDIR(day_st.st_mode)) return;
    if (::lstat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) continue;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxListFileBytes) continue;
    std::error_code error;
    const fs::path target = session / day / name;
    fs::create_directories(target, error);
    fs::rename(file, target / "filelist", error);
  }
}

}  // namespace

bool ListingIsSafe(std::istream& in) {
  std::string line;
  int entries = 0;
  while (std::getline(in, line)) {
    if (const auto path = Value(line, "Path = "); !path.empty()) {
      ++entries;
      if (path.front() == '/' || path.find('\\') != std::string::npos || HasParentStep(path)) {
        return false;
      }
    }
    if (!Value(line, "Symbolic Link = ").empty() || !Value(line, "Hard Link = ").empty()) {
      return false;
    }
    std::string mode = Value(line, "Mode = ");
    if (const auto attributes = Value(line, "Attributes = "); !attributes.empty()) {
      const auto space = attributes.find(' ');
      if (space != std::string::npos) mode = attributes.substr(space + 1);
    }
    if (!mode.empty() && mode.front() != '-' && mode.front() != 'd') return false;
  }
  return entries > 0;
}

fs::path FindSevenZip(const fs::path& program_folder) {
  for (const char* name : {"7zz", "7z"}) {
    if (IsRunnable(program_folder / "7zip" / name)) return program_folder / "7zip" / name;
  }
  for (const char* name : {"7zz", "7z"}) {
    if (auto found = OnPath(name); !found.empty()) return found;
  }
  return {};
}

bool UnpackListArchive(const fs::path& seven_zip, const fs::path& archive, int kind,
                       const std::string& day, const fs::path& session_folder) {
  if (seven_zip.empty()) return false;
  std::string pattern = (session_folder / ".unpack-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const fs::path scratch = pattern;
  const fs::path unpacked = scratch / "tree";
  bool ok = true;
  fs::path inner = archive;
  if (kind == kArchiveTarGz) {
    // The .gz holds the day's .tar.
    const fs::path gz_out = scratch / "gz";
    ok = Run(seven_zip, {"x", archive.string(), "-aoa", "-o" + gz_out.string()});
    inner.clear();
    std::error_code error;
    if (ok) {
      for (const auto& e : fs::directory_iterator(gz_out, error)) {
        if (e.is_regular_file() && !e.is_symlink()) inner = e.path();
      }
    }
    ok = ok && !inner.empty();
  }
  ok = ok && ArchiveIsSafe(seven_zip, inner, scratch) &&
       Run(seven_zip, {"x", inner.string(), "-aoa", "-o" + unpacked.string()});
  if (ok) TakeListFiles(unpacked, day, session_folder);
  std::error_code error;
  fs::remove_all(scratch, error);
  return ok;
}

}  // namespace clientsdk
