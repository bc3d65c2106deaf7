#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace crnat {

inline constexpr std::uint32_t kRudpMagic = 0xFF9A1234u;
inline constexpr std::uint32_t kRudpVersionWord = 0x01000000u;
inline constexpr std::uint32_t kNoSessionId = 0xFFFFFFFFu;
inline constexpr std::size_t kRudpHeadSize = 32;
inline constexpr std::size_t kSubPackHeadSize = 48;
inline constexpr std::size_t kAckHeadSize = 36;
inline constexpr std::size_t kMaxSubPackData = 1320;
inline constexpr std::size_t kPacketBufferSize = 2048;
// Largest message a session accepts or sends: 4096 sub-packs, about 5.4 MB.
inline constexpr std::uint32_t kMaxSubPackCount = 4096;

enum RudpCommand : std::uint32_t {
  kCmdNewSession = 1,
  kCmdNewSessionReply = 2,
  kCmdHeartbeat = 3,
  kCmdSubPack = 4,
  kCmdPackAck = 5,
  kCmdError = 6,
  kCmdClose = 7,
  kCmdCloseAck = 8,
};

struct RudpHead {
  std::uint32_t session_id;
  std::uint32_t ticket;
  std::uint32_t command;
};
static_assert(kRudpHeadSize == 4 + 4 + 4 + 12 + 4 + 4, "head layout");

// The head of a datagram that carries the magic; nothing for anything shorter or foreign.
std::optional<RudpHead> ParseRudpHead(const std::uint8_t* p, std::size_t len);

struct SubPack {
  std::uint32_t pack_id;
  std::uint32_t index;
  std::uint32_t count;
  std::uint32_t length;
  const std::uint8_t* data;
};
// Checked: n <= 1320, 48 + n <= len, 1 <= count <= kMaxSubPackCount, index < count.
std::optional<SubPack> ParseSubPack(const std::uint8_t* p, std::size_t len);

struct PackAck {
  std::uint32_t pack_id;
  std::vector<std::uint32_t> indexes;
};
std::optional<PackAck> ParsePackAck(const std::uint8_t* p, std::size_t len);

// The 32-bit word at offset 32 (proposed id of commands 1 and 2, error code of command 6).
std::optional<std::uint32_t> ParseBodyWord(const std::uint8_t* p, std::size_t len);

// Writes one packet into a caller's buffer; each Create returns the packet's length, or -1 when
// it does not fit the buffer.
class CRudpPackBuilder {
 public:
  CRudpPackBuilder(std::uint8_t* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void set_ticket(std::uint32_t ticket) { ticket_ = ticket; }
  void set_session_id(std::uint32_t id) { session_id_ = id; }
  void set_proposed_id(std::uint32_t id) { proposed_id_ = id; }

  int CreateNewSession();
  int CreatePackAck(std::uint32_t pack_id, std::size_t k, const std::uint32_t* indexes);
  int CreateSubPack(std::uint32_t pack_id, std::uint32_t index, std::uint32_t count,
                    std::uint32_t n, const void* data);
  int CreateSessionHeartBeat();
  int CreateClose();
  int CreateCloseAck();
  int CreateError(std::uint32_t code);
  std::uint8_t* GetData() const { return buffer_; }

  // How many indexes one acknowledgement of a buffer of this size can carry.
  static std::size_t MaxAckIndexes(std::size_t buffer_size);

 private:
  bool InitHead(std::uint32_t command, std::uint32_t session_id, std::size_t total);

  std::uint32_t ticket_ = 0;
  std::uint32_t session_id_ = kNoSessionId;
  std::uint32_t proposed_id_ = 0;
  std::uint8_t* buffer_;
  std::size_t size_;
};

// Sub-packs of one outgoing message until each is acknowledged. Each sub-pack has a slot in one
// block allocated for the whole message: its head room, then the packet, so a retransmission
// sends the same bytes and a long message costs one allocation, not one per sub-pack.
class CSendTask {
 public:
  struct Entry {
    bool acknowledged = false;
    bool sent = false;
    std::int64_t last_send_ms = 0;
    std::size_t length = 0;  // of the packet, without head room
  };
  // Room for the largest sub-pack after the head room.
  static constexpr std::size_t kSlotPacketSize = kSubPackHeadSize + kMaxSubPackData;

  CSendTask(std::uint32_t count, std::uint32_t pack_id, std::size_t head_room = 0);

  std::uint32_t pack_id() const { return pack_id_; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  std::size_t head_room() const { return head_room_; }
  // Start of the index's slot (its head room); the packet follows head_room() bytes later and
  // may take kSlotPacketSize bytes.
  std::uint8_t* slot(std::uint32_t index) { return block_.data() + index * slot_size(); }
  std::uint8_t* packet(std::uint32_t index) { return slot(index) + head_room_; }
  void InsertSubPack(std::uint32_t index, std::size_t length);
  Entry& entry(std::uint32_t index) { return entries_[index]; }
  // Marks the listed indexes below the count; returns true when every entry is acknowledged.
  bool Acknowledge(const std::vector<std::uint32_t>& indexes);
  bool CheckSendStatus(std::uint32_t* total, std::uint32_t* acknowledged) const;

 private:
  std::size_t slot_size() const { return head_room_ + kSlotPacketSize; }

  std::uint32_t pack_id_;
  std::size_t head_room_;
  std::vector<Entry> entries_;
  std::uint32_t acknowledged_ = 0;
  std::vector<std::uint8_t> block_;
};

// Sub-packs of one incoming message until it is whole.
class CFrameContainer {
 public:
  explicit CFrameContainer(std::uint32_t count) : parts_(count), received_(count, 0) {}

  std::uint32_t count() const { return static_cast<std::uint32_t>(parts_.size()); }
  // -1 for an index not below the count; 0 otherwise (a duplicate changes nothing).
  int InsertSubPack(std::uint32_t index, const std::uint8_t* data, std::size_t n);
  bool CheckPack() const { return received_count_ == parts_.size(); }
  long GetFrameSize() const;
  std::optional<std::vector<std::uint8_t>> GetFrame() const;
  std::vector<std::uint32_t> GetSubIds() const;
  void Checked() { delivered_ = true; }
  bool IsChecked() const { return delivered_; }

 private:
  std::vector<std::vector<std::uint8_t>> parts_;
  std::vector<std::uint8_t> received_;
  std::size_t received_count_ = 0;
  bool delivered_ = false;
};

// ceil(len / 1320), at least one sub-pack (an empty message is one empty sub-pack).
std::uint32_t SubPackCount(std::size_t len);

}  // namespace crnat
