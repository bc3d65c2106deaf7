#pragma once
// Editing an NVR's channel table on the page before it is written back: a camera takes the
// slot of the same address, else a free slot, else a new one; deleting frees a slot and keeps
// the count.

#include <string_view>

#include "engine/protocol/nvr_channel_table.h"

namespace center::nvr {

enum class NvrEditResult {
  kReplaced,    // the slot with that address took the camera
  kFilledFree,  // a free slot took it
  kAppended,    // a new slot took it; the count grew
  kFull,        // every slot is taken
  kNotFound,    // no channel has that address
  kDeleted,
};

NvrEditResult AddChannel(engine::protocol::NvrChannelTable& table,
                         const engine::protocol::NvrChannelEntry& entry);
NvrEditResult DeleteChannel(engine::protocol::NvrChannelTable& table, std::string_view address);

// The slots below the count (never more than the table holds).
int ChannelCount(const engine::protocol::NvrChannelTable& table);

}  // namespace center::nvr
