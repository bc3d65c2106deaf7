/*
 * Implements the live view's pane geometry, click throttling, stream choice and pane bookkeeping.
 * PaneGrid maps points to cells and back, while DoubleClickGuard and PtzToggles each keep a little
 * per-view state. The stream functions pick an index that EncodeStreamChoice packs into command
 * 11. PaneTable holds each pane's kind behind one mutex, so finding, reserving and claiming panes
 * are single locked steps.
 */
#include "center/live_view_state.h"

#include <algorithm>

#include "engine/protocol/message_header.h"

namespace center {
namespace {

// The index of the cell along one axis that strictly contains `offset`, or -1.
int CellIndex(int offset, int length, int n) {
  // Pixels left over by the division belong to no cell, and offsets on a border (0 or a multiple
  // of the cell size) give -1. With length 100 and n 3 the cell is 33, so offset 34 gives 1 while
  // 33 and 99 give -1.
  const int cell = length / n;
  if (cell <= 0 || offset <= 0 || offset >= cell * n) return -1;
  if (offset % cell == 0) return -1;
  return offset / cell;
}

bool ValidPane(int pane) { return pane >= 0 && pane < kMaxPanes; }

}  // namespace

int PaneGrid::PaneAt(int x, int y) const {
  // With area (0,0,200,100) and n 2, the point (150,30) lies in column 1, row 0, which is pane 1.
  const int column = CellIndex(x - area_.left, area_.width, n_);
  const int row = CellIndex(y - area_.top, area_.height, n_);
  if (column < 0 || row < 0) return -1;
  return row * n_ + column;
}

PaneRect PaneGrid::Cell(int pane) const {
  const int cw = area_.width / n_;
  const int ch = area_.height / n_;
  if (pane < 0 || pane >= n_ * n_) return {};
  // Panes run left to right, then down: with n 3 and width 300, pane 4 starts 100 right of left
  // and one cell height below top.
  return {area_.left + (pane % n_) * cw, area_.top + (pane / n_) * ch, cw, ch};
}

bool DoubleClickGuard::Accept(std::uint32_t now) {
  // Rejected clicks do not move last_. Unsigned subtraction spans a wrap: with last 4294967000 and
  // now 200 the difference is 496, which is under 1000, so the click is refused.
  if (seen_ && now - last_ < min_interval_) return false;
  seen_ = true;
  last_ = now;
  return true;
}

int GetStreamIndex(int stream_type, bool enlarged) {
  switch (stream_type) {
    // Index 0 is the main stream and 1 the sub stream; unknown types act like type 0.
    case 1:
      return enlarged ? 0 : 1;
    case 2:
      return 0;
    default:
      return 1;
  }
}

int StreamForPane(int stream_type, bool ipc_stream_cif, int device_type, bool enlarged) {
  constexpr int kIpCam = 1;
  if (ipc_stream_cif && device_type == kIpCam && !enlarged) return 2;
  return GetStreamIndex(stream_type, enlarged);
}

std::vector<std::uint8_t> EncodeStreamChoice(int stream_index, int camera_number,
                                             std::int32_t description_value) {
  // A value of -5 prints as "-5", so the message is the header size plus 2 bytes, with the header
  // encoded first and the text after it.
  const std::string value = std::to_string(description_value);
  engine::protocol::MessageHeader header;
  header.command = 11;
  header.sub_code = static_cast<std::uint8_t>(stream_index);
  header.argument = static_cast<std::uint16_t>(camera_number);
  header.length = static_cast<std::uint16_t>(engine::protocol::kMessageHeaderSize + value.size());
  std::vector<std::uint8_t> message(header.length);
  engine::protocol::EncodeTo(header, message.data());
  std::copy(value.begin(), value.end(), message.begin() + engine::protocol::kMessageHeaderSize);
  return message;
}

int PtzToggles::ActionFor(int pane, int action) {
  // Other actions, and 999 on an invalid pane, pass through unchanged. Pane 3's first 999 gives 13
  // and its second gives 14.
  if (action != kToggleAction || !ValidPane(pane)) return action;
  bool& state = set_[static_cast<std::size_t>(pane)];
  state = !state;
  return state ? 13 : 14;
}

PaneKind PaneTable::Kind(int pane) const {
  if (!ValidPane(pane)) return PaneKind::kEmpty;
  std::lock_guard lock(lock_);
  return kinds_[static_cast<std::size_t>(pane)];
}

void PaneTable::SetKind(int pane, PaneKind kind) {
  if (!ValidPane(pane)) return;
  std::lock_guard lock(lock_);
  kinds_[static_cast<std::size_t>(pane)] = kind;
}

int PaneTable::ClaimFreePane(PaneKind kind) {
  std::lock_guard lock(lock_);
  // Searching and claiming happen under one lock, so two threads never get the same pane.
  for (int pane = 0; pane < kMaxPanes; ++pane) {
    if (kinds_[static_cast<std::size_t>(pane)] == PaneKind::kEmpty) {
      kinds_[static_cast<std::size_t>(pane)] = kind;
      return pane;
    }
  }
  return -1;
}

bool PaneTable::ClaimPane(int pane, PaneKind kind) {
  if (!ValidPane(pane)) return false;
  std::lock_guard lock(lock_);
  auto& slot = kinds_[static_cast<std::size_t>(pane)];
  if (slot != PaneKind::kEmpty) return false;
  slot = kind;
  return true;
}

std::vector<int> PaneTable::ReserveFreePanes(int count) {
  std::vector<int> kept;
  std::lock_guard lock(lock_);
  // With panes 0 and 2 in use, count 3 reserves 1, 3 and 4; a count of 0 or less reserves none.
  for (int pane = 0; pane < kMaxPanes && static_cast<int>(kept.size()) < count; ++pane) {
    auto& slot = kinds_[static_cast<std::size_t>(pane)];
    if (slot != PaneKind::kEmpty) continue;
    slot = PaneKind::kReserved;
    kept.push_back(pane);
  }
  return kept;
}

bool PaneTable::ClaimReserved(int pane, PaneKind kind) {
  if (!ValidPane(pane)) return false;
  std::lock_guard lock(lock_);
  auto& slot = kinds_[static_cast<std::size_t>(pane)];
  if (slot != PaneKind::kReserved) return false;
  slot = kind;
  return true;
}

void PaneTable::ReleaseReserved(int pane) {
  if (!ValidPane(pane)) return;
  std::lock_guard lock(lock_);
  auto& slot = kinds_[static_cast<std::size_t>(pane)];
  // A pane claimed in the meantime keeps its kind, so a late release leaves a playing pane alone.
  if (slot == PaneKind::kReserved) slot = PaneKind::kEmpty;
}

int PaneTable::UsedExtent() const {
  std::lock_guard lock(lock_);
  // Stopping and reserved panes count as used: if only pane 9 is stopping, the extent is 10.
  for (int pane = kMaxPanes - 1; pane >= 0; --pane) {
    if (kinds_[static_cast<std::size_t>(pane)] != PaneKind::kEmpty) return pane + 1;
  }
  return 0;
}

std::array<PaneKind, kMaxPanes> PaneTable::Snapshot() const {
  std::lock_guard lock(lock_);
  return kinds_;
}

}  // namespace center
