// A recorder's list file of any content, read as 24- and as 12-byte records: only whole records
// are taken, durations 0 and above 3900 are dropped, and the channel's list comes out linked in
// order of start.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clientsdk/record_file_list.h"

namespace {

// The list file the input is written to, removed when the fuzzer ends.
struct TemporaryFile {
  TemporaryFile() {
    char pattern[] = "/tmp/fuzz-record-file-list-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    path = pattern;
  }
  ~TemporaryFile() { ::unlink(path.c_str()); }
  std::string path;
};

const std::string& ListFile() {
  static const TemporaryFile file;
  return file.path;
}

void CheckList(const _FI_INFO_NEW_* head, std::size_t record_size, std::size_t size) {
  std::size_t count = 0;
  int previous = -1;
  for (const _FI_INFO_NEW_* n = head; n != nullptr; n = n->pNext) {
    const int start = clientsdk::StartOf(*n);
    if (n->wDuration == 0 || n->wDuration > clientsdk::kMaxDuration || start < previous) {
      std::abort();
    }
    previous = start;
    ++count;
  }
  if (count > size / record_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(ListFile().c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  for (const std::size_t record_size : {clientsdk::kWideRecordSize, clientsdk::kNarrowRecordSize}) {
    clientsdk::CRecordFileList lists;
    lists.ReadList(ListFile(), 7, record_size);
    CheckList(lists.GetLists()[7], record_size, size);
  }
  return 0;
}
