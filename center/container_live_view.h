#pragma once
// The live-view container as the main window's live view: made as the main window's child over
// its video area, with the main window's log and shared audio.

#include <memory>

#include "center/brief_model_dlg.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/live_view.h"

namespace center {

class ContainerLiveView : public LiveView {
 public:
  // Null when the container's window could not be made.
  static std::unique_ptr<ContainerLiveView> Create(CCenterDlg& main, LiveViewContext context);
  ~ContainerLiveView() override;

  CBriefModelDlg& container() { return *view_; }

  HWND Window() const override;
  void SetPosition(const RECT& area, bool full_screen) override;

  // The main window calls these from its opening threads.
  int ConnectDevice(const engine::protocol::DeviceRecord& record, int channel_index,
                    int device_type, engine::protocol::ChannelTable* channels,
                    int* pane) override;
  int OpenDeviceChannels(const engine::protocol::DeviceRecord& record) override;
  int GetDeviceState(const engine::protocol::DeviceRecord& record, int* kind) override;
  int OpenRecorderChannel(int channel_index, int* pane,
                          const engine::protocol::DeviceRecord& record) override;
  void CloseDevice(const engine::protocol::DeviceRecord& record) override;
  void CloseChannel(int channel_number, const engine::protocol::DeviceRecord& record) override;

  bool FindChannel(int channel_number, const std::string& device_text) override;
  void SendPtz(int action) override;
  int GetSplit() const override;
  void SetSplit(int n) override;
  void OnFullScreen() override;
  void ToggleRolling() override;
  void HideAll() override;
  void ShowAll() override;
  void OpenSdCardFolder(const engine::protocol::DeviceRecord& record) override;
  std::shared_ptr<engine::CDevice> FindSession(
      const engine::protocol::DeviceRecord& record) const override;

 private:
  ContainerLiveView(CCenterDlg& main, LiveViewContext context);

  CCenterDlg& main_;
  engine::CLogFile* log_;
  std::unique_ptr<CBriefModelDlg> view_;
};

// The main window's views in simple mode: the live-view container, given the settings, the
// main window's log and shared audio, and what `base` sets besides (P2P library, time-outs).
CCenterDlg::Views MakeCenterViews(AppSettings& settings, LiveViewContext base = {});

}  // namespace center
