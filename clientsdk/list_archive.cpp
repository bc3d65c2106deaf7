/*
 * Checks and unpacks a day's archive of channel list files, either a .7z or a .tar.gz, and moves
 * each NN/filelist into the session's day folder. UnpackListArchive makes a private scratch folder
 * under the session folder. For a .tar.gz it first inflates the .gz into a .tar within
 * kMaxTarBytes. It then has 7-Zip list the archive, and CheckListing refuses links, special files,
 * names outside the layout, unknown sizes and oversize lists before anything is extracted. After
 * extraction, TakeListFiles moves the lists out, and the scratch folder is removed on every
 * outcome.
 */
#include "clientsdk/list_archive.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <vector>

#include "clientsdk/gzip_file.h"
#include "clientsdk/record_file_list.h"
#include "platform/shell/process.h"
#include "platform/shell/trusted_program.h"
#include "platform/win/module_path.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kToolLimit = 60s;

// True only when RunProgram returns 0; the tool's output goes to `output` when one is given.
bool Run(const fs::path& tool, std::vector<std::string> arguments, const fs::path& output = {}) {
  platform::shell::ProgramStart start;
  start.program = tool;
  start.arguments = std::move(arguments);
  start.output_file = output;
  return platform::shell::RunProgram(start, kToolLimit) == 0;
}

// rfind at position 0 matches only a prefix, so "Size = 120" with key "Size = " gives "120". A key
// followed by nothing looks the same as no key at all.
std::string Value(const std::string& line, const std::string& key) {
  return line.rfind(key, 0) == 0 ? line.substr(key.size()) : std::string();
}

// One entry of a technical listing.
struct Entry {
  std::string path;
  std::string mode;  // "drwx..." or "-rw-..." (from Mode or Attributes); empty without one
  bool folder = false;
  bool link = false;
  std::uintmax_t size = 0;
  bool size_known = false;
};

// Each "Path = " line begins a new entry and the key lines after it fill that entry. Lines before
// the first path are skipped.
std::vector<Entry> ReadListing(std::istream& in) {
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    // A bare "Path = " still opens an entry, so its properties are not credited to the entry
    // before it.
    if (const auto path = Value(line, "Path = "); !path.empty() || line == "Path = ") {
      entries.emplace_back();
      entries.back().path = path;
      continue;
    }
    if (entries.empty()) continue;
    Entry& e = entries.back();
    if (!Value(line, "Symbolic Link = ").empty() || !Value(line, "Hard Link = ").empty()) {
      e.link = true;
    }
    if (Value(line, "Folder = ") == "+") e.folder = true;
    if (const auto mode = Value(line, "Mode = "); !mode.empty()) e.mode = mode;
    // An archive made on Windows has only the attribute letters ("D" for a folder).
    if (const auto attributes = Value(line, "Attributes = "); !attributes.empty()) {
      const auto space = attributes.find(' ');
      if (attributes.substr(0, space).find('D') != std::string::npos) e.folder = true;
      if (space != std::string::npos) e.mode = attributes.substr(space + 1);
    }
    if (!e.mode.empty() && e.mode.front() == 'd') e.folder = true;
    if (const auto size = Value(line, "Size = "); !size.empty()) {
      char* end = nullptr;
      // The size counts as known only when every character parsed and it has no leading '-', which
      // strtoumax would accept and negate. "12x" and "-5" stay unknown.
      e.size = std::strtoumax(size.c_str(), &end, 10);
      e.size_known = end != nullptr && *end == '\0' && size.front() != '-';
    }
  }
  return entries;
}

// Exactly two digits from 01 to kChannels: "00", "1" and "1a" are refused.
bool IsChannelFolder(const std::string& name) {
  if (name.size() != 2 || !std::isdigit(static_cast<unsigned char>(name[0])) ||
      !std::isdigit(static_cast<unsigned char>(name[1]))) {
    return false;
  }
  const int nn = (name[0] - '0') * 10 + (name[1] - '0');
  return nn >= 1 && nn <= kChannels;
}

enum class Kind { kFolder, kListFile, kOther };

// What an entry's name is in the layout: relative to the top of a .7z, or of the .tar.
Kind KindOfName(std::string name, int kind, const std::string& day) {
  // In a .tar.gz the day folder sits on top, so "./day/03/filelist" becomes "03/filelist", while
  // the day folder itself counts as a folder and anything outside it is kOther.
  if (name.rfind("./", 0) == 0) name.erase(0, 2);
  if (kind == kArchiveTarGz) {
    if (name == day) return Kind::kFolder;
    if (name.rfind(day + "/", 0) != 0) return Kind::kOther;
    name.erase(0, day.size() + 1);
  }
  if (IsChannelFolder(name)) return Kind::kFolder;
  // Eleven characters is "NN/filelist".
  if (name.size() == 11 && IsChannelFolder(name.substr(0, 2)) && name.substr(2) == "/filelist") {
    return Kind::kListFile;
  }
  return Kind::kOther;
}

ListRefusal CheckArchive(const fs::path& tool, const fs::path& archive, const fs::path& scratch,
                         int kind, const std::string& day) {
  const fs::path listing = scratch / "listing.txt";
  // A listing that 7-Zip cannot produce makes the archive unreadable.
  if (!Run(tool, {"l", "-slt", "-ba", archive.string()}, listing)) return ListRefusal::kUnreadable;
  std::ifstream in(listing);
  return CheckListing(in, kind, day);
}

// The .gz of a .tar.gz holds the day's .tar. It is counted before anything is written: a .gz
// whose .tar would pass the cap leaves no byte on the disk.
GzOutcome InflateTar(const fs::path& archive, const fs::path& tar) {
  if (const GzOutcome counted = InflateGz(archive, kMaxTarBytes, nullptr);
      counted != GzOutcome::kDone) {
    return counted;
  }
  // "x" creates the file exclusively, so the open fails if anything already has that name.
  std::FILE* out = std::fopen(tar.c_str(), "wbx");
  if (out == nullptr) return GzOutcome::kBroken;
  GzOutcome written = InflateGz(archive, kMaxTarBytes, out);
  // A failed close after a good inflate counts as broken, since buffered bytes may never have
  // reached the disk.
  if (std::fclose(out) != 0 && written == GzOutcome::kDone) written = GzOutcome::kBroken;
  return written;
}

ListRefusal RefusalOf(GzOutcome gz) {
  switch (gz) {
    case GzOutcome::kDone:
      return ListRefusal::kNone;
    case GzOutcome::kTooLarge:
      return ListRefusal::kInflatesTooFar;
    case GzOutcome::kBroken:
      break;
  }
  return ListRefusal::kUnreadable;
}

// Moves NN/filelist from `channels` (the unpacked folder holding the NN folders) into the
// session's day folder: regular files only, never through a link, within the size cap.
void TakeListFiles(const fs::path& channels, const std::string& day, const fs::path& session) {
  struct stat top {};
  // lstat does not follow links, so a link standing in for the channels folder is skipped.
  if (::lstat(channels.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return;
  for (int nn = 1; nn <= kChannels; ++nn) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d", nn);
    const fs::path folder = channels / name;
    const fs::path file = folder / "filelist";
    struct stat st {};
    struct stat folder_st {};
    // A link in place of the channel folder or the list file fails these checks, and that channel
    // is skipped.
    if (::lstat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) continue;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxListFileBytes) continue;
    // Private whatever mode the archive gave it (the scratch folder is the user's alone).
    if (::chmod(file.c_str(), 0600) != 0) continue;
    // Any non-empty result from MakeOwnFolders skips this channel.
    if (!platform::win::MakeOwnFolders(session, fs::path(day) / name).empty()) continue;
    std::error_code error;
    // The rename error is ignored; a file left behind goes with the scratch folder.
    fs::rename(file, session / day / name / "filelist", error);
  }
}

}  // namespace

ListRefusal CheckListing(std::istream& in, int kind, const std::string& day) {
  const auto entries = ReadListing(in);
  // An empty listing, which includes 7-Zip's output being unreadable, is refused as unreadable.
  if (entries.empty()) return ListRefusal::kUnreadable;
  std::uintmax_t total = 0;
  bool too_large = false;
  for (const Entry& e : entries) {
    // Only plain folders and files: no link, device or pipe.
    if (e.link || (!e.mode.empty() && e.mode.front() != 'd' && e.mode.front() != '-')) {
      return ListRefusal::kBadEntry;
    }
    const Kind named = KindOfName(e.path, kind, day);
    if (named == Kind::kFolder && e.folder) continue;
    if (named != Kind::kListFile || e.folder || !e.size_known) return ListRefusal::kBadEntry;
    total += e.size;
    // The scan goes on past an oversize list, so a later bad entry still returns kBadEntry. Lists
    // each within kMaxListFileBytes but together over kMaxListsBytes give kTooLarge.
    too_large = too_large || e.size > kMaxListFileBytes || total > kMaxListsBytes;
  }
  return too_large ? ListRefusal::kTooLarge : ListRefusal::kNone;
}

fs::path FindSevenZip() {
  const fs::path install = platform::win::InstallFolder();
  // The install's 7zip folder is offered only when the install folder is known.
  return platform::shell::FindTrustedProgram({"7zz", "7z"},
                                             install.empty() ? install : install / "7zip");
}

ListRefusal UnpackListArchive(const fs::path& seven_zip, const fs::path& archive, int kind,
                              const std::string& day, const fs::path& session_folder) {
  if (seven_zip.empty()) return ListRefusal::kUnreadable;
  std::string pattern = (session_folder / ".unpack-XXXXXX").string();
  // mkdtemp replaces the X's and creates the folder, readable by its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) return ListRefusal::kUnreadable;
  const fs::path scratch = pattern;
  const fs::path unpacked = scratch / "tree";
  ListRefusal refusal = ListRefusal::kNone;
  fs::path inner = archive;
  // For a .tar.gz the inflated .tar is what gets listed and extracted; a .7z is used as it stands.
  if (kind == kArchiveTarGz) {
    inner = scratch / (day + ".tar");
    refusal = RefusalOf(InflateTar(archive, inner));
  }
  if (refusal == ListRefusal::kNone) refusal = CheckArchive(seven_zip, inner, scratch, kind, day);
  if (refusal == ListRefusal::kNone &&
      !Run(seven_zip, {"x", inner.string(), "-aoa", "-o" + unpacked.string()})) {
    refusal = ListRefusal::kUnreadable;
  }
  if (refusal == ListRefusal::kNone) {
    // The .tar holds the day folder on top, so the NN folders sit one level lower.
    TakeListFiles(kind == kArchiveTarGz ? unpacked / day : unpacked, day, session_folder);
  } else if (refusal == ListRefusal::kInflatesTooFar) {
    std::fprintf(stderr, "list archive of %s refused: its .tar would pass %ju bytes; earlier "
                 "lists kept\n", day.c_str(), kMaxTarBytes);
  } else {
    std::fprintf(stderr, "list archive of %s refused or unreadable; earlier lists kept\n",
                 day.c_str());
  }
  std::error_code error;
  // Runs on every outcome, so nothing unpacked or left unmoved outlives the call.
  fs::remove_all(scratch, error);
  return refusal;
}

}  // namespace clientsdk
