#pragma once
// The TV wall window: shows the plan of TvFile.cfg over the view area, takes cameras dragged from
// the main window's device tree onto its groups and tells the groups' decoders, and drives the
// four windows of a four-window decoder from a popup.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "center/app_settings.h"
#include "center/mainwin/tv_wall_view.h"
#include "center/tvwall/decoder_link.h"
#include "center/tvwall/tv_plan.h"
#include "engine/protocol/device_record.h"
#include "platform/ui/dialog.h"
#include "platform/win/tick_count.h"

namespace engine {
class CLogFile;
}

namespace center::tvwall {

// A decoder's message went (lParam 1) or could not go (0); wParam the ticket of the change
// that waits for it. Posted by the sender's worker.
inline constexpr UINT WM_DECODER_ANSWER = WM_APP + 0x141;

inline constexpr UINT kDeleteWindowCommand = 50001;
inline constexpr UINT kEnlargeWindowCommand = 50002;
inline constexpr UINT kRestoreWindowsCommand = 50003;

struct TvWallOptions {
  std::filesystem::path tv_file;                 // empty: TvFile.cfg in the program folder
  std::uint16_t decoder_port = kDecoderPort;
  const platform::win::TickClock* clock = nullptr;  // null: the system's tick count
  engine::CLogFile* log = nullptr;
};

class CTvWallDlg : public CDialog, public TvWallView {
 public:
  static constexpr UINT kDialogId = 605;
  // Drags and window commands closer together than this are taken as one.
  static constexpr std::uint32_t kRepeatGuardMs = 2000;

  CTvWallDlg(const AppSettings& settings, TvWallOptions options = {});
  ~CTvWallDlg() override;

  // Creates the window hidden.
  BOOL Create(CWnd* parent);

  HWND Window() const override { return m_hWnd; }
  void SetPosition(const RECT& area) override;
  // Reads TvFile.cfg and takes the grid side from the TvShowModel setting.
  void LoadTvFile() override;
  bool SaveTvFile();
  // A camera clicked in the device tree; it is put on the group under the next left-button
  // release over the wall.
  void StartDrag(const engine::protocol::DeviceRecord& camera) override;
  void CloseDecoderSockets() override;

  const TvFileImage& image() const { return image_; }
  int side() const { return side_; }
  bool dragging() const { return dragging_; }
  DecoderSender& sender() { return sender_; }

 protected:
  BOOL OnInitDialog() override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  CRect ScreenArea() const;
  std::uint32_t Now() const;
  // True, and the time taken, unless the last drag or command was less than the guard ago.
  bool PassRepeatGuard();
  void DropCamera(CPoint point);
  void SendThenApply(const TvScreenRecord& master, DecoderMessage message,
                     std::function<void()> apply);
  void OnDecoderAnswer(WPARAM ticket, LPARAM sent);
  void OnWindowCommand(UINT id);
  void InvalidateDragText();

  const AppSettings& settings_;
  TvWallOptions options_;
  platform::win::SystemTickClock system_clock_;
  TvFileImage image_{};
  int side_;
  engine::protocol::DeviceRecord dragged_{};
  bool dragging_ = false;
  CPoint drag_at_{-1, -1};
  std::uint32_t last_action_ = 0;
  bool acted_ = false;
  int selected_master_ = -1;
  int selected_code_ = 0;
  int selected_window_ = -1;
  std::map<WPARAM, std::function<void()>> waiting_;  // changes applied once their message went
  WPARAM next_ticket_ = 1;
  DecoderSender sender_;
};

}  // namespace center::tvwall
