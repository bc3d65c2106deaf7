// The file-list exchanges with a recorder that answers anything: a list archive the recorder
// pushes unasked (its 201 and the block after it), the day mask (202/203), the lists per channel
// (205/206/207, then read back as the session does) and the asked-for archive (200/201). The
// first byte picks the exchange; the rest is what the link delivers, one unit per piece. Replies
// are bounded by their announced lengths and size texts are parsed strictly. 7-Zip is not run
// (PATH is emptied): an archive is received, kept from nobody, and removed.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clientsdk/list_exchange.h"
#include "fuzz/fuzz_pieces.h"

namespace {

constexpr const char* kDay = "20261212";

// Delivers the pieces one after another, each read taking what is left of the current one up to
// the length asked for (the stream library's reads within a unit; how it cuts units is fuzzed
// by fuzz_stream_framing).
class ScriptedRecorder : public CDVRServerInterface {
 public:
  explicit ScriptedRecorder(std::vector<std::vector<std::uint8_t>> units)
      : units_(std::move(units)) {}
  int Connect(const char*, const char*) override { return 0; }
  int Login() override { return 0; }
  void Disconnect() override {}
  int GetDeviceInfo(_DVR_INFO*) override { return 0; }
  int Send(const void*, unsigned short length) override { return length; }
  void PauseRecv(int) override {}
  void SetMessageSink(CStreamMessageSink*) override {}
  int GetDeviceType() override { return 0; }
  void SetRecvTimeout(std::chrono::milliseconds) override {}
  void Cancel() override {}

  int Recv(void* buffer, int length) override {
    if (buffer == nullptr || length <= 0) return -1;
    if (next_ == units_.size()) return 0;  // nothing more came in time
    const std::vector<std::uint8_t>& unit = units_[next_];
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), unit.size() - at_);
    // An empty piece is a receive that brings nothing (and has no bytes to copy from).
    if (n > 0) std::memcpy(buffer, unit.data() + at_, n);
    at_ += n;
    if (at_ >= unit.size()) {
      ++next_;
      at_ = 0;
    }
    return static_cast<int>(n);
  }

 private:
  std::vector<std::vector<std::uint8_t>> units_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
};

// A private folder for the run, removed when the fuzzer ends.
struct TemporaryFolder {
  TemporaryFolder() {
    char pattern[] = "/tmp/fuzz-list-exchange-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  std::filesystem::path path;
};

const std::filesystem::path& ProgramFolder() {
  static const TemporaryFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("PATH", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto units = fuzz::Pieces(data + 1, size - 1);
  clientsdk::CFileListFolder folder(ProgramFolder(), "filelist", "127.0.0.1", 5050);
  std::uint32_t mask = 0;
  switch (data[0] % 4) {
    case 0: {
      if (units.empty()) return 0;
      const std::vector<std::uint8_t> pushed = units.front();
      units.erase(units.begin());
      ScriptedRecorder recorder(std::move(units));
      folder.SaveFileListArchive(recorder, pushed.data(), pushed.size(), kDay);
      break;
    }
    case 1: {
      ScriptedRecorder recorder(std::move(units));
      folder.QueryRecordDayMask(recorder, kDay, &mask);
      break;
    }
    case 2: {
      ScriptedRecorder recorder(std::move(units));
      folder.DownloadChannelFileLists(recorder, kDay, &mask);
      const auto lists = folder.Load(CRvStreamSDKFactory::kDeviceTypeChannelLists, kDay);
      std::error_code error;
      std::filesystem::remove_all(ProgramFolder() / "filelist", error);
      break;
    }
    default: {
      ScriptedRecorder recorder(std::move(units));
      folder.DownloadFileListArchive(recorder, kDay);
      break;
    }
  }
  return 0;
}
