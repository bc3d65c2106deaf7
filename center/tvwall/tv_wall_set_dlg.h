#pragma once
// The TV wall settings page: the grid size, the merged groups and which decoder drives which
// group, drawn on a preview of the grid by dragging layouts and decoders onto it. Every change
// is written to TvFile.cfg at once. Decoders are found with the LAN probe.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "center/app_settings.h"
#include "center/controls/color_list_ctrl.h"
#include "common/controls/skin_buttons.h"
#include "center/lansearch/lan_probe_service.h"
#include "center/tvwall/decoder_link.h"
#include "center/tvwall/tv_plan.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/win/tick_count.h"

namespace center::tvwall {

// A decoder answered the probe: wParam its type, lParam its IPv4 address (network order).
// Posted by the probe service's thread.
inline constexpr UINT WM_DECODER_FOUND = WM_APP + 0x143;

struct TvWallSetOptions {
  std::filesystem::path tv_file;                 // empty: TvFile.cfg in the program folder
  std::uint16_t decoder_port = kDecoderPort;
  const platform::win::TickClock* clock = nullptr;  // null: the system's tick count
  bool search = true;                            // false: no probe service (tests of the plan)
};

class CTvWallSetDlg : public CDialog {
 public:
  static constexpr UINT_PTR kSearchTimer = 1;
  static constexpr UINT kSearchWindowMs = 3000;
  static constexpr std::uint32_t kSearchRepeatMs = 4000;

  CTvWallSetDlg(AppSettings& settings, TvWallSetOptions options = {});
  ~CTvWallSetDlg() override;

  // Creates the page hidden inside `parent`; the decoder search starts when it is first shown.
  BOOL Create(CWnd* parent);

  void LoadTvFile();
  bool SaveTvFile();
  void SetGridSide(int side);
  void StartDecoderSearch();
  // A decoder from the search; a known address is not listed twice.
  void AddDecoder(const std::string& address, int type);
  void SendResolution(int index);
  void DeleteGroup();

  const TvFileImage& image() const { return image_; }
  int side() const { return side_; }
  CRect PreviewArea() const;
  CSelectListCtrl& decoder_list() { return list_; }
  // The button of a layout code (10 to 14).
  common::CHoverRoundButton& layout_button(int code) {
    return layout_buttons_[static_cast<std::size_t>(code - 10)];
  }
  DecoderSender& sender() { return sender_; }
  bool searching() const { return !idle_; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnTimer(UINT_PTR id) override;
  void OnShowWindow(BOOL show, UINT status) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  std::uint32_t Now() const;
  void MapHandlers();
  void ShowGridSideMenu();
  void StartListDrag(int row);
  // What a release over screen k does in each mode; true when the plan changed.
  bool PlaceLayout(int screen);
  bool BindDraggedDecoder(int screen);
  bool FinishMove(int screen);
  void ClearModes();
  void MarkDecoderRow(const std::string& address, bool bound);
  void OnDecoderFound(WPARAM type, LPARAM address);
  void Subscribe();

  AppSettings& settings_;
  TvWallSetOptions options_;
  platform::win::SystemTickClock system_clock_;
  TvFileImage image_{};
  int side_;

  std::array<common::CHoverRoundButton, 5> layout_buttons_;
  CSelectListCtrl list_;
  CButton grid_side_button_, search_button_;

  bool placing_ = false;
  int placing_code_ = 0;
  bool list_drag_ = false;
  std::string drag_address_;
  int list_type_ = 0;  // the type last taken from the list
  bool moving_ = false;
  bool moving_decoder_ = false;
  int move_master_ = -1;
  int move_code_ = 0;
  int selected_screen_ = -1;
  CPoint drag_at_{-1, -1};

  bool idle_ = true;
  bool searched_ = false;
  std::uint32_t last_search_ = 0;
  // The probe service's listener reads the page's handle only; it posts and never waits.
  lansearch::LanProbeService::Subscription subscription_;
  std::shared_ptr<lansearch::LanProbeService> probe_;
  DecoderSender sender_;
};

}  // namespace center::tvwall
