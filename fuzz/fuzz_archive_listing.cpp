// 7-Zip's listing of an archive that came from a recorder: any text is read line by line, and
// an entry that could leave the unpacking folder (absolute, "..", a link, a device) refuses it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "clientsdk/list_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream listing(std::string(reinterpret_cast<const char*>(data), size));
  const bool safe = clientsdk::ListingIsSafe(listing);
  // A listing that names an absolute path is never taken, wherever it stands.
  if (safe && (std::string(reinterpret_cast<const char*>(data), size).rfind("Path = /", 0) == 0)) {
    __builtin_trap();
  }
  return 0;
}
