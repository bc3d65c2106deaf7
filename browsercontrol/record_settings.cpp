/*
 * Turns mapped drives, their measured space and the stored reservespace and recorddrive texts into
 * rows for the record settings page, and turns the rows as the user left them into what a save
 * must write. Reservespace holds entries such as "c:\1.5G;" and recorddrive entries such as
 * "c:\;", both parsed by position. Space comes from statvfs through ProbeFolder, or from any probe
 * handed to BuildDiskRows. A save rebuilds both texts from the rows and compares them with the
 * stored ones.
 */
#include "browsercontrol/record_settings.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>

#include "browsercontrol/config_file.h"
#include "browsercontrol/record_storage.h"

namespace vantor {
namespace {

constexpr std::uint64_t kGb = std::uint64_t{1} << 30;
constexpr std::uint64_t kMb = std::uint64_t{1} << 20;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Root(char letter) { return std::string(1, letter) + ":\\"; }

// The stored text of a drive's reservespace entry ("c:\1.5G;" gives "1.5G"); null when none.
std::optional<std::string> ReserveEntry(const std::string& reservespace, char letter) {
  std::size_t at = 0;
  while (at < reservespace.size()) {
    std::size_t end = reservespace.find(';', at);
    if (end == std::string::npos) end = reservespace.size();
    const std::string entry = reservespace.substr(at, end - at);
    at = end + 1;
    // Only the entry's letter is lowered, so letter must already be lower case; the first matching
    // entry wins, and entries of three characters or fewer, having no size, are skipped.
    if (entry.size() >= 4 && Lower(entry[0]) == letter && entry[1] == ':' && entry[2] == '\\') {
      return entry.substr(3);
    }
  }
  return std::nullopt;
}

// Whether a list such as "c:\;d:\;" names the drive.
bool ListsDrive(const std::string& list, char letter) {
  std::size_t at = 0;
  // Only the start and each position after a ';' are tested, so a letter inside a folder name is
  // never taken for a drive.
  while (at + 2 < list.size()) {
    if (Lower(list[at]) == letter && list[at + 1] == ':' && list[at + 2] == '\\') return true;
    const std::size_t next = list.find(';', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return false;
}

}  // namespace

std::optional<DiskSpace> ProbeFolder(const std::string& folder) {
  struct statvfs fs {};
  if (folder.empty() || ::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // Free space uses f_bavail, the blocks open to unprivileged users.
  return DiskSpace{static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize,
                   static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize};
}

DriveMap ReadDriveMap(const CConfigFile& config) {
  const CRecordDrives drives(&config);
  DriveMap map;
  for (char letter = kFirstDriveLetter; letter <= kLastDriveLetter; ++letter) {
    std::string folder = drives.FolderOf(letter);
    if (!folder.empty()) map[letter] = std::move(folder);
  }
  return map;
}

bool IsUsableDriveFolder(const std::string& folder) {
  // A ';' is refused because it separates entries in the record lists; control characters and DEL
  // cannot be held in a value.
  if (folder.empty() || folder.front() != '/' || folder.size() > 1024) return false;
  for (char c : folder) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ';') return false;
  }
  std::size_t at = 1;
  // Empty parts from doubled or trailing slashes pass; only "." and ".." are refused. The final
  // stat follows links, so a link to a directory is accepted.
  while (at <= folder.size()) {
    const std::size_t end = std::min(folder.find('/', at), folder.size());
    const std::string part = folder.substr(at, end - at);
    if (part == "." || part == "..") return false;
    at = end + 1;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FormatGigabytes(std::uint64_t bytes) {
  char text[48];
  // Hundredths are truncated: 3 GiB plus 256 MiB gives "3.25G".
  std::snprintf(text, sizeof text, "%llu.%02lluG", static_cast<unsigned long long>(bytes / kGb),
                static_cast<unsigned long long>(bytes % kGb * 100 / kGb));
  return text;
}

std::string FormatFreeSpace(std::uint64_t bytes) {
  // Below 1 GiB whole MiB are shown, truncated: 700.9 MiB gives "700M".
  if (bytes >= kGb) return FormatGigabytes(bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%lluM", static_cast<unsigned long long>(bytes / kMb));
  return text;
}

std::string FormatReserveMb(std::uint64_t mb) {
  char text[48];
  // 500 gives "500M"; 1536 gives "1.50G".
  if (mb < 1024) {
    std::snprintf(text, sizeof text, "%lluM", static_cast<unsigned long long>(mb));
  } else {
    std::snprintf(text, sizeof text, "%llu.%02lluG", static_cast<unsigned long long>(mb / 1024),
                  static_cast<unsigned long long>(mb % 1024 * 100 / 1024));
  }
  return text;
}

std::vector<DiskRow> BuildDiskRows(const DriveMap& map, const DiskProbe& probe, const std::string& reservespace,
                                   const std::string& recorddrive, int default_mb) {
  std::vector<DiskRow> rows;
  for (const auto& [letter, folder] : map) {
    if (letter < kFirstDriveLetter || letter > kLastDriveLetter) continue;
    const auto space = probe(folder);
    if (!space) continue;
    DiskRow row;
    row.letter = letter;
    row.root = Root(letter);
    row.total = FormatGigabytes(space->total_bytes);
    row.free = FormatFreeSpace(space->free_bytes);
    // A non-positive default means no reserve ("0M"); a stored text is shown as it stands, and one
    // that does not parse counts as 0 MB.
    std::uint64_t reserve_mb = default_mb > 0 ? static_cast<std::uint64_t>(default_mb) : 0;
    if (auto stored = ReserveEntry(reservespace, letter)) {
      row.reserve = *stored;
      reserve_mb = CConfigFile::ParseSizeMb(*stored).value_or(0);
    } else {
      row.reserve = FormatReserveMb(reserve_mb);
    }
    // Free MiB is truncated, so a 500 MB reserve against 500.7 MiB free marks the row.
    row.reserve_not_below_free = reserve_mb >= space->free_bytes / kMb;
    row.chosen = ListsDrive(recorddrive, letter);
    rows.push_back(std::move(row));
  }
  return rows;
}

RecordSavePlan PlanRecordSave(const std::vector<DiskChoice>& rows, const std::string& reservespace,
                              const std::string& recorddrive, const std::string& save_folder) {
  RecordSavePlan plan;
  std::string reserves;
  std::string chosen;
  for (const DiskChoice& row : rows) {
    // Every row is written in row order, chosen or not, so a change of order or of any size makes
    // the text differ.
    reserves += row.root + row.reserve + ";";
    if (row.chosen) chosen += row.root + ";";
  }
  // With no drive chosen, error 111 is set and nothing else is planned.
  if (chosen.empty()) {
    plan.error = 111;
    return plan;
  }
  if (reserves != reservespace) plan.reservespace = reserves;
  if (chosen != recorddrive) {
    plan.recorddrive = chosen;
    // The folder moves to the first chosen root plus kRecordRootName: "d:\;e:\;" puts it on d.
    if (save_folder.empty() || !ListsDrive(chosen, Lower(save_folder[0]))) {
      plan.save_folder = chosen.substr(0, chosen.find(';')) + kRecordRootName;
    }
  }
  return plan;
}

}  // namespace vantor
