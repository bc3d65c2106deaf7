/*
 * Edits a channel table held in memory. ChannelCount bounds every loop, AddChannel places a camera
 * by address, a free slot or a new slot at the count, and DeleteChannel blanks a slot found by
 * address without changing the count. Nothing here sends the table.
 */
#include "center/nvr/nvr_channel_edit.h"

#include <algorithm>

namespace center::nvr {

namespace proto = engine::protocol;

// A negative count gives 0, and a count above the number of entries gives that number, so the
// loops below stay inside entries.
int ChannelCount(const proto::NvrChannelTable& table) {
  return std::clamp(table.count, 0, static_cast<int>(table.entries.size()));
}

NvrEditResult AddChannel(proto::NvrChannelTable& table, const proto::NvrChannelEntry& entry) {
  const int count = ChannelCount(table);
  const auto name = proto::TextOf(entry.name);
  const auto address = proto::TextOf(entry.address);
  // known is set by a match on either name or address; when only the name matched, neither loop
  // below stores the entry and it goes to a new slot at the count.
  bool known = false;
  for (int i = 0; i < count; ++i) {
    const auto& slot = table.entries[static_cast<std::size_t>(i)];
    if (proto::TextOf(slot.name) == name || proto::TextOf(slot.address) == address) known = true;
  }
  if (known) {
    for (int i = 0; i < count; ++i) {
      auto& slot = table.entries[static_cast<std::size_t>(i)];
      if (proto::TextOf(slot.address) == address) {
        slot = entry;
        return NvrEditResult::kReplaced;
      }
    }
  } else {
    for (int i = 0; i < count; ++i) {
      auto& slot = table.entries[static_cast<std::size_t>(i)];
      // A slot with an empty name counts as free, which is what DeleteChannel leaves behind.
      if (proto::TextOf(slot.name).empty()) {
        slot = entry;
        return NvrEditResult::kFilledFree;
      }
    }
  }
  // kFull is returned only when every slot up to the table's size is in use.
  if (count >= static_cast<int>(table.entries.size())) return NvrEditResult::kFull;
  table.entries[static_cast<std::size_t>(count)] = entry;
  table.count = count + 1;
  return NvrEditResult::kAppended;
}

NvrEditResult DeleteChannel(proto::NvrChannelTable& table, std::string_view address) {
  const int count = ChannelCount(table);
  for (int i = 0; i < count; ++i) {
    auto& slot = table.entries[static_cast<std::size_t>(i)];
    if (proto::TextOf(slot.address) == address) {
      slot = proto::NvrChannelEntry{};
      slot.kind = 0;
      return NvrEditResult::kDeleted;
    }
  }
  return NvrEditResult::kNotFound;
}

}  // namespace center::nvr
