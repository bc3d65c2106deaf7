#pragma once

#include <memory>
#include <string>

#include "engine/protocol/device_record.h"
#include "engine/protocol/login.h"
#include "platform/ui/win_types.h"

namespace engine {
class CDevice;
}

namespace center {

// The live-view container as the main window drives it. The opening and closing calls block
// while a device connects or stops and are made from the main window's opening threads, never
// from the window thread; the others run on the window thread.
class LiveView {
 public:
  virtual ~LiveView() = default;

  virtual HWND Window() const = 0;
  // Places the container over the video area (screen rectangle).
  virtual void SetPosition(const RECT& area, bool full_screen) = 0;

  // Result 0 when the device did not open; otherwise fills the channel table and the pane used.
  virtual int ConnectDevice(const engine::protocol::DeviceRecord& record, int channel_index,
                            int device_type, engine::protocol::ChannelTable* channels,
                            int* pane) = 0;
  virtual int OpenDeviceChannels(const engine::protocol::DeviceRecord& record) = 0;
  // Opens a cloud-reached recorder's channels and reports its connection kind.
  virtual int GetDeviceState(const engine::protocol::DeviceRecord& record, int* kind) = 0;
  virtual int OpenRecorderChannel(int channel_index, int* pane,
                                  const engine::protocol::DeviceRecord& record) = 0;
  virtual void CloseDevice(const engine::protocol::DeviceRecord& record) = 0;
  // The channel of the device with the record's address (or cloud ID) and port.
  virtual void CloseChannel(int channel_number, const engine::protocol::DeviceRecord& record) = 0;

  // Window-thread operations.
  virtual bool FindChannel(int channel_number, const std::string& device_text) = 0;
  virtual void SendPtz(int action) = 0;
  virtual int GetSplit() const = 0;
  virtual void SetSplit(int n) = 0;
  virtual void OnFullScreen() = 0;
  virtual void ToggleRolling() = 0;
  virtual void HideAll() = 0;
  virtual void ShowAll() = 0;
  virtual void OpenSdCardFolder(const engine::protocol::DeviceRecord& record) = 0;
  // The open session of the device with the record's address and port; null when none.
  virtual std::shared_ptr<engine::CDevice> FindSession(
      const engine::protocol::DeviceRecord&) const {
    return nullptr;
  }
};

}  // namespace center
