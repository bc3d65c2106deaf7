/*
 * Reads and writes an NVR's channel table: a 32-bit count followed by 340-byte slots, each
 * describing one camera. Single entries round-trip byte for byte through Encode and the
 * one-argument DecodeNvrChannelEntry. The indexed decode adds the clamped count of NvrChannelCount
 * and terminates every text, and NvrChannelCamera turns such an entry into a device record. A
 * whole table reply goes from its length through NvrSlotsForReplyLength to the slot count for
 * DecodeNvrChannelTable, and NvrTableWriteMessage sends it back. Queries and output commands are
 * header-only messages.
 */
#include "engine/protocol/nvr_channel_table.h"

#include <algorithm>

namespace engine::protocol {
namespace {

// Each offset follows the previous field's size: name 18 + 36 = 54, address 54 + 48 = 102, user
// 114 + 13 = 127, filler 140 + 168 = 308, tail 309 + 31 = 340.
constexpr std::size_t kName = 18;
constexpr std::size_t kAddress = 54;
constexpr std::size_t kPort = 102;
constexpr std::size_t kCreatedOne = 106;
constexpr std::size_t kCreatedZero = 110;
constexpr std::size_t kUser = 114;
constexpr std::size_t kPassword = 127;
constexpr std::size_t kFiller = 140;
constexpr std::size_t kKind = 308;
constexpr std::size_t kTail = 309;
// In a stored table the entries start after the 4-byte count.
constexpr std::size_t kEntriesAt = 4;

template <std::size_t N>
void Terminate(FixedText<N>& field) {
  // Overwrites the last byte, so a text that fills its field loses its final character: 36 'n'
  // become 35.
  field[N - 1] = '\0';
}

}  // namespace

std::array<std::uint8_t, kNvrChannelEntrySize> Encode(const NvrChannelEntry& e) {
  std::array<std::uint8_t, kNvrChannelEntrySize> out{};
  std::copy(e.head.begin(), e.head.end(), out.begin());
  StoreText(&out[kName], e.name);
  StoreText(&out[kAddress], e.address);
  StoreI32(&out[kPort], e.port);
  StoreI32(&out[kCreatedOne], e.created_one);
  StoreI32(&out[kCreatedZero], e.created_zero);
  StoreText(&out[kUser], e.user);
  StoreText(&out[kPassword], e.password);
  std::copy(e.filler.begin(), e.filler.end(), out.begin() + kFiller);
  out[kKind] = e.kind;
  std::copy(e.tail.begin(), e.tail.end(), out.begin() + kTail);
  return out;
}

std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView bytes) {
  if (bytes.size() < kNvrChannelEntrySize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  NvrChannelEntry e;
  std::copy(p, p + e.head.size(), e.head.begin());
  LoadText(e.name, p + kName);
  LoadText(e.address, p + kAddress);
  e.port = LoadI32(p + kPort);
  e.created_one = LoadI32(p + kCreatedOne);
  e.created_zero = LoadI32(p + kCreatedZero);
  LoadText(e.user, p + kUser);
  LoadText(e.password, p + kPassword);
  std::copy(p + kFiller, p + kFiller + e.filler.size(), e.filler.begin());
  e.kind = p[kKind];
  std::copy(p + kTail, p + kTail + e.tail.size(), e.tail.begin());
  return e;
}

std::size_t NvrChannelCount(ByteView table) {
  if (table.size() < kEntriesAt) return 0;
  const std::int32_t count = LoadI32(table.data());
  // A zero or negative count means no channels at all.
  if (count <= 0) return 0;
  // Example: 4 + 3 x 340 bytes with a count of 9 give 3 channels.
  const std::size_t held = (table.size() - kEntriesAt) / kNvrChannelEntrySize;
  return std::min({static_cast<std::size_t>(count), held, kMaxNvrChannels});
}

std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView table, std::size_t index) {
  // Since the count is clamped to the entries present, an index below it always leaves the entry's
  // 340 bytes inside the table.
  if (index >= NvrChannelCount(table)) return std::nullopt;
  auto entry = DecodeNvrChannelEntry(table.subspan(kEntriesAt + index * kNvrChannelEntrySize));
  if (!entry) return std::nullopt;
  // Terminating here and not in the raw decode keeps the raw decode byte-exact, so a table can be
  // written back unchanged.
  Terminate(entry->name);
  Terminate(entry->address);
  Terminate(entry->user);
  Terminate(entry->password);
  return entry;
}

std::optional<DeviceRecord> NvrChannelCamera(ByteView table, std::size_t index) {
  const auto entry = DecodeNvrChannelEntry(table, index);
  if (!entry) return std::nullopt;
  DeviceRecord camera;
  camera.device_type = kDeviceTypeIpCam;
  // In the tests, a 48-byte address terminates to 47 characters and comes out as 35, cut by the
  // record's field.
  SetText(camera.name, TextOf(entry->name));
  SetText(camera.address, TextOf(entry->address));
  camera.port = entry->port;
  // In the tests, 12-character user and password texts come through whole under kCredentialChars.
  SetText(camera.user, TextOf(entry->user), kCredentialChars);
  SetText(camera.password, TextOf(entry->password), kCredentialChars);
  return camera;
}

NvrChannelEntry MakeNvrChannelEntry(std::string_view name, std::string_view address, std::int32_t port,
                                    std::string_view user, std::string_view password, std::uint8_t kind) {
  NvrChannelEntry e;
  // Each limit is two below its field size (36, 48, 13), so in the zeroed entry every text the
  // client makes ends in a zero byte.
  SetText(e.name, name, 34);
  SetText(e.address, address, 46);
  e.port = port;
  // These two fields and the 'C' filler mark entries this client made; head and tail stay zero.
  e.created_one = 1;
  e.created_zero = 0;
  SetText(e.user, user, 11);
  SetText(e.password, password, 11);
  e.filler.fill('C');
  e.kind = kind;
  return e;
}

std::optional<std::size_t> NvrSlotsForReplyLength(std::uint16_t length) {
  // 10 is the header plus the count; 12,250 is 10 + 36 x 340.
  if (length < kNvrTableMessageMin || length > kNvrTableMessageMax) return std::nullopt;
  // Example: length 690 gives (690 - 10) / 340 = 2 slots; a partial slot is dropped by the
  // division.
  return (length - kNvrTableMessageMin) / kNvrChannelEntrySize;
}

std::optional<NvrChannelTable> DecodeNvrChannelTable(ByteView body, std::size_t slot_count) {
  // Clamped first so the size check below covers every slot the loop reads.
  slot_count = std::min(slot_count, kNvrTableMaxSlots);
  if (body.size() < 4 + slot_count * kNvrChannelEntrySize) return std::nullopt;
  NvrChannelTable table;
  // Example: a count of 40 with 36 slots becomes 36; -1 becomes 0.
  table.count = std::clamp<std::int32_t>(LoadI32(body.data()), 0, static_cast<std::int32_t>(slot_count));
  for (std::size_t i = 0; i < slot_count; ++i) {
    // Every slot is kept, free or used, so a later write sends back the whole table.
    table.entries.push_back(*DecodeNvrChannelEntry(body.subspan(4 + i * kNvrChannelEntrySize)));
  }
  return table;
}

MessageHeaderBytes NvrTableQueryMessage() {
  // Length 6: the query is a header with no body.
  return Encode(MessageHeader{kNvrCommand, kNvrTableQuery, 0, kMessageHeaderSize});
}

MessageHeaderBytes NvrOutputMessage(std::uint8_t code) {
  return Encode(MessageHeader{kNvrCommand, code, 0, kMessageHeaderSize});
}

std::vector<std::uint8_t> NvrTableWriteMessage(const NvrChannelTable& table) {
  // Entries past 36 are not written.
  const std::size_t slot_count = std::min(table.entries.size(), kNvrTableMaxSlots);
  // Example: 36 slots give 10 + 36 x 340 = 12,250, which fits the 16-bit length.
  const auto length = static_cast<std::uint16_t>(kNvrTableMessageMin + slot_count * kNvrChannelEntrySize);
  std::vector<std::uint8_t> out(length);
  EncodeTo(MessageHeader{kNvrCommand, kNvrTableWrite, 0, length}, out.data());
  // The count is written as stored; it is not checked against the number of slots written.
  StoreI32(&out[kMessageHeaderSize], table.count);
  for (std::size_t i = 0; i < slot_count; ++i) {
    const auto entry = Encode(table.entries[i]);
    std::copy(entry.begin(), entry.end(), out.begin() + static_cast<std::ptrdiff_t>(kMessageHeaderSize + 4 + i * kNvrChannelEntrySize));
  }
  return out;
}

}  // namespace engine::protocol
