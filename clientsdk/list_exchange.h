#pragma once
// The file-list exchanges of a session with its recorder, and the session's list folder
// (<program folder>/<top>/ADDR-PORT/, holding DAY/NN/filelist; folders 0700, files 0600, whatever
// mode an older copy left).

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "clientsdk/list_archive.h"
#include "clientsdk/record_file_list.h"
#include "platform/streamsdk/stream_sdk.h"

namespace clientsdk {

// Why a download refused the list of each channel (index: 0-based channel).
using ListRefusals = std::array<ListRefusal, kChannels>;

class CFileListFolder {
 public:
  // An address that could leave the folder (not host characters) gives an invalid folder.
  CFileListFolder(const std::filesystem::path& program_folder, const std::string& top,
                  const std::string& address, int port);

  bool valid() const { return !folder_.empty(); }
  // Ends in '/'.
  std::string path() const { return folder_.empty() ? std::string() : folder_.string() + "/"; }

  // 201 exchange; the archive is unpacked and removed. False when nothing new was stored. The
  // download's refusals go to `refused` (an archive's to every channel) when it is given.
  bool DownloadFileListArchive(CDVRServerInterface& server, const std::string& day,
                               ListRefusals* refused = nullptr);
  // 202/203: true with the mask.
  bool QueryRecordDayMask(CDVRServerInterface& server, const std::string& day,
                          std::uint32_t* mask);
  // 205/206/207 (device type 210): lists per channel; the 207's mask when it came.
  bool DownloadChannelFileLists(CDVRServerInterface& server, const std::string& day,
                                std::uint32_t* mask, ListRefusals* refused = nullptr);
  // A pushed 201 already read (its whole message): the archive follows through Recv.
  bool SaveFileListArchive(CDVRServerInterface& server, const std::uint8_t* message,
                           std::size_t length, const std::string& day);
  // A new list store loaded from the folder.
  std::unique_ptr<CRecordFileList> Load(int device_type, const std::string& day) const;

 private:
  // Receives exactly `size` bytes into `file` (or drops them without a file).
  bool ReceiveBlock(CDVRServerInterface& server, std::uint64_t size, std::FILE* file,
                    std::size_t piece);
  bool StoreArchive(CDVRServerInterface& server, std::uint64_t size, int kind,
                    const std::string& day, std::size_t piece, ListRefusals* refused);
  // Makes the folders `below` the program folder private; false when one cannot be used.
  bool MadePrivate(const std::filesystem::path& below) const;

  std::filesystem::path program_folder_;
  std::filesystem::path below_;  // <top>/ADDR-PORT
  std::filesystem::path folder_;
};

}  // namespace clientsdk
