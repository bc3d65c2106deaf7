/*
 * Decodes a recorder's binary list files into linked per-channel segment nodes. Load reads
 * DAY/NN/filelist for all 64 channels below the folder set by SetSource, with the record size
 * chosen by kind. ReadList decodes whole records, drops implausible ones, sorts by start and
 * relinks pNext, so each head from GetLists walks its channel in time order. The nodes live in
 * nodes_, so heads stay valid only while the object keeps them.
 */
#include "clientsdk/record_file_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/protocol/byte_order.h"

namespace clientsdk {

namespace protocol = engine::protocol;

_FI_INFO_NEW_ DecodeListRecord(std::span<const std::uint8_t> bytes) {
  _FI_INFO_NEW_ node{};
  // Shorter input gives an all-zero node, which ReadList then drops for its zero duration.
  if (bytes.size() < kNarrowRecordSize) return node;
  const std::uint8_t* p = bytes.data();
  node.byType = p[0];
  node.byHour = p[1];
  node.byMinute = p[2];
  node.bySecond = p[3];
  node.chDrive = static_cast<char>(p[4]);
  node.byStorage = p[5];
  node.wDuration = protocol::LoadU16(p + 6);
  // A 12-byte record holds only the first four reserved bytes.
  std::memcpy(node.byReserved, p + 8, std::min(sizeof node.byReserved, bytes.size() - 8));
  if (bytes.size() >= kWideRecordSize) {
    // The low word comes from bytes 16..19 and the high word from 20..23; 12-byte records leave
    // the offset 0.
    node.i64Offset = protocol::LoadU32(p + 16) | std::uint64_t{protocol::LoadU32(p + 20)} << 32;
  }
  return node;
}

int StartOf(const _FI_INFO_NEW_& node) {
  return node.byHour * 3600 + node.byMinute * 60 + node.bySecond;
}

bool IsDayText(const char* day) {
  if (day == nullptr || std::strlen(day) != 8) return false;
  return std::all_of(day, day + 8, [](char c) { return c >= '0' && c <= '9'; });
}

int CRecordFileList::SetSource(int kind, const std::string& folder, const std::string& day) {
  kind_ = kind;
  folder_ = folder;
  // The day is kept to at most 15 characters. Load uses it only when it is exactly 8 digits.
  day_ = day.substr(0, 15);
  return RV_OK;
}

int CRecordFileList::Load() {
  Clear();
  if (!IsDayText(day_.c_str())) return RV_OK;
  for (int nn = 1; nn <= kChannels; ++nn) {
    char file[32];
    std::snprintf(file, sizeof file, "/%02d/filelist", nn);
    // A missing or unopenable file leaves that channel empty.
    ReadList(folder_ + day_ + file, nn - 1, kind_ == 1 ? kWideRecordSize : kNarrowRecordSize);
  }
  return RV_OK;
}

void CRecordFileList::Clear() {
  heads_.fill(nullptr);
  for (auto& list : nodes_) list.clear();
}

void CRecordFileList::ClearChannel(int channel) {
  if (channel < 0 || channel >= kChannels) return;
  heads_[static_cast<std::size_t>(channel)] = nullptr;
  nodes_[static_cast<std::size_t>(channel)].clear();
}

void CRecordFileList::ReadList(const std::string& file, int channel, std::size_t record_size) {
  if (channel < 0 || channel >= kChannels) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::vector<std::unique_ptr<_FI_INFO_NEW_>> nodes;
  std::vector<std::uint8_t> record(record_size);
  while (in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record_size))) {
    auto node = std::make_unique<_FI_INFO_NEW_>(DecodeListRecord(record));
    if (node->wDuration > kMaxDuration || node->wDuration == 0) continue;
    // A start that is no time of day would sort apart from where the list walks find it.
    if (node->byHour > 23 || node->byMinute > 59 || node->bySecond > 59) continue;
    nodes.push_back(std::move(node));
  }
  // Sorting a vector, not inserting into a linked list, keeps long lists linear-logarithmic;
  // a stable sort keeps equal starts in file order.
  const auto key = [](const auto& n) { return (n->byHour * 256 + n->byMinute) * 256 + n->bySecond; };
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // New nodes are appended to what the channel holds, and the whole channel is sorted again. Load
  // clears first, so merging happens only when ReadList is called on its own.
  auto& owned = nodes_[channel];
  for (auto& n : nodes) owned.push_back(std::move(n));
  std::stable_sort(owned.begin(), owned.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // Every pNext is rewritten, so the links follow the sorted order and the last node ends the
  // list.
  for (std::size_t i = 0; i < owned.size(); ++i) {
    owned[i]->pNext = i + 1 < owned.size() ? owned[i + 1].get() : nullptr;
  }
  heads_[channel] = owned.empty() ? nullptr : owned.front().get();
}

}  // namespace clientsdk
