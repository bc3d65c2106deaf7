#pragma once
// Unpacking the recorder's list archives with 7-Zip. Archives come from the recorder, so they are
// listed first (an archive naming a link, an absolute path or ".." is refused whole), unpacked
// into a private temporary folder, and only the expected regular files are taken from there.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

namespace clientsdk {

inline constexpr int kArchive7z = 6;
inline constexpr int kArchiveTarGz = 7;
inline constexpr std::uintmax_t kMaxListFileBytes = 4u << 20;

// 7zip/7zz or 7zip/7z beside the program, else 7zz or 7z on PATH; empty when there is none.
std::filesystem::path FindSevenZip(const std::filesystem::path& program_folder);

// 7-Zip's technical listing of an archive (`l -slt -ba`): true when it names at least one entry
// and every entry is a plain file or folder with a relative name that stays inside.
bool ListingIsSafe(std::istream& listing);

// Unpacks the archive of a day into `session_folder` (which holds DAY/NN/filelist afterwards
// for the channels the archive held). False when the archive was refused or could not be read.
bool UnpackListArchive(const std::filesystem::path& seven_zip, const std::filesystem::path& archive,
                       int kind, const std::string& day,
                       const std::filesystem::path& session_folder);

}  // namespace clientsdk
