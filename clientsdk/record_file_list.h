#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clientsdk/rv_client_sdk.h"

namespace clientsdk {

inline constexpr int kChannels = 64;
inline constexpr std::size_t kWideRecordSize = 24;
inline constexpr std::size_t kNarrowRecordSize = 12;
inline constexpr int kMaxDuration = 3900;
inline constexpr int kNoSegment = 90000;
static_assert(offsetof(_FI_INFO_NEW_, pNext) == kWideRecordSize);

// One list record (12 or 24 bytes) into a node, field by field; the rest of the node zero.
_FI_INFO_NEW_ DecodeListRecord(std::span<const std::uint8_t> bytes);
// The segment's start second of the day.
int StartOf(const _FI_INFO_NEW_& node);

// A day text of exactly 8 digits, the only form that becomes a folder name.
bool IsDayText(const char* day);

// The 64 lists of one day of one recorder, read from the list files below a session folder.
// The object owns every node; the heads stay valid until Clear, Load or the object's end.
class CRecordFileList {
 public:
  CRecordFileList() = default;
  CRecordFileList(const CRecordFileList&) = delete;
  CRecordFileList& operator=(const CRecordFileList&) = delete;

  // kind 1: 24-byte records. `folder` ends in '/'.
  int SetSource(int kind, const std::string& folder, const std::string& day);
  int Load();
  void Clear();
  // Empties one channel's list (a list that is not the day's, say).
  void ClearChannel(int channel);
  _FI_INFO_NEW_** GetLists() { return heads_.data(); }

  // One list file into a channel: whole records only, duration above 3900 or 0 and starts that
  // are no time of day dropped, sorted by start with equal starts in file order.
  void ReadList(const std::string& file, int channel, std::size_t record_size);

 private:
  std::string day_;
  std::string folder_;
  int kind_ = 0;
  std::array<_FI_INFO_NEW_*, kChannels> heads_{};
  // The nodes of each channel, linked in order through pNext.
  std::array<std::vector<std::unique_ptr<_FI_INFO_NEW_>>, kChannels> nodes_;
};

}  // namespace clientsdk
