#pragma once
// Unpacking the recorder's list archives with 7-Zip. A .7z holds the day's NN folders with their
// filelist at its top (it unpacks into the day folder); a .tar.gz holds the day's .tar, which
// holds DAY/NN/filelist (it unpacks into the session folder; its .gz is inflated in-process,
// within kMaxTarBytes). Archives come from the recorder, so they are listed first and refused
// whole when they name anything but those folders and list files (a link, an absolute path,
// "..", another file) or when their list files are larger than a list may be; then they are
// unpacked into a private temporary folder, and only the expected regular files are taken
// from there.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

namespace clientsdk {

// Why a day's list from the recorder was refused (the folder's earlier list then stands), or
// why it was not fetched at all (the earlier list is then not used).
enum class ListRefusal {
  kNone,
  kTooLarge,        // a list, the lists together or the archive pass their cap
  kInflatesTooFar,  // the .gz of a .tar.gz inflates past kMaxTarBytes
  kBadEntry,        // the archive names something besides the list folders and files
  kUnreadable,      // no 7-Zip, or the archive cannot be listed or unpacked
  kNotReceived,     // the link ended (or broke off) before the list came whole
  kNoAnswer,        // the recorder did not answer the list request in time
};

// The list was not fetched: nothing of the day is known of that channel.
constexpr bool NotFetched(ListRefusal why) {
  return why == ListRefusal::kNotReceived || why == ListRefusal::kNoAnswer;
}

inline constexpr int kArchive7z = 6;
inline constexpr int kArchiveTarGz = 7;
inline constexpr std::uintmax_t kMaxListFileBytes = 4u << 20;
inline constexpr std::uintmax_t kMaxListsBytes = 64 * kMaxListFileBytes;
// The .tar of a .tar.gz: the lists with their tar headers and padding. It is inflated in-process
// and refused as soon as more comes out, whatever the gzip trailer states.
inline constexpr std::uintmax_t kMaxTarBytes = kMaxListsBytes + (1u << 20);

// 7-Zip runs as the user, so it comes only from where no other user can write
// (platform::shell::FindTrustedProgram): 7zip/7zz or 7zip/7z beside the installed program, else
// 7zz or 7z in an absolute folder of PATH, never from the data folder or the current one. Empty
// when there is none.
std::filesystem::path FindSevenZip();

// 7-Zip's technical listing (`l -slt -ba`) of a day's .7z (kind 6) or of the .tar inside a
// .tar.gz (kind 7): kNone when it names at least one entry and each is a plain folder or file
// of the layout of that kind (NN or NN/filelist, NN from 01 to 64, below DAY/ in a .tar), every
// list file at most kMaxListFileBytes and all together at most kMaxListsBytes. Any other entry
// refuses it as kBadEntry, else a size over a cap as kTooLarge; no entry is kUnreadable.
ListRefusal CheckListing(std::istream& listing, int kind, const std::string& day);

// Unpacks the archive of a day so that `session_folder` holds DAY/NN/filelist afterwards for
// the channels the archive held; kNone then, else why it was refused and the folder's earlier
// lists stay.
ListRefusal UnpackListArchive(const std::filesystem::path& seven_zip,
                              const std::filesystem::path& archive, int kind,
                              const std::string& day, const std::filesystem::path& session_folder);

}  // namespace clientsdk
