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

// A device as the views know it: the address (or cloud ID) and port it was opened with, which a
// rename in the device page leaves as they are.
struct DeviceKey {
  std::string address;
  int port = 0;
  friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
};

inline DeviceKey KeyOf(const engine::protocol::DeviceRecord& record) {
  return DeviceKey{std::string(engine::protocol::TextOf(record.address)), record.port};
}

// The live-view container as the main window drives it. The opening and closing calls block
// while a device connects or stops and are made from the main window's opening threads, never
// from the window thread; the others run on the window thread.
class LiveView {
 public:
  virtual ~LiveView() = default;

  virtual HWND Window() const = 0;
  // Places the container over the video area (screen rectangle).
  virtual void SetPosition(const RECT& area, bool full_screen) = 0;

  // Window thread: keeps the first free pane for a device of this type that shows in a pane of
  // its own (the start-up opens many at once, each in the pane its place in the tree gives it);
  // -1 when it takes none here or none is free. ConnectDevice opens into a kept pane given in
  // `*pane`; ReleasePane gives back one never handed to ConnectDevice.
  virtual int ReservePane(int /*device_type*/) { return -1; }
  virtual void ReleasePane(int /*pane*/) {}
  // Result 0 when the device did not open; otherwise fills the channel table and the pane used.
  // `*pane` holds a pane kept by ReservePane, or a value outside 0..63.
  virtual int ConnectDevice(const engine::protocol::DeviceRecord& record, int channel_index,
                            int device_type, engine::protocol::ChannelTable* channels,
                            int* pane) = 0;
  virtual int OpenDeviceChannels(const engine::protocol::DeviceRecord& record) = 0;
  // Opens a cloud-reached recorder's channels and reports its connection kind.
  virtual int GetDeviceState(const engine::protocol::DeviceRecord& record, int* kind) = 0;
  virtual int OpenRecorderChannel(int channel_index, int* pane,
                                  const engine::protocol::DeviceRecord& record) = 0;
  virtual void CloseDevice(const engine::protocol::DeviceRecord& record) = 0;
  // Any thread, at closing: whatever the view's sessions wait for from their devices (a login,
  // a command connection opened again) gives up at once and they connect no more, so the
  // opening threads end without waiting for a device.
  virtual void CancelDeviceWork() {}
  // The channel of the device with the record's address (or cloud ID) and port.
  virtual void CloseChannel(int channel_number, const engine::protocol::DeviceRecord& record) = 0;

  // Window-thread operations.
  // Whether the view plays that channel of the device with this address (or cloud ID) and port.
  virtual bool FindChannel(int channel_number, const DeviceKey& device) = 0;
  virtual void SendPtz(int action) = 0;
  virtual int GetSplit() const = 0;
  virtual void SetSplit(int n) = 0;
  virtual void OnFullScreen() = 0;
  virtual void ToggleRolling() = 0;
  virtual void HideAll() = 0;
  virtual void ShowAll() = 0;
  virtual void OpenSdCardFolder(const engine::protocol::DeviceRecord& record) = 0;
  virtual bool IsFullScreen() const { return false; }
  // Talk-back stops while the listened pane stays (the view is left for another), and starts
  // again to the listened pane's channel.
  virtual void StopTalkBack() {}
  virtual void ResumeTalkBack() {}
  // The single-device view only: shows a recorder whose session the own split view lends,
  // over the video area (screen rectangle); 1 when shown.
  virtual int ShowDevice(std::shared_ptr<engine::CDevice> /*session*/,
                         const engine::protocol::DeviceRecord& /*record*/, const RECT& /*area*/,
                         bool /*full_screen*/) {
    return 0;
  }
  // The single-device view only: closes what it shows and hands the session back (10002).
  virtual void Return() {}
  // The open session of the device with the record's address and port; null when none.
  virtual std::shared_ptr<engine::CDevice> FindSession(
      const engine::protocol::DeviceRecord&) const {
    return nullptr;
  }
};

}  // namespace center
