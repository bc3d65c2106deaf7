#pragma once

#include <string>

#include "engine/p2plib/p2p_library.h"

namespace center {

// What the P2P library's callbacks reach: the one live-view container. Both calls come on the
// library's threads.
class P2PCallbackTarget {
 public:
  virtual ~P2PCallbackTarget() = default;
  virtual void DispatchP2PData(void* handle, const void* data, int length) = 0;
  // Must not block on the GUI thread: the text is shown there later.
  virtual void ReportP2PError(const std::string& text) = 0;
};

// Fills the container's table: on_connect and on_status do nothing, on_vcon_data and on_error
// go to the current target; the other slots stay null.
void FillP2PCallbacks(engine::P2PCallbacks* table);

// Makes `target` the receiver of the callbacks (null: none). Clearing waits for a callback
// that is using the old target, so the target can be freed once this returns.
void SetP2PCallbackTarget(P2PCallbackTarget* target);

}  // namespace center
