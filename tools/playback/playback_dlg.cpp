/*
 * Runs the playback program's main window: a video window split into panes, a side panel of bitmap
 * buttons with a record calendar, and a time line tree of servers and their channels. Login and
 * date changes run on the one worker thread in worker_. Each posts its result to the GUI thread
 * through a weak pointer to alive_ while the modal wait dialog shows. Ticking a channel opens a
 * client in a free pane of clients_ and used_. A one-second timer reads the first playing client's
 * time into master_second_ and starts segments that are due. Closing cancels the sessions' calls,
 * joins the worker, then disconnects the sessions and drops the renderer.
 */
#include "tools/playback/playback_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/password_handover.h"
#include "common/snapshot_tool.h"
#include "platform/shell/process.h"
#include "platform/ui/app.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"
#include "platform/win/gbk.h"
#include "platform/win/local_time.h"
#include "tools/playback/playback_resources.h"

namespace playback {
namespace {

// The panel colour fills the dialog behind the side panel. The video background is both the
// renderer's fill and the play window's fill. Grid and select colour the pane lines and the
// selected pane's frame.
constexpr COLORREF kPanel = RGB(45, 52, 82);
constexpr COLORREF kVideoBackground = RGB(10, 10, 10);
constexpr COLORREF kGridColour = RGB(50, 50, 100);
constexpr COLORREF kSelectColour = RGB(50, 150, 100);

// Reads the hour from bits 15–19, the minute from bits 20–25 and the second from bits 26–31, the
// layout TimerPass also prints. Hour 1, minute 2, second 3 gives 3600 + 120 + 3 = 3723 seconds
// after midnight.
int SecondOfPacked(std::uint32_t t) {
  return static_cast<int>((t >> 15) & 0x1F) * 3600 + static_cast<int>((t >> 20) & 0x3F) * 60 +
         static_cast<int>((t >> 26) & 0x3F);
}

// Builds the day key handed to the sessions: the year, then the month and day as two digits each,
// with no separators. Month 3 and day 7 end the key in "0307".
std::string DayText(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
  return text;
}

}  // namespace

// ---- the video window ----------------------------------------------------------------------

void CPlayWnd::OnPaint() {
  // The video window keeps no state of its own. Painting and mouse clicks go to the owning dialog,
  // which knows the split and the selection.
  CPaintDC dc(this);
  owner_.PaintPlayWindow(dc);
}

void CPlayWnd::OnLButtonDown(UINT, CPoint point) { owner_.OnVideoLButtonDown(point); }
void CPlayWnd::OnLButtonDblClk(UINT, CPoint point) { owner_.OnVideoLButtonDblClk(point); }
void CPlayWnd::OnRButtonDown(UINT, CPoint point) { owner_.OnVideoRButtonDown(point); }

// ---- results of the workers ----------------------------------------------------------------

struct CPlaybackDlg::LoginResult {
  // Copied from login_generation_ when the login starts. OnLoginResult drops a result whose number
  // is no longer the current one.
  std::uint64_t generation = 0;
  tools::LoginRecord record;
  std::unique_ptr<CFileStreamClientServerInterface> session;
  // Both codes start as failures, so a missing session or a failed connect leaves the login
  // failed.
  int connect_code = RV_FAILED;
  int login_code = RV_FAILED;
  std::uint32_t mask = 0;
  _DVR_INFO info{};
};

// alive_ holds a pointer to this dialog, and workers keep only weak_ptrs to it. A result posted
// after the dialog is destroyed finds the pointer expired and does nothing.
CPlaybackDlg::CPlaybackDlg(tools::ProgramFolders folders, tools::LoginRecord login, CWnd* parent)
    : CDialog(res::kMainDialog, parent),
      folders_(std::move(folders)),
      login_(std::move(login)),
      play_wnd_(*this),
      time_tip_(this),
      wait_(res::kWaitDialog, kWaitTimer, this),
      alive_(std::make_shared<CPlaybackDlg*>(this)) {
  res::RegisterPlaybackResources();
  MapCommand(res::kLogin, [this] { OnLogin(); });
  MapCommand(res::kPrevMonth, [this] { OnPrevMonth(); });
  MapCommand(res::kNextMonth, [this] { OnNextMonth(); });
  MapCommand(res::kSplit, [this] {
    CPoint at;
    ::GetCursorPos(&at);
    show_mode_menu_.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN, at.x, at.y, this);
  });
  // Menu ids map to a split by subtracting 32769, the same base used to tick the current split's
  // menu item. SetSplit ignores results outside 2 to 8.
  MapCommandRange(res::kCmdSplitFirst, res::kCmdSplitLast,
                  [this](UINT id) { SetSplit(static_cast<int>(id) - 32769); });
  MapCommand(res::kFullScreen, [this] { ToggleFullScreen(); });
  MapCommand(res::kCmdFullScreen, [this] { ToggleFullScreen(); });
  MapCommand(res::kCmdListen, [this] { OnListen(); });
  MapCommand(res::kPhoto, [this] { OnPhoto(); });
  MapCommand(res::kPrint, [this] { OnPrint(); });
  MapCommand(res::kPlayPause, [this] { OnPlayPause(); });
  MapCommand(res::kSlow, [this] { OnSlow(); });
  MapCommand(res::kFast, [this] { OnFast(); });
  MapCommand(res::kFrame, [this] { OnFrame(); });
  MapCommand(res::kBackup, [this] { StartBackupProgram(); });
  MapCommand(res::kJump, [this] { OnJump(); });
  MapCommand(res::kMinimise, [this] { ShowWindow(SW_MINIMIZE); });
  MapCommand(res::kAbout, [this] {
    CPlaybackAboutDlg about(this);
    about.DoModal();
  });
  MapCommand(res::kExit, [this] { EndDialog(IDOK); });
  MapNotify(res::kTimeline, NM_CLICK, [this](NMHDR*, LRESULT* result) {
    int flags = 0;
    CTreeListItem* item = tree_.HitTest(tree_.LastClickPoint(), &flags);
    // Clicks away from a check box, and clicks on server rows (type 0), leave *result alone.
    if (item == nullptr || flags != CTreeListCtrl::kHitCheckBox) return;
    const auto* data = reinterpret_cast<const TreeItemData*>(tree_.GetItemData(item));
    // A box turns only when its channel did open or close.
    if (data != nullptr && data->type == 1 && !OnChannelCheck(item)) *result = 1;
  });
}

CPlaybackDlg::~CPlaybackDlg() {
  // The worker is joined before sessions are reset, so no thread is still calling into a session
  // that DisconnectAll frees.
  JoinWorker();
  DisconnectAll();
}

void CPlaybackDlg::JoinWorker() {
  // Every reassignment of worker_ is preceded by this join. Assigning to a joinable std::thread
  // calls std::terminate.
  if (worker_.joinable()) worker_.join();
}

void CPlaybackDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kTimeline, tree_);
  DDX_Control(dx, res::kCalendar, calendar_);
  DDX_Control(dx, res::kTimePicker, time_picker_);
}

BOOL CPlaybackDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  for (UINT id : {res::kLogin, res::kPrevMonth, res::kNextMonth, res::kSplit, res::kFullScreen,
                  res::kPhoto, res::kPrint, res::kSlow, res::kFrame, res::kFast, res::kBackup,
                  res::kJump, res::kMinimise, res::kAbout, res::kExit, res::kPlayPause}) {
    auto button = std::make_unique<CBitmapButton>();
    button->SubclassDlgItem(id, this);
    // Play/pause starts on the pause faces, the ones shown while playing (state 2). Its pointer is
    // kept so SetPlayOrPause can swap the faces.
    if (id == res::kPlayPause) {
      button->LoadBitmaps(res::kPauseFaces[0], res::kPauseFaces[1]);
      play_button_ = button.get();
    } else {
      // The pressed face is the bitmap id right after the normal face.
      button->LoadBitmaps(res::ButtonFace(id), res::ButtonFace(id) + 1);
    }
    buttons_.push_back(std::move(button));
  }
  tooltips_.Create(this);
  // The window covers the whole screen. Layout places everything relative to the resulting client
  // area.
  MoveWindow(0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  time_tip_.Create(res::kTimeTipDialog, this);
  time_tip_.ShowWindow(SW_HIDE);
  SetWindowText("Rewindra");
  if (!show_mode_menu_.LoadMenu(res::kShowModeMenu)) MessageBox("Load show mode menu failed!");
  if (!screen_menu_.LoadMenu(res::kScreenMenu)) MessageBox("Load screen mode menu failed!");
  const auto now = platform::win::GetLocalTime();
  // The calendar counts years from 1900 and months and days from 0. ShowMonthLabel adds 1900 and 1
  // back.
  calendar_.SetToday(now.year - 1900, now.month - 1, now.day - 1);
  calendar_.SetMask(GetLocalRecordDays(now.year, now.month, folders_.data, now.year, now.month, now.day));
  calendar_.on_click = [this](CPoint point) { OnCalendarClick(point); };
  day_ = DayText(now.year, now.month, now.day);
  ShowMonthLabel();
  // Created at a token size, because Layout gives it its real place. CreateRenderer needs this
  // window's handle, so it must come after this line.
  play_wnd_.Create("PLAY", WS_CHILD | WS_VISIBLE, RECT{0, 0, 16, 16}, this);
  Layout();
  CreateRenderer();
  InitTimeline();
  show_mode_menu_.CheckMenuItem(static_cast<UINT>(32769 + split_), MF_CHECKED);
  // The texts must be loaded before InitTooltips reads them.
  texts_.LoadLanguage(ChooseLanguage(folders_.settings, SystemLanguageId()), folders_.installed);
  InitTooltips();
  CreateAudioOutputs();
  // A login given on the command line starts here. Its wait dialog opens when the posted
  // WM_PLAYBACK_WAIT is handled, after the window is up.
  if (login_.HasAddress()) StartLogin(login_);
  return TRUE;
}

// The video window fills the area left of the kPanelWidth-wide panel and above the
// kTimelineHeight-high time line, or the whole client area in full screen. The panel's controls
// are then stacked in centred rows.
void CPlaybackDlg::Layout() {
  CRect client;
  GetClientRect(&client);
  const int panel_left = client.right - kPanelWidth;
  const int bottom = client.bottom - kTimelineHeight;
  if (full_) {
    play_wnd_.MoveWindow(0, 0, client.Width(), client.Height());
  } else {
    play_wnd_.MoveWindow(1, 1, panel_left - 1, bottom - 1);
  }
  const int b = res::kButtonSize;
  const int gap = 8;
  int y = 10;
  const auto row = [&](std::initializer_list<UINT> ids, int height) {
    int width = 0;
    for (UINT id : ids) {
      CRect r;
      GetDlgItem(static_cast<int>(id))->GetWindowRect(&r);
      // Labels, the time picker and the calendar keep their template width. Buttons count as
      // squares of kButtonSize.
      width += (id == res::kMonthLabel || id == res::kPlayTime || id == res::kSpeedLabel ||
                id == res::kTimePicker || id == res::kCalendar)
                   ? r.Width()
                   : b;
    }
    width += gap * (static_cast<int>(ids.size()) - 1);
    // A row is centred in the panel. For example, with a panel 200 wide, four buttons of 32 plus
    // three gaps of 8 make 152, so the row starts 24 in.
    int x = panel_left + (kPanelWidth - width) / 2;
    for (UINT id : ids) {
      CWnd* control = GetDlgItem(static_cast<int>(id));
      CRect r;
      control->GetWindowRect(&r);
      const bool sized = id == res::kMonthLabel || id == res::kPlayTime ||
                         id == res::kSpeedLabel || id == res::kTimePicker || id == res::kCalendar;
      const int w = sized ? r.Width() : b;
      const int h = sized ? r.Height() : b;
      // A control lower than its row is centred vertically within it.
      control->MoveWindow(x, y + (height - h) / 2, w, h);
      x += w + gap;
    }
    y += height + gap;
  };
  // Exit at the top right corner, minimise and about to its left.
  GetDlgItem(res::kExit)->MoveWindow(client.right - b - 4, 4, b, b);
  GetDlgItem(res::kMinimise)->MoveWindow(client.right - 2 * b - 8, 4, b, b);
  GetDlgItem(res::kAbout)->MoveWindow(client.right - 3 * b - 12, 4, b, b);
  // Rows start below the corner buttons. Each row moves y down by its height plus the gap.
  y = b + 16;
  row({res::kLogin}, b);
  row({res::kPrevMonth, res::kMonthLabel, res::kNextMonth}, b);
  row({res::kCalendar}, 180);
  row({res::kSplit, res::kFullScreen, res::kPhoto, res::kPrint}, b);
  row({res::kPlayPause, res::kSlow, res::kFrame, res::kFast}, b);
  row({res::kBackup}, b);
  row({res::kTimePicker, res::kJump}, b);
  row({res::kPlayTime, res::kSpeedLabel}, 24);
}

void CPlaybackDlg::InitTimeline() {
  CRect client;
  GetClientRect(&client);
  tree_.MoveWindow(0, client.bottom - kTimelineHeight, client.Width(), kTimelineHeight - 1);
  tree_.SetMainWindowHwnd(m_hWnd);
  tree_.SetStyle(0x804F7761);
  // 173 pixels are taken off for the name column's share. The remaining width c is split evenly
  // into 24 hour columns, and the remainder c % 24 is added to the name column. A client 1373 wide
  // gives c = 1200: 50 per hour and 150 for names.
  const int c = client.Width() - 173;
  tree_.SetTimeProgressBarLen(c - c % 24);
  tree_.InsertColumn("", 0x104145, 0, -1, 0, 0);
  // Column 0 holds the names. Columns 1 to 24 are labelled with the hours 0 to 23.
  for (int h = 0; h < 24; ++h) tree_.InsertColumn(std::to_string(h), 0x104444, 0, -1, 0, 0);
  for (int k = 0; k <= 24; ++k) tree_.SetColumnModify(k, 1);
  tree_.SetColumnWidth(0, c % 24 + 150, 10, c % 24 + 250);
  for (int k = 1; k <= 24; ++k) tree_.SetColumnWidth(k, c / 24, c / 24, c);
}

// Also runs through RefreshTexts after a language change. A control that already has a tip has its
// text replaced, so no second tool is added.
void CPlaybackDlg::InitTooltips() {
  const struct {
    UINT id;
    TextId text;
  } tips[] = {{res::kLogin, TextId::kLogin},       {res::kMinimise, TextId::kMin},
              {res::kAbout, TextId::kAbout},       {res::kExit, TextId::kExit},
              {res::kPrevMonth, TextId::kPrev},    {res::kNextMonth, TextId::kNext},
              {res::kSplit, TextId::kShowMode},    {res::kFullScreen, TextId::kFullScreen},
              {res::kPhoto, TextId::kPhoto},       {res::kPrint, TextId::kPrint},
              {res::kPlayPause, TextId::kPlay},    {res::kFrame, TextId::kFramePlay},
              {res::kFast, TextId::kForwardPlay},  {res::kSlow, TextId::kSlowPlay},
              {res::kJump, TextId::kJump}};
  for (const auto& tip : tips) {
    CWnd* control = GetDlgItem(static_cast<int>(tip.id));
    if (control == nullptr) continue;
    if (tooltips_.GetToolText(control).empty()) {
      tooltips_.AddTool(control, texts_.Text(tip.text));
    } else {
      tooltips_.UpdateTipText(texts_.Text(tip.text), control);
    }
  }
  tooltips_.Activate(TRUE);
  if (CMenu* sub = screen_menu_.GetSubMenu(0)) {
    // The full-screen item is deleted and inserted again at the top, so its label follows the
    // loaded language.
    sub->DeleteMenu(res::kCmdFullScreen, MF_BYCOMMAND);
    sub->InsertMenu(0, MF_BYPOSITION | MF_STRING, res::kCmdFullScreen,
                    texts_.Text(TextId::kFullScreen).c_str());
  }
}

void CPlaybackDlg::RefreshTexts() { InitTooltips(); }

std::string CPlaybackDlg::ToolTipOf(UINT control) const {
  CWnd* wnd = GetDlgItem(static_cast<int>(control));
  return wnd != nullptr ? tooltips_.GetToolText(wnd) : std::string();
}

void CPlaybackDlg::CreateAudioOutputs() {
  g711_ = std::make_unique<_G711_BUFFER>();
  voice_decoder_ = std::make_unique<CHiVoiceDecoder>();
  const int types[] = {CWaveAudio::kPcm16, CWaveAudio::kPcm16, CWaveAudio::kPcm16Declared8000};
  for (std::size_t i = 0; i < players_.size(); ++i) {
    auto player = std::make_unique<CWaveAudio>();
    // When OpenPlayback fails, the slot stays empty, and OpenChannel passes that empty output on
    // to each client.
    if (player->OpenPlayback(types[i])) players_[i] = std::move(player);
  }
}

bool CPlaybackDlg::CreateRenderer() {
  // The old renderer goes only once every client has taken the new one: until then a play
  // thread may be drawing a picture into it, and taking the new one waits for that picture.
  const std::unique_ptr<engine::CVideoRender> old = std::move(render_);
  render_ = std::make_unique<engine::CVideoRender>(play_wnd_.m_hWnd, kVideoBackground);
  // Every pane's size is set before the pane count. A split of 3 gives 9 panes.
  for (int pane = 0; pane < split_ * split_; ++pane) render_->SetPaneSize(1920, 1280, pane);
  render_->SetPaneCount(split_ * split_);
  const bool made = render_->CreateAllSurfaces() >= 0;
  // A failure is only printed. Clients still move to the new renderer, and the result tells the
  // caller.
  if (!made) std::printf("Create video render surfaces failed!\n");
  ApplyToClients([this](CFileStreamClientInterface& c) { c.SetRender(render_.get()); });
  return made;
}

// ---- painting -------------------------------------------------------------------------------

BOOL CPlaybackDlg::OnEraseBkgnd(CDC*) { return TRUE; }

void CPlaybackDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  // The panel colour goes under everything, and the calendar draws itself on top.
  dc.FillSolidRect(&client, kPanel);
  calendar_.Draw();
}

// Panes are numbered row by row. With split_ 3 and a 900×600 client area, pane 5 is column 2, row
// 1, the rectangle from 600,200 to 900,400.
CRect CPlaybackDlg::PaneRect(int pane) const {
  CRect client;
  play_wnd_.GetClientRect(&client);
  const int w = client.Width() / split_;
  const int h = client.Height() / split_;
  const int column = pane % split_;
  const int row = pane / split_;
  return CRect(column * w, row * h, (column + 1) * w, (row + 1) * h);
}

void CPlaybackDlg::PaintPlayWindow(CDC& dc) {
  CRect client;
  play_wnd_.GetClientRect(&client);
  dc.FillSolidRect(&client, kVideoBackground);
  // While single_ is set, only the background is painted: no grid and no selection frame.
  if (single_) return;
  CPen grid(PS_SOLID, 1, kGridColour);
  dc.SelectObject(&grid);
  const int w = client.Width() / split_;
  const int h = client.Height() / split_;
  for (int i = 0; i <= split_; ++i) {
    // The lines at the right and bottom edges are pulled in one pixel, so they stay inside the
    // client area.
    const int x = std::min(i * w, client.right - 1);
    const int y = std::min(i * h, client.bottom - 1);
    dc.MoveTo(x, 0);
    dc.LineTo(x, client.bottom);
    dc.MoveTo(0, y);
    dc.LineTo(client.right, y);
  }
  CPen select(PS_SOLID, 1, kSelectColour);
  dc.SelectObject(&select);
  const CRect cell = PaneRect(selected_);
  // The selection frame sits one pixel inside the pane's grid lines.
  dc.MoveTo(cell.left + 1, cell.top + 1);
  dc.LineTo(cell.right - 1, cell.top + 1);
  dc.LineTo(cell.right - 1, cell.bottom - 1);
  dc.LineTo(cell.left + 1, cell.bottom - 1);
  dc.LineTo(cell.left + 1, cell.top + 1);
}

int CPlaybackDlg::PaneAt(CPoint point) const {
  // In single mode every click belongs to the selected pane.
  if (single_) return selected_;
  CRect client;
  play_wnd_.GetClientRect(&client);
  if (!client.PtInRect(point)) return -1;
  for (int pane = 0; pane < split_ * split_; ++pane) {
    const CRect r = PaneRect(pane);
    // The comparisons are strict, so a point exactly on a grid line is in no pane and gives -1.
    if (point.x > r.left && point.x < r.right && point.y > r.top && point.y < r.bottom) {
      return pane;
    }
  }
  return -1;
}

void CPlaybackDlg::OnVideoLButtonDown(CPoint point) {
  if (single_) return;
  const int pane = PaneAt(point);
  if (pane < 0) return;
  selected_ = pane;
  select_point_ = point;
  play_wnd_.Invalidate(FALSE);
}

void CPlaybackDlg::OnVideoLButtonDblClk(CPoint point) {
  const int pane = PaneAt(point);
  // Only a pane with a channel can be shown alone. A double click on an empty pane does nothing.
  if (pane < 0 || !used_[pane]) return;
  single_ = !single_;
  selected_ = pane;
  render_->ToggleSinglePane(pane);
  play_wnd_.Invalidate();
}

void CPlaybackDlg::OnVideoRButtonDown(CPoint point) {
  const int pane = PaneAt(point);
  if (pane < 0) return;
  CMenu* menu = screen_menu_.GetSubMenu(0);
  if (menu == nullptr) return;
  // Only a pane with a channel becomes selected and enables Listen. The Listen tick shows whether
  // audio follows that pane.
  if (used_[pane]) {
    selected_ = pane;
    menu->EnableMenuItem(res::kCmdListen, MF_ENABLED);
    play_wnd_.Invalidate(FALSE);
  } else {
    menu->EnableMenuItem(res::kCmdListen, MF_GRAYED);
  }
  menu->CheckMenuItem(res::kCmdListen, audio_pane_ == selected_ && used_[pane] ? MF_CHECKED : MF_UNCHECKED);
  menu->CheckMenuItem(res::kCmdFullScreen, full_ ? MF_CHECKED : MF_UNCHECKED);
  CPoint at;
  ::GetCursorPos(&at);
  menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
}

// Called before anything that changes panes or the layout, so the renderer is back in grid mode
// first.
void CPlaybackDlg::LeaveSinglePane() {
  if (!single_) return;
  single_ = false;
  render_->ToggleSinglePane(0);
  play_wnd_.Invalidate();
}

void CPlaybackDlg::ClearPane(int pane) {
  // render_ is checked because the destructor's DisconnectAll runs after OnDestroy has reset it.
  if (render_ && pane >= 0 && pane < kPanes) {
    render_->ClearPane(pane, "");
    // A pane still in use takes its client's next pictures again.
    if (used_[pane]) render_->OpenPane(pane);
  }
  if (play_wnd_.m_hWnd != nullptr) play_wnd_.Invalidate(FALSE);
}

void CPlaybackDlg::SetDisplayAll(int show) {
  ApplyToClients([show](CFileStreamClientInterface& c) { c.SetDisplay(show); });
}

void CPlaybackDlg::SetSplit(int n) {
  // Accepts 2 to 8 panes per side. Choosing the current split does nothing.
  if (n < 2 || n > 8 || n == split_) return;
  LeaveSinglePane();
  // Drawing is switched off on every client first, so no play thread is inside a drawing call
  // while the surfaces change; the renderer's own layout lock keeps the rest out.
  SetDisplayAll(0);
  show_mode_menu_.CheckMenuItem(static_cast<UINT>(32769 + split_), MF_UNCHECKED);
  split_ = n;
  show_mode_menu_.CheckMenuItem(static_cast<UINT>(32769 + split_), MF_CHECKED);
  render_->SetPaneCount(n * n);
  if (render_->CreateAllSurfaces() < 0) {
    MessageBox("FAILED( m_pVideoRender->CreateSurfaces()");
    return;
  }
  SetDisplayAll(1);
  play_wnd_.Invalidate();
}

// Hides or shows the panel's buttons and controls and lays the video window out again. A new
// renderer is built for the resized window while drawing is off on every client. The time tip is
// hidden because the time line it points at may now be hidden.
void CPlaybackDlg::ToggleFullScreen() {
  LeaveSinglePane();
  full_ = !full_;
  const int show = full_ ? SW_HIDE : SW_SHOW;
  for (const auto& button : buttons_) button->ShowWindow(show);
  for (UINT id : {res::kCalendar, res::kMonthLabel, res::kPlayTime, res::kSpeedLabel,
                  res::kTimePicker, res::kTimeline}) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->ShowWindow(show);
  }
  SetDisplayAll(0);
  play_wnd_.ShowWindow(SW_HIDE);
  Layout();
  play_wnd_.ShowWindow(SW_SHOW);
  CreateRenderer();
  SetDisplayAll(1);
  time_tip_.ShowWindow(SW_HIDE);
}

// ---- login ----------------------------------------------------------------------------------

void CPlaybackDlg::OnLogin() {
  // The login dialog shares texts_, so a language chosen there is already loaded when StartLogin
  // refreshes the tooltips.
  CPlaybackLoginDlg dialog(texts_, folders_, this);
  if (dialog.DoModal() != IDOK) return;
  tools::LoginRecord record;
  record.type = dialog.type();
  record.ip = dialog.address();
  record.port = dialog.port();
  record.user = dialog.user();
  record.password = dialog.password();
  StartLogin(record);
}

void CPlaybackDlg::StartLogin(const tools::LoginRecord& record) {
  if (Busy()) return;
  RefreshTexts();
  KillTimer(kTimer);
  // Even a login that stops below, for an empty address or a long password, has already
  // disconnected the old sessions.
  DisconnectAll();
  if (record.ip.empty()) return;
  if (record.password.size() > tools::kProtocolPasswordChars) {
    // Sending the first 12 would log in with another password than the one given.
    MessageBox("The recorder accepts passwords of at most 12 characters.", "Rewindra",
               MB_OK | MB_ICONWARNING);
    return;
  }
  // The previous worker, from a login or a date change, must be joined before worker_ is assigned
  // again.
  JoinWorker();
  login_running_ = true;
  wait_.SetDone(false);
  auto result = std::make_unique<LoginResult>();
  // Each start raises login_generation_, so a result from an earlier start is dropped when it
  // arrives.
  result->generation = ++login_generation_;
  result->record = record;
  // Made here, so that a close can cancel its login: it lives (with the worker, then in the
  // posted result) until OnLoginResult runs on this thread.
  result->session.reset(CRvClientSDKFacotry::OnCreateFileStreamClientServer());
  // The worker owns the session from here on. This raw pointer lets CancelWork reach it, and
  // OnLoginResult clears it.
  logging_in_ = result->session.get();
  // The day is copied, so the worker never reads day_ while the GUI thread may change it.
  const std::string day = day_;
  std::weak_ptr<CPlaybackDlg*> alive = alive_;
  worker_ = std::thread([result = std::move(result), day, alive]() mutable {
    LoginResult& r = *result;
    if (r.session) {
      r.connect_code = r.session->Connect(r.record.ip.c_str(), r.record.port,
                                          r.record.user.c_str(), r.record.password.c_str());
      if (r.connect_code == RV_OK) {
        r.login_code = r.session->Login(day.c_str());
        if (r.login_code == RV_OK) {
          r.mask = r.session->GetRecordDayMask();
          r.session->ClearRecordDayMask();
          r.session->GetDeviceInfo(&r.info);
        }
      }
    }
    // The move-only result is wrapped in a shared_ptr so that the posted lambda can be copied. The
    // result is moved out again on the GUI thread.
    auto shared = std::make_shared<std::unique_ptr<LoginResult>>(std::move(result));
    platform::ui::PostToGuiThread([alive, shared] {
      if (auto owner = alive.lock()) (*owner)->OnLoginResult(std::move(*shared));
    });
  });
  // The wait dialog is posted, not called, so its modal loop starts from the message queue after
  // this method, and OnInitDialog on the first login, has returned.
  PostMessage(res::WM_PLAYBACK_WAIT);
}

void CPlaybackDlg::OnLoginResult(std::unique_ptr<LoginResult> r) {
  // The worker has already posted its last step, so this join only waits for the thread to exit.
  JoinWorker();
  login_running_ = false;
  logging_in_ = nullptr;
  wait_.SetDone(true);
  // A login the closing window cancelled says nothing.
  if (closing_) return;
  // A result from an older start is ignored. Its session is freed when r goes out of scope.
  if (r->generation != login_generation_) return;
  if (!r->session) return;
  if (r->connect_code != RV_OK) {
    r->session->Disconnect();
    MessageBox("连接服务器失败！");
    return;
  }
  if (r->login_code != RV_OK) {
    r->session->Disconnect();
    if (r->login_code == RV_LOGIN_REJECTED) MessageBox("验证用户名密码失败！");
    return;
  }
  // A session takes the first empty slot. When none is free, it is disconnected and dropped.
  const auto free_slot = std::find(sessions_.begin(), sessions_.end(), nullptr);
  if (free_slot == sessions_.end()) {
    r->session->Disconnect();
    return;
  }
  calendar_.SetMask(r->mask);
  CFileStreamClientServerInterface* session = r->session.get();
  *free_slot = std::move(r->session);
  if (session->GetFileLists() == nullptr) return;
  if (!AddServer(session, r->info)) return;
  login_ = r->record;
  logged_in_ = true;
  SetTimer(kTimer, 1000);
}

// Adds one server row and a child row for each present channel, at most 64 of byChannelCount. Each
// child is linked to that channel's file list. tree_data_ owns every TreeItemData, and the tree
// holds only raw pointers to them.
bool CPlaybackDlg::AddServer(CFileStreamClientServerInterface* session, const _DVR_INFO& info) {
  _FI_INFO_NEW_** lists = session->GetFileLists();
  CTreeListItem* server = tree_.InsertItem(session->GetIp(), CTreeListCtrl::Special(0xFFFF0001),
                                           CTreeListCtrl::Special(0xFFFF0002));
  auto server_data = std::make_unique<TreeItemData>();
  server_data->type = 0;
  server_data->port = session->GetPort();
  server_data->ip = session->GetIp();
  server->SetCheck(0);
  tree_.SetItemData(server, reinterpret_cast<DWORD_PTR>(server_data.get()));
  tree_data_.push_back(std::move(server_data));
  const int count = std::min<int>(info.byChannelCount, 64);
  for (int channel = 0; channel < count; ++channel) {
    const _DVR_INFO_CHANNEL& entry = info.channels[channel];
    if (entry.byPresent == 0) continue;
    // strnlen stops at the field's end when a name fills the field without a terminator.
    const std::string name(entry.szName, strnlen(entry.szName, sizeof entry.szName));
    char fallback[24];
    std::snprintf(fallback, sizeof fallback, "CH %02d", channel + 1);
    // Names are converted from GBK. An empty name shows as "CH" and the channel number plus one,
    // such as "CH 01".
    CTreeListItem* item = tree_.InsertItem(name.empty() ? fallback : platform::win::GbkToUtf8(name),
                                           server, CTreeListCtrl::Special(0xFFFF0002));
    item->SetCheck(0);
    tree_.SetItemFileList(item, lists != nullptr ? lists[channel] : nullptr);
    auto data = std::make_unique<TreeItemData>();
    data->type = 1;
    data->port = session->GetPort();
    data->channel = channel;
    data->ip = session->GetIp();
    tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(data.get()));
    tree_data_.push_back(std::move(data));
  }
  tree_.Expand(server, 2);
  return true;
}

void CPlaybackDlg::DisconnectAll() {
  // render_ is null once OnDestroy has run, so single-pane mode is left only while a renderer
  // exists.
  if (render_) LeaveSinglePane();
  // The time line lets go of the sessions' lists before the sessions free them.
  tree_.DeleteAllItems();
  tree_data_.clear();
  for (auto& session : sessions_) {
    if (!session) continue;
    session->Disconnect();
    session.reset();
  }
  for (int pane = 0; pane < kPanes; ++pane) {
    const bool was_used = used_[pane];
    clients_[pane] = nullptr;
    used_[pane] = false;
    if (was_used) ClearPane(pane);
  }
  // The master second is cleared, so the next opened channel has no time to join.
  master_second_ = kNoSecond;
  open_channels_ = 0;
  logged_in_ = false;
  if (play_wnd_.m_hWnd != nullptr) play_wnd_.Invalidate();
}

CFileStreamClientServerInterface* CPlaybackDlg::FindServer(const std::string& ip, int port) const {
  for (const auto& session : sessions_) {
    if (session && ip == session->GetIp() && session->GetPort() == port) return session.get();
  }
  return nullptr;
}

// ---- channels -------------------------------------------------------------------------------

bool CPlaybackDlg::OnChannelCheck(CTreeListItem* item) {
  const auto* data = reinterpret_cast<const TreeItemData*>(tree_.GetItemData(item));
  if (data == nullptr) return false;
  // The control tells before it toggles: checked now means this click unchecks it. Unticking
  // always turns the box (a channel without a client has nothing to close).
  if (item->GetCheck() != 0) {
    CloseChannel(data->ip, data->port, data->channel);
    return true;
  }
  return OpenChannel(data->ip, data->port, data->channel, item->GetText(0));
}

bool CPlaybackDlg::OpenChannel(const std::string& ip, int port, int channel,
                               const std::string& name) {
  // Refused while busy, for an unknown server, and for a channel that already has a client
  // (GetClientId of 0 or more).
  if (Busy()) return false;
  LeaveSinglePane();
  CFileStreamClientServerInterface* session = FindServer(ip, port);
  if (session == nullptr || session->GetClientId(channel) >= 0) return false;
  // Any free pane of the 64, shown or not (a larger split shows it).
  int pane = -1;
  for (int p = 0; p < kPanes; ++p) {
    if (!used_[p]) {
      pane = p;
      break;
    }
  }
  if (pane < 0) {
    MessageBox("No idle screen for play!");
    return false;
  }
  CFileStreamClientInterface* client =
      session->CreateClient(render_.get(), m_hWnd, channel, pane, name.c_str());
  if (client == nullptr) return false;
  render_->OpenPane(pane);
  client->SetAudioOutputs(players_[0].get(), players_[1].get(), players_[2].get(), g711_.get(),
                          voice_decoder_.get());
  // The new client gets the current audio pane and, below, the current state and speed, so it
  // matches the other panes.
  client->SetAudioChannel(audio_pane_);
  // A channel opened while the others are paused or at another speed joins them so.
  if (play_state_ != 2 || speed_ != 1) client->SetPlayStateSpeed(play_state_, speed_);
  clients_[pane] = client;
  used_[pane] = true;
  ++open_channels_;
  // SeekTo joins the others at master_second_. When it finds nothing and this is the only open
  // channel, the earliest segment starts instead.
  const bool found = client->SeekTo(master_second_);
  if (!found && open_channels_ == 1) PlayEarliestSegment();
  return true;
}

void CPlaybackDlg::CloseChannel(const std::string& ip, int port, int channel) {
  CFileStreamClientServerInterface* session = FindServer(ip, port);
  if (session == nullptr) return;
  const int pane = session->GetClientId(channel);
  if (pane < 0) return;  // never opened (or refused): nothing to close, nothing to count
  // Single mode is left when the closed pane is the one shown alone.
  if (single_ && pane == selected_) LeaveSinglePane();
  session->DeleteClient(channel);
  --open_channels_;
  if (pane >= 0 && pane < kPanes) {
    clients_[pane] = nullptr;
    used_[pane] = false;
    ClearPane(pane);
  }
  // When no client is left playing, the remaining clients' earliest waiting segment starts.
  if (!AnyPlaying()) PlayEarliestSegment();
}

// ---- play commands --------------------------------------------------------------------------

void CPlaybackDlg::ApplyToClients(const std::function<void(CFileStreamClientInterface&)>& action) {
  for (CFileStreamClientInterface* client : clients_) {
    if (client != nullptr) action(*client);
  }
}

void CPlaybackDlg::UpdateSpeedLabel() {
  char text[48];
  // Slow speeds read as a fraction. speed_ 4 shows "1/4X" in state 6 and "4X" in any other state.
  std::snprintf(text, sizeof text, play_state_ == 6 ? "1/%dX" : "%dX", speed_);
  SetDlgItemText(res::kSpeedLabel, text);
}

std::string CPlaybackDlg::SpeedLabelText() const { return GetDlgItemText(res::kSpeedLabel); }

// State 2 is playing and 1 is paused. Any other state, such as frame, slow or fast, goes to
// playing.
void CPlaybackDlg::OnPlayPause() { SetPlayOrPause(play_state_ == 2 ? 1 : 2); }

void CPlaybackDlg::SetPlayOrPause(int state) {
  play_state_ = state;
  // The play faces show while paused, and the pause faces while playing.
  const auto& faces = state == 1 ? res::kPlayFaces : res::kPauseFaces;
  play_button_->LoadBitmaps(faces[0], faces[1]);
  play_button_->Invalidate();
  // Panes between segments stay so: they start their next segment in this state.
  ApplyToClients([state](CFileStreamClientInterface& c) { c.SetPlayState(state); });
  UpdateSpeedLabel();
}

void CPlaybackDlg::OnFrame() {
  play_state_ = 4;
  speed_ = 1;
  ApplyToClients([](CFileStreamClientInterface& c) { c.SetPlayStateSpeed(4, 1); });
  UpdateSpeedLabel();
}

void CPlaybackDlg::OnSlow() {
  // Slow and fast share speed_, which doubles on each press: 1, 2, 4, 8, and then 16 wraps back to
  // 1. Switching between slow and fast keeps doubling the current factor.
  speed_ *= 2;
  if (speed_ > 6 && speed_ != 8) speed_ = 1;
  play_state_ = 6;
  const int speed = speed_;
  ApplyToClients([speed](CFileStreamClientInterface& c) { c.SetPlayStateSpeed(6, speed); });
  UpdateSpeedLabel();
}

void CPlaybackDlg::OnFast() {
  speed_ *= 2;
  if (speed_ > 6 && speed_ != 8) speed_ = 1;
  play_state_ = 3;
  const int speed = speed_;
  ApplyToClients([speed](CFileStreamClientInterface& c) { c.SetPlayStateSpeed(3, speed); });
  UpdateSpeedLabel();
}

void CPlaybackDlg::OnJump() {
  platform::win::SystemTime t;
  if (!time_picker_.GetTime(t)) return;
  // Converts the picked time to seconds of the day. OnTimelineJump ignores a time that no channel
  // recorded.
  OnTimelineJump(t.hour * 3600 + t.minute * 60 + t.second);
}

void CPlaybackDlg::OnListen() {
  // Listen on the pane that already has audio turns audio off (-1). Otherwise audio moves to the
  // selected pane.
  audio_pane_ = audio_pane_ == selected_ ? -1 : selected_;
  const int pane = audio_pane_;
  ApplyToClients([pane](CFileStreamClientInterface& c) { c.SetAudioChannel(pane); });
}

void CPlaybackDlg::Capture(bool print) {
  if (selected_ < 0 || selected_ >= kPanes || clients_[selected_] == nullptr) return;
  CFileStreamClientInterface* client = clients_[selected_];
  client->AllocCapture();
  const unsigned char* buffer = client->GetCapture();
  if (buffer != nullptr) {
    common::CSnapshotTool tool(common::MakeWindowSnapshotDialogs(this));
    if (print) {
      tool.PrintFrame(client->GetWidth(), client->GetHeight(), buffer);
    } else {
      tool.SaveSnapshotAs(client->GetWidth(), client->GetHeight(), buffer);
    }
  }
  // Runs even when GetCapture returned null, pairing every AllocCapture with a free.
  client->FreeCapture();
}

void CPlaybackDlg::OnPhoto() { Capture(false); }
void CPlaybackDlg::OnPrint() { Capture(true); }

// ---- time keeping ---------------------------------------------------------------------------

bool CPlaybackDlg::AnyPlaying() const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [](CFileStreamClientInterface* c) { return c != nullptr && c->GetPlayState() != 0; });
}

// Every client is stopped and its pane cleared before any seek, so all of them restart in one
// OpenEach pass. Returns whether any client found a recording at that second.
bool CPlaybackDlg::SeekAll(int second) {
  for (int pane = 0; pane < kPanes; ++pane) {
    if (clients_[pane] == nullptr) continue;
    clients_[pane]->Stop();
    ClearPane(pane);
  }
  std::vector<CFileStreamClientInterface*> all;
  for (CFileStreamClientInterface* c : clients_) {
    if (c != nullptr) all.push_back(c);
  }
  return OpenEach(all, [second](CFileStreamClientInterface& c) { return c.SeekTo(second); });
}

bool CPlaybackDlg::OpenEach(const std::vector<CFileStreamClientInterface*>& clients,
                            const std::function<bool(CFileStreamClientInterface&)>& open) {
  // Each client opens its segment on its own worker and paces from its session's clock, so
  // panes started in one pass play side by side.
  bool any = false;
  // open runs for every client even after one succeeds, because the call comes before || and so is
  // never skipped.
  for (CFileStreamClientInterface* c : clients) any = open(*c) || any;
  return any;
}

bool CPlaybackDlg::PlayEarliestSegment() {
  int earliest = kNoSecond;
  for (CFileStreamClientInterface* c : clients_) {
    if (c != nullptr) earliest = std::min(earliest, c->GetNextSegmentStart());
  }
  // kNoSecond marks that no client has a next segment.
  if (earliest >= kNoSecond) return false;
  std::vector<CFileStreamClientInterface*> due;
  for (CFileStreamClientInterface* c : clients_) {
    // Only clients whose next segment starts at the earliest second start now. The rest wait until
    // PlayDueSegments reaches their start.
    if (c != nullptr && c->GetNextSegmentStart() == earliest) due.push_back(c);
  }
  return OpenEach(due, [earliest](CFileStreamClientInterface& c) {
    return c.PlaySegmentAt(earliest);
  });
}

void CPlaybackDlg::PlayDueSegments() {
  const int second = master_second_;
  std::vector<CFileStreamClientInterface*> waiting;
  for (CFileStreamClientInterface* c : clients_) {
    // Stopped clients (state 0) whose next segment starts at or before the master second start it.
    // This is checked once per timer pass.
    if (c != nullptr && c->GetPlayState() == 0 && c->GetNextSegmentStart() <= second) {
      waiting.push_back(c);
    }
  }
  OpenEach(waiting, [second](CFileStreamClientInterface& c) { return c.PlayDueSegment(second); });
}

void CPlaybackDlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) return CDialog::OnTimer(id);
  TimerPass();
}

void CPlaybackDlg::TimerPass() {
  if (Busy()) return;
  RefreshLists();
  // A master second past 86400, the seconds in a day, restarts everything from midnight.
  if (master_second_ > 86400) {
    master_second_ = 0;
    if (!SeekAll(0)) PlayEarliestSegment();
  }
  // Only the first playing client that already has a picture sets the clock, the shown time and
  // the time line cursor.
  for (CFileStreamClientInterface* c : clients_) {
    if (c == nullptr || c->GetPlayState() == 0) continue;
    _DATETIME t{};
    c->GetPlayTime(&t);
    if (t.dwTime == 0) continue;  // still opening: no picture yet
    char text[48];
    // The year sits in the low 6 bits and is printed after "20". The month is in bits 6–9 and the
    // day in bits 10–14.
    std::snprintf(text, sizeof text, "20%02d-%02d-%02d %02d:%02d:%02d", t.dwTime & 0x3F,
                  (t.dwTime >> 6) & 0xF, (t.dwTime >> 10) & 0x1F, (t.dwTime >> 15) & 0x1F,
                  (t.dwTime >> 20) & 0x3F, (t.dwTime >> 26) & 0x3F);
    SetDlgItemText(res::kPlayTime, text);
    master_second_ = SecondOfPacked(t.dwTime);
    tree_.SetPlayCursorPos(t);
    break;
  }
  PlayDueSegments();
}

// A client posts this when its segment ends, with the pane in lParam. If NextSegment finds no
// successor and nothing else plays, the earliest waiting segment starts.
void CPlaybackDlg::OnPlaybackSegmentEnd(int pane) {
  if (pane < 0 || pane >= kPanes || Busy()) return;
  CFileStreamClientInterface* client = clients_[pane];
  if (client == nullptr) return;
  LeaveSinglePane();
  RefreshLists();
  // The ended segment's last picture goes: a pane without a successor shows nothing old.
  ClearPane(pane);
  if (!client->NextSegment() && !AnyPlaying()) PlayEarliestSegment();
}

void CPlaybackDlg::OnTimelineJump(int second) {
  if (Busy()) return;
  bool covered = false;
  for (CFileStreamClientInterface* c : clients_) {
    if (c != nullptr && c->HasRecordingAt(second)) covered = true;
  }
  // A jump to a time that no open channel recorded is ignored. The clock and the playing panes
  // stay as they were.
  if (!covered) return;
  master_second_ = second;
  if (!SeekAll(second)) PlayEarliestSegment();
}

void CPlaybackDlg::ShowTimeTip(int second, int x) {
  // A negative second hides the tip. Otherwise it shows hh:mm:ss near x pixels into the time line,
  // so 3723 shows "01:02:03".
  if (second < 0) {
    time_tip_.ShowWindow(SW_HIDE);
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  time_tip_.SetText(text);
  CRect line;
  tree_.GetWindowRect(&line);
  time_tip_.SetWindowPos(&wndTopMost, line.left + x + 5, line.top + 4, 60, 15,
                         SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// ---- lists and the day ----------------------------------------------------------------------

void CPlaybackDlg::UpdateChannelLists(const std::string& ip, int port, _FI_INFO_NEW_** lists) {
  for (CTreeListItem* server = tree_.GetRootItem(); server != nullptr;
       server = tree_.GetNextSiblingItem(server)) {
    const auto* data = reinterpret_cast<const TreeItemData*>(tree_.GetItemData(server));
    // Server rows are matched by ip and port. Each of their channel rows then takes the list at
    // its channel index.
    if (data == nullptr || data->ip != ip || data->port != port) continue;
    for (CTreeListItem* item = tree_.GetChildItem(server); item != nullptr;
         item = tree_.GetNextSiblingItem(item)) {
      const auto* channel = reinterpret_cast<const TreeItemData*>(tree_.GetItemData(item));
      if (channel == nullptr) continue;
      tree_.SetItemFileList(item, lists != nullptr ? lists[channel->channel] : nullptr);
    }
  }
}

void CPlaybackDlg::RefreshLists() {
  // Lists the recorder pushed unasked replace the old ones inside the session, which frees a
  // generation only when the next arrives: the time line takes the current ones before that.
  for (const auto& session : sessions_) {
    if (session) UpdateChannelLists(session->GetIp(), session->GetPort(), session->GetFileLists());
  }
}

void CPlaybackDlg::ShowMonthLabel() {
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d", calendar_.ShownYear() + 1900,
                calendar_.ShownMonth() + 1);
  SetDlgItemText(res::kMonthLabel, text);
}

void CPlaybackDlg::OnCalendarClick(CPoint point) {
  if (Busy() || !calendar_.HitDay(point)) return;
  int y = 0, m = 0, d = 0;
  calendar_.GetSelectedDate(&y, &m, &d);
  const std::string day = DayText(y, m, d);
  // Clicking the day already shown does nothing. Another day starts the date change worker.
  if (day == day_) return;
  day_ = day;
  StartDateChange();
}

void CPlaybackDlg::OnPrevMonth() { TurnMonth(false); }

void CPlaybackDlg::OnNextMonth() { TurnMonth(true); }

// The same day of the other month (its last day when it is shorter) becomes the day played.
void CPlaybackDlg::TurnMonth(bool next) {
  if (Busy()) return;
  if (next) {
    calendar_.NextMonth();
  } else {
    calendar_.PrevMonth();
  }
  // A day past the new month's end moves to its last day. Index 30, the 31st, becomes 29 in a
  // 30-day month.
  calendar_.SelectDay(std::min(calendar_.SelectedIndex(),
                               CRecordCalendar::DaysInMonth(calendar_.ShownYear(), calendar_.ShownMonth()) - 1));
  ShowMonthLabel();
  int y = 0, m = 0, d = 0;
  calendar_.GetSelectedDate(&y, &m, &d);
  day_ = DayText(y, m, d);
  StartDateChange();
}

void CPlaybackDlg::StartDateChange() {
  JoinWorker();
  // Set on this thread, where timer passes run: none is running now, and none starts until
  // the result is in.
  date_change_running_ = true;
  wait_.SetDone(false);
  std::vector<CFileStreamClientServerInterface*> sessions;
  for (const auto& session : sessions_) {
    if (session) sessions.push_back(session.get());
  }
  const std::string day = day_;
  std::weak_ptr<CPlaybackDlg*> alive = alive_;
  worker_ = std::thread([sessions, day, alive] {
    // Each session stops its clients before it replaces their lists.
    for (CFileStreamClientServerInterface* session : sessions) session->SetDate(day.c_str());
    platform::ui::PostToGuiThread([alive] {
      if (auto owner = alive.lock()) (*owner)->OnDateResult();
    });
  });
  // As with login, the wait dialog runs from the posted message, after this method has returned.
  PostMessage(res::WM_PLAYBACK_WAIT);
}

void CPlaybackDlg::OnDateResult() {
  JoinWorker();
  // When the window is closing, only the busy flag is cleared. The sessions were cancelled and the
  // window is going.
  if (closing_) {
    date_change_running_ = false;
    return;
  }
  // The time line takes the new lists; the session frees the old ones only a generation later.
  RefreshLists();
  for (int pane = 0; pane < kPanes; ++pane) {
    if (used_[pane]) ClearPane(pane);
  }
  master_second_ = kNoSecond;
  date_change_running_ = false;
  // The new day starts playing, even when the old one was paused.
  if (play_state_ == 1 || play_state_ == 4) SetPlayOrPause(2);
  tree_.Invalidate();
  // The calendar shows the first session's record days for the new day.
  if (sessions_[0]) calendar_.SetMask(sessions_[0]->GetRecordDayMask());
  wait_.SetDone(true);
}

void CPlaybackDlg::RunWaitDialog() {
  // By the time this posted message arrives, the work may already be done or the window closing.
  // In either case no dialog is shown.
  if (!Busy() || closing_) return;
  wait_.DoModal();
}

// The order matters. The sessions' calls are cancelled, the wait flag is set, and a running wait
// dialog ends before the main dialog does. OnDestroy then joins the worker.
void CPlaybackDlg::CloseWindow() {
  if (m_hWnd == nullptr) return;
  closing_ = true;
  CancelWork();
  wait_.SetDone(true);
  if (wait_.RunningModal()) wait_.EndDialog(IDCANCEL);
  EndDialog(IDCANCEL);
}

void CPlaybackDlg::CancelWork() {
  // The login session is reached through logging_in_, because the worker owns it. A date change
  // reaches every session.
  if (login_running_ && logging_in_ != nullptr) logging_in_->Cancel();
  if (!date_change_running_) return;
  for (const auto& session : sessions_) {
    if (session) session->Cancel();
  }
}

// ---- the backup program ---------------------------------------------------------------------

bool CPlaybackDlg::StartBackupProgram() {
  const std::filesystem::path program = folders_.installed / "Stowbox";
  std::error_code error;
  if (!std::filesystem::exists(program, error)) {
    MessageBox("Stowbox is not installed in the program folder.", "Rewindra", MB_OK | MB_ICONWARNING);
    return false;
  }
  platform::shell::ProgramStart start;
  start.program = program;
  start.working_folder = folders_.installed;
  // The login is handed on only when an address longer than 3 characters is known. Type 1 is
  // passed as "1" and any other type as "0". The password goes in the environment rather than the
  // argument list.
  if (login_.ip.size() > 3) {
    start.arguments = {"-c", login_.type == 1 ? "1" : "0", login_.ip, std::to_string(login_.port),
                       login_.user};
    start.environment = {{common::kPasswordVariable, login_.password}};
  }
  if (!platform::shell::StartProgram(start)) return false;
  ShowWindow(SW_MINIMIZE);
  return true;
}

// ---- messages -------------------------------------------------------------------------------

LRESULT CPlaybackDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PLAYBACK_SEGMENT_END:
      OnPlaybackSegmentEnd(static_cast<int>(lParam));
      return 0;
    case WM_TIMELINE_JUMP:
      OnTimelineJump(static_cast<int>(lParam));
      return 0;
    case WM_TIMELINE_HOVER:
      // The hover message carries the second in lParam and the x offset in wParam.
      ShowTimeTip(static_cast<int>(lParam), static_cast<int>(wParam));
      return 0;
    case res::WM_PLAYBACK_WAIT:
      RunWaitDialog();
      return 0;
    case res::WM_PLAYBACK_RAISE:
      if (IsIconic()) ShowWindow(SW_RESTORE);
      SetForegroundWindow();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

void CPlaybackDlg::OnDestroy() {
  // The timer stops first, so no pass runs while the sessions go.
  KillTimer(kTimer);
  // A worker still waiting on a recorder ends once cancelled; none holds the window's thread.
  closing_ = true;
  CancelWork();
  JoinWorker();
  DisconnectAll();
  render_.reset();
  CDialog::OnDestroy();
}

}  // namespace playback
