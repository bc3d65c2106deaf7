// Feeds the readers of device replies with arbitrary bytes: none may read past what it is given.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/protocol/nvr_channel_table.h"
#include "engine/protocol/protocol.h"

using namespace engine::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A private copy of exactly the input, so a read past it is caught by the sanitizer.
  const std::vector<std::uint8_t> copy(data, data + size);
  const ByteView bytes(copy);

  if (const auto header = DecodeMessageHeader(bytes)) {
    const ByteView body = bytes.subspan(kMessageHeaderSize);
    (void)BodyLength(*header);
    if (const auto reply = DecodeLoginReplyBody(body)) {
      if (reply->channels.count > kMaxChannels) __builtin_trap();
    }
    const std::string version = VersionText(body);
    (void)SupportsSdCardQuery(version);
    (void)SdCardPresent(body);
    for (const ListItem& item : ParseStringList(header->argument, body)) {
      if (item.value.size() > 24) __builtin_trap();
    }
    const int count = static_cast<std::int8_t>(header->sub_code) * static_cast<int>(header->command);
    (void)MakeChannelTable(body, count);
    // An NVR's channel table, read only as far as the reply's checked length allows.
    if (const auto slot_count = NvrSlotsForReplyLength(header->length)) {
      const ByteView table_body = body.first(std::min(body.size(), BodyLength(*header)));
      if (const auto table = DecodeNvrChannelTable(table_body, *slot_count)) {
        if (table->count < 0 || static_cast<std::size_t>(table->count) > table->entries.size() ||
            table->entries.size() > kNvrTableMaxSlots) {
          __builtin_trap();
        }
      }
    }
  }
  (void)DecodeLoginRequest(bytes);
  (void)DecodeChannelTable(bytes);
  (void)DecodeStreamDescription(bytes);
  (void)DecodeFrameHeader(bytes);
  (void)DecodeShortFrameHeader(bytes);
  (void)DecodeDeviceRecord(bytes);
  return 0;
}
