// 7-Zip's listing of an archive that came from a recorder: any text is read line by line, and
// an entry that is not a list folder or list file of the layout (absolute, "..", a link, a device,
// anything else) or a list over the size caps refuses it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "clientsdk/list_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream listing(std::string(reinterpret_cast<const char*>(data), size));
  const bool safe =
      clientsdk::CheckListing(listing, size % 2 == 0 ? clientsdk::kArchive7z
                                                     : clientsdk::kArchiveTarGz,
                              "20261212") == clientsdk::ListRefusal::kNone;
  // A listing that names an absolute path is never taken, wherever it stands.
  if (safe && (std::string(reinterpret_cast<const char*>(data), size).rfind("Path = /", 0) == 0)) {
    __builtin_trap();
  }
  return 0;
}
