/*
 * Reads and writes reliable-UDP packets, each starting with a 32-byte little-endian head: magic,
 * version word, session id, ticket at 24, command at 28, with any body from offset 32. The parsers
 * check lengths before reading and return nothing for short or out-of-range input. CSendTask keeps
 * one outgoing message's built sub-packs and counts their acknowledgements. CFrameContainer
 * collects one incoming message's sub-packs by index and joins them in index order once every
 * index has arrived.
 */
#include "p2p/rudp_packet.h"

#include <cstring>

#include "p2p/byte_order.h"

namespace crnat {

std::optional<RudpHead> ParseRudpHead(const std::uint8_t* p, std::size_t len) {
  // Only the magic is checked; the version word at 4 and bytes 12 to 23 are not read.
  if (len < kRudpHeadSize || GetLe32(p) != kRudpMagic) return std::nullopt;
  return RudpHead{GetLe32(p + 8), GetLe32(p + 24), GetLe32(p + 28)};
}

std::optional<SubPack> ParseSubPack(const std::uint8_t* p, std::size_t len) {
  if (len < kSubPackHeadSize) return std::nullopt;
  SubPack s{GetLe32(p + 32), GetLe32(p + 36), GetLe32(p + 40), GetLe32(p + 44),
            p + kSubPackHeadSize};
  // data points into p, so a claimed length past len would read beyond the datagram; with len 100,
  // length may be at most 52.
  if (s.length > kMaxSubPackData || kSubPackHeadSize + s.length > len) return std::nullopt;
  if (s.count < 1 || s.count > kMaxSubPackCount || s.index >= s.count) return std::nullopt;
  return s;
}

std::optional<PackAck> ParsePackAck(const std::uint8_t* p, std::size_t len) {
  if (len < kAckHeadSize) return std::nullopt;
  PackAck a{GetLe32(p + 32), {}};
  // Trailing bytes that do not make a whole four-byte index are ignored: len 43 gives (43 - 36) /
  // 4 = 1 index.
  const std::size_t k = (len - kAckHeadSize) / 4;
  a.indexes.reserve(k);
  for (std::size_t i = 0; i < k; ++i) a.indexes.push_back(GetLe32(p + kAckHeadSize + 4 * i));
  return a;
}

std::optional<std::uint32_t> ParseBodyWord(const std::uint8_t* p, std::size_t len) {
  if (len < kRudpHeadSize + 4) return std::nullopt;
  return GetLe32(p + 32);
}

bool CRudpPackBuilder::InitHead(std::uint32_t command, std::uint32_t session_id,
                                std::size_t total) {
  // Only the total is checked against the buffer; zeroing the head first leaves the unused bytes
  // 12 to 23 at zero.
  if (buffer_ == nullptr || total > size_) return false;
  std::memset(buffer_, 0, kRudpHeadSize);
  PutLe32(buffer_, kRudpMagic);
  PutLe32(buffer_ + 4, kRudpVersionWord);
  PutLe32(buffer_ + 8, session_id);
  PutLe32(buffer_ + 24, ticket_);
  PutLe32(buffer_ + 28, command);
  return true;
}

int CRudpPackBuilder::CreateNewSession() {
  // A new-session request has no session id yet: its head carries kNoSessionId and its body word
  // the proposed id.
  if (!InitHead(kCmdNewSession, kNoSessionId, 36)) return -1;
  PutLe32(buffer_ + 32, proposed_id_);
  return 36;
}

int CRudpPackBuilder::CreatePackAck(std::uint32_t pack_id, std::size_t k,
                                    const std::uint32_t* indexes) {
  // k is bounded first so 4 * k cannot outgrow the buffer; a 2048-byte buffer takes (2048 - 36) /
  // 4 = 503 indexes.
  if (k > MaxAckIndexes(size_)) return -1;
  const std::size_t total = kAckHeadSize + 4 * k;
  if (!InitHead(kCmdPackAck, session_id_, total)) return -1;
  PutLe32(buffer_ + 32, pack_id);
  for (std::size_t i = 0; i < k; ++i) PutLe32(buffer_ + kAckHeadSize + 4 * i, indexes[i]);
  return static_cast<int>(total);
}

int CRudpPackBuilder::CreateSubPack(std::uint32_t pack_id, std::uint32_t index,
                                    std::uint32_t count, std::uint32_t n, const void* data) {
  // More than 1320 data bytes is refused even when the buffer has room, the same limit
  // ParseSubPack enforces on receipt.
  if (n > kMaxSubPackData) return -1;
  const std::size_t total = kSubPackHeadSize + n;
  if (!InitHead(kCmdSubPack, session_id_, total)) return -1;
  PutLe32(buffer_ + 32, pack_id);
  PutLe32(buffer_ + 36, index);
  PutLe32(buffer_ + 40, count);
  PutLe32(buffer_ + 44, n);
  if (n > 0) std::memcpy(buffer_ + kSubPackHeadSize, data, n);
  return static_cast<int>(total);
}

int CRudpPackBuilder::CreateSessionHeartBeat() {
  return InitHead(kCmdHeartbeat, session_id_, 32) ? 32 : -1;
}

int CRudpPackBuilder::CreateClose() { return InitHead(kCmdClose, session_id_, 32) ? 32 : -1; }

int CRudpPackBuilder::CreateCloseAck() {
  return InitHead(kCmdCloseAck, session_id_, 32) ? 32 : -1;
}

int CRudpPackBuilder::CreateError(std::uint32_t code) {
  if (!InitHead(kCmdError, session_id_, 36)) return -1;
  PutLe32(buffer_ + 32, code);
  return 36;
}

std::size_t CRudpPackBuilder::MaxAckIndexes(std::size_t buffer_size) {
  return buffer_size < kAckHeadSize ? 0 : (buffer_size - kAckHeadSize) / 4;
}

CSendTask::CSendTask(std::uint32_t count, std::uint32_t pack_id, std::size_t head_room)
    : pack_id_(pack_id), head_room_(head_room), entries_(count),
      block_(static_cast<std::size_t>(count) * (head_room + kSlotPacketSize)) {}

void CSendTask::InsertSubPack(std::uint32_t index, std::size_t length) {
  // An index at or past the count is ignored.
  if (index >= entries_.size()) return;
  entries_[index].length = length;
}

bool CSendTask::Acknowledge(const std::vector<std::uint32_t>& indexes) {
  for (std::uint32_t i : indexes) {
    // Out-of-range and repeated indexes are skipped, so acknowledged_ counts each entry once and
    // never passes the entry count.
    if (i >= entries_.size() || entries_[i].acknowledged) continue;
    entries_[i].acknowledged = true;
    ++acknowledged_;
  }
  return acknowledged_ == entries_.size();
}

bool CSendTask::CheckSendStatus(std::uint32_t* total, std::uint32_t* acknowledged) const {
  *total = count();
  *acknowledged = acknowledged_;
  return acknowledged_ == entries_.size();
}

int CFrameContainer::InsertSubPack(std::uint32_t index, const std::uint8_t* data, std::size_t n) {
  if (index >= parts_.size()) return -1;
  // A duplicate keeps the first copy and is not counted again.
  if (received_[index]) return 0;
  parts_[index].assign(data, data + n);
  received_[index] = 1;
  ++received_count_;
  return 0;
}

long CFrameContainer::GetFrameSize() const {
  // An incomplete message reports -1, not a partial size.
  if (!CheckPack()) return -1;
  long total = 0;
  for (const auto& p : parts_) total += static_cast<long>(p.size());
  return total;
}

std::optional<std::vector<std::uint8_t>> CFrameContainer::GetFrame() const {
  if (!CheckPack()) return std::nullopt;
  std::vector<std::uint8_t> out;
  // CheckPack already held above, so the size here is never -1.
  out.reserve(static_cast<std::size_t>(GetFrameSize()));
  for (const auto& p : parts_) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint32_t> CFrameContainer::GetSubIds() const {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < received_.size(); ++i) {
    if (received_[i]) ids.push_back(i);
  }
  return ids;
}

std::uint32_t SubPackCount(std::size_t len) {
  // An empty message still takes one sub-pack; 1320 bytes give 1, 1321 give 2.
  if (len == 0) return 1;
  return static_cast<std::uint32_t>((len + kMaxSubPackData - 1) / kMaxSubPackData);
}

}  // namespace crnat
