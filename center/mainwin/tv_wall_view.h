#pragma once

#include "engine/protocol/device_record.h"
#include "platform/ui/win_types.h"

namespace center {

// The TV wall window as the main window drives it: shown over the video area in place of the
// live view by the TV-wall button, and handed the cameras clicked in the device tree. Window
// thread only.
class TvWallView {
 public:
  virtual ~TvWallView() = default;

  virtual HWND Window() const = 0;
  // Places the wall over `area` (client coordinates of the main window).
  virtual void SetPosition(const RECT& area) = 0;
  // Reads the plan again, as the settings page may have changed it.
  virtual void LoadTvFile() = 0;
  virtual void StartDrag(const engine::protocol::DeviceRecord& camera) = 0;
  virtual void CloseDecoderSockets() = 0;
};

}  // namespace center
