/*
 * Implements the settings dialog. The constructor builds the four page objects; OnInitDialog
 * creates their windows inside the tab control, sizes them to the area under the tabs and maps the
 * handlers; ShowTab shows one page at a time. Save and Apply save only the software page. Closing
 * hides the dialog, through the main window when one was given, rather than destroying it. A
 * mode-change message ends the dialog and then runs on_mode_change_.
 */
#include "center/settings/config_dlg.h"

#include "center/mainwin/center_dlg.h"
#include "center/settings/settings_resources.h"
#include "center/view_messages.h"
#include "platform/ui/messages.h"

namespace center {
namespace {

// The order must follow the Tab enum, because a tab's index is used as its Tab value in Page and
// ShowTab.
constexpr const char* kTabCaptions[] = {"设备管理", "软件设置", "电视墙设置", "NVR管理设置"};

}  // namespace

CConfigDlg::CConfigDlg(AppSettings& settings, HWND main_window,
                       std::function<void()> on_mode_change,
                       tvwall::TvWallSetOptions tv_wall_options)
    : CDialog(res::kConfigDialog),
      main_window_(main_window),
      on_mode_change_(std::move(on_mode_change)),
      device_page_(settings, CCenterDlg::Instance()),
      soft_page_(settings),
      tv_wall_page_(settings, std::move(tv_wall_options)) {
  // Registered in the constructor, so the templates exist before Create asks for kConfigDialog.
  res::RegisterSettingsResources();
}

CConfigDlg::~CConfigDlg() = default;

BOOL CConfigDlg::Create(CWnd* parent) { return CDialog::Create(res::kConfigDialog, parent); }

void CConfigDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kConfigCancel, cancel_button_);
  DDX_Control(dx, res::kConfigSave, save_button_);
  DDX_Control(dx, res::kConfigTab, tab_);
}

BOOL CConfigDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* help = GetDlgItem(res::kConfigHelp)) help->ShowWindow(SW_HIDE);
  for (int i = 0; i < 4; ++i) tab_.InsertItem(i, kTabCaptions[i]);

  device_page_.Create(&tab_);
  // The software page also receives this dialog's own window handle.
  soft_page_.Create(&tab_, m_hWnd);
  tv_wall_page_.Create(&tab_);
  nvr_page_.Create(&tab_);
  CRect tabs;
  tab_.GetClientRect(&tabs);
  CRect first_tab;
  tab_.GetItemRect(0, &first_tab);
  // Pages fill the tab's client area below the first tab's strip, inset by 2 pixels. For example,
  // a client rectangle of 0,0,600,400 with the first tab ending at y 24 gives 2,26,598,398.
  const CRect page_rect(tabs.left + 2, first_tab.bottom + 2, tabs.right - 2, tabs.bottom - 2);
  for (int tab = 0; tab < 4; ++tab) Page(tab)->MoveWindow(&page_rect);
  MapHandlers();
  // SetCurSel sends no TCN_SELCHANGE, so ShowTab is called directly to hide the other three pages.
  tab_.SetCurSel(kDeviceTab);
  ShowTab(kDeviceTab);
  return TRUE;
}

CWnd* CConfigDlg::Page(int tab) {
  switch (tab) {
    case kDeviceTab: return &device_page_;
    case kSoftwareTab: return &soft_page_;
    case kTvWallTab: return &tv_wall_page_;
    case kNvrTab: return &nvr_page_;
    default: return nullptr;
  }
}

void CConfigDlg::MapHandlers() {
  MapCommand(res::kConfigSave, [this] { OnSave(); });
  MapCommand(res::kConfigCancel, [this] { Leave(); });
  MapCommand(res::kConfigApply, [this] { OnApply(); });
  MapNotify(res::kConfigTab, TCN_SELCHANGE, [this](NMHDR*, LRESULT* result) {
    ShowTab(tab_.GetCurSel());
    *result = 0;
  });
}

void CConfigDlg::ShowTab(int tab) {
  for (int i = 0; i < 4; ++i) Page(i)->ShowWindow(i == tab ? SW_SHOW : SW_HIDE);
  // The NVR list is reloaded every time its tab is shown.
  if (tab == kNvrTab) nvr_page_.ReloadNvrList();
}

BOOL CConfigDlg::PreTranslateMessage(MSG* msg) {
  // Return and Escape neither save nor close the settings.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    // Swallowing the key stops the default dialog handling from running OnOK or OnCancel.
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CConfigDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MANAGE_MODE_CHANGED) {
    // The dialog is ended with Cancel before the callback runs.
    EndDialog(IDCANCEL);
    if (on_mode_change_) on_mode_change_();
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

void CConfigDlg::Leave() {
  // Nothing is undone: the check boxes have written their keys already.
  if (main_window_ != nullptr) {
    ::SendMessage(main_window_, WM_HIDE_SETTINGS, 0, 0);
  } else {
    // Without a main window the dialog only hides, so its pages and their state survive until the
    // next showing.
    ShowWindow(SW_HIDE);
  }
}

void CConfigDlg::OnSave() {
  // A failed save keeps the dialog open.
  if (!soft_page_.Save()) return;
  Leave();
}

void CConfigDlg::OnApply() {
  // On any other tab Apply does nothing.
  if (tab_.GetCurSel() == kSoftwareTab) soft_page_.Save();
}

std::unique_ptr<CConfigDlg> MakeConfigDialog(AppSettings& settings, CDialog& main_window,
                                             std::function<void()> restart) {
  auto dialog = std::make_unique<CConfigDlg>(
      settings, main_window.m_hWnd, [&main_window, restart = std::move(restart)] {
        if (restart) restart();
        main_window.EndDialog(IDCANCEL);
      });
  // Owned by the main window, which stays on top and may cover the screen: an owned window is
  // kept above its owner.
  if (!dialog->Create(&main_window)) return nullptr;
  return dialog;
}

}  // namespace center
