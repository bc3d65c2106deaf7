#pragma once
// The live-view container as the main window's live view: made as the main window's child over
// its video area, with the main window's log and shared audio.

#include <memory>

#include "center/brief_model_dlg.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/live_view.h"
#include "center/sub_display_dlg.h"

namespace center {

class ContainerLiveView : public LiveView {
 public:
  // Null when the container's window could not be made.
  static std::unique_ptr<ContainerLiveView> Create(CCenterDlg& main, LiveViewContext context);
  // The single-device view of central management mode, made hidden.
  static std::unique_ptr<ContainerLiveView> CreateSingleDevice(CCenterDlg& main,
                                                               LiveViewContext context);
  ~ContainerLiveView() override;

  CBriefModelDlg& container() { return *view_; }

  HWND Window() const override;
  void SetPosition(const RECT& area, bool full_screen) override;

  int ReservePane(int device_type) override;
  void ReleasePane(int pane) override;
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
  void CancelDeviceWork() override;

  bool FindChannel(int channel_number, const DeviceKey& device) override;
  void SendPtz(int action) override;
  int GetSplit() const override;
  void SetSplit(int n) override;
  void OnFullScreen() override;
  void ToggleRolling() override;
  void HideAll() override;
  void ShowAll() override;
  void OpenSdCardFolder(const engine::protocol::DeviceRecord& record) override;
  bool IsFullScreen() const override;
  void StopTalkBack() override;
  void ResumeTalkBack() override;
  int ShowDevice(std::shared_ptr<engine::CDevice> session,
                 const engine::protocol::DeviceRecord& record, const RECT& area,
                 bool full_screen) override;
  void Return() override;
  // The single-device view, or null for the other views.
  CSubDisplayDlg* single_device() const { return single_; }
  std::shared_ptr<engine::CDevice> FindSession(
      const engine::protocol::DeviceRecord& record) const override;

 private:
  ContainerLiveView(CCenterDlg& main, engine::CLogFile* log, std::unique_ptr<CBriefModelDlg> view);

  CCenterDlg& main_;
  engine::CLogFile* log_;
  std::unique_ptr<CBriefModelDlg> view_;
  CSubDisplayDlg* single_ = nullptr;  // view_, when it is the single-device view
};

// The main window's views: in simple mode the live-view container, in central management mode
// ([Model] managemodel 1) the own split view and the single-device view; given the settings,
// the main window's log and shared audio, and what `base` sets besides (P2P library,
// time-outs).
CCenterDlg::Views MakeCenterViews(AppSettings& settings, LiveViewContext base = {});

}  // namespace center
