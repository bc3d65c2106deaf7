#pragma once
// What the record settings page shows and writes: a row per mapped drive with its space and the
// space to keep free on it, and the settings a save changes. Kept apart from the page so the
// texts and the save plan are plain values.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

class CConfigFile;

inline constexpr char kFirstDriveLetter = 'c';
inline constexpr char kLastDriveLetter = 'y';

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // what the user may still write
};
// The space of the file system holding a folder; null when it cannot be read.
using DiskProbe = std::function<std::optional<DiskSpace>(const std::string& folder)>;
std::optional<DiskSpace> ProbeFolder(const std::string& folder);

// Drive letter to folder of this system, as [drives] of dvrcfg.ini says, 'c' defaulting.
using DriveMap = std::map<char, std::string>;
DriveMap ReadDriveMap(const CConfigFile& config);
// A folder a drive letter may stand for: an absolute, existing directory without "." or ".."
// parts, and nothing the settings file cannot hold in a value.
bool IsUsableDriveFolder(const std::string& folder);

// "%d.%02dG" of whole gigabytes (2^30 bytes) and hundredths.
std::string FormatGigabytes(std::uint64_t bytes);
// From 1 GB as FormatGigabytes, below it "%dM".
std::string FormatFreeSpace(std::uint64_t bytes);
// "%dM" below 1024 MB, else "%d.%02dG".
std::string FormatReserveMb(std::uint64_t mb);

struct DiskRow {
  char letter = 0;
  std::string root;  // "c:\"
  std::string total;
  std::string free;
  std::string reserve;
  bool reserve_not_below_free = false;  // the free-space cell is shown red
  bool chosen = false;
};
// One row per mapped drive c to y whose space can be read, in letter order.
std::vector<DiskRow> BuildDiskRows(const DriveMap& map, const DiskProbe& probe, const std::string& reservespace,
                                   const std::string& recorddrive, int default_mb);

// What a save of the rows as the user left them changes; each value is set only when it differs
// from the stored one. `error` is the id of the message that refuses the save (111: no drive).
struct RecordSavePlan {
  unsigned error = 0;
  std::optional<std::string> reservespace;
  std::optional<std::string> recorddrive;
  std::optional<std::string> save_folder;  // the record folder had to move to a chosen drive
};
struct DiskChoice {
  std::string root;
  std::string reserve;
  bool chosen = false;
};
RecordSavePlan PlanRecordSave(const std::vector<DiskChoice>& rows, const std::string& reservespace,
                              const std::string& recorddrive, const std::string& save_folder);

}  // namespace vantor
