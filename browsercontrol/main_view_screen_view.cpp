// How the main view shows its screens and what the mouse, the buttons and the full-screen
// window do with them: painting, split, enlarge, full screen, swap, selection, drag, playback bar.
#include <algorithm>
#include <string>

#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/render/video_render.h"
#include "platform/ui/resources.h"

namespace vantor {

// Signed extraction, so coordinates left of or above the window come out negative.
static CPoint PointOf(LPARAM lParam) { return CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); }

void CMainViewDlg::MapScreenMessages() {
  MapMessage(WM_STREAM_LOST, [this](WPARAM w, LPARAM l) { return OnStreamLost(w, l); });
  MapMessage(WM_REMOTE_FILE_END, [this](WPARAM w, LPARAM l) { return OnStreamEnded(w, l); });
  MapMessage(WM_STREAM_THREAD_FAULT, [this](WPARAM w, LPARAM l) { return OnStreamEnded(w, l); });
  MapMessage(WM_LOCAL_FILE_END, [this](WPARAM w, LPARAM l) { return OnLocalFileEnded(w, l); });
  // From the full-screen window, whatever window has the focus.
  MapMessage(WM_FULLSCREEN_LEAVE, [this](WPARAM, LPARAM) {
    LeaveFullScreen();
    return 0;
  });
  MapMessage(WM_FULLSCREEN_LBUTTONDOWN, [this](WPARAM, LPARAM l) {
    if (full_screen_) SelectScreen(PointOf(l), true);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_PAINT, [this](WPARAM, LPARAM l) {
    // This message carries the full-screen picture's HDC in lParam.
    if (CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(l)); dc != nullptr && full_screen_dlg_) {
      CRect area;
      full_screen_dlg_->Picture()->GetClientRect(&area);
      PaintScreens(*dc, area, true);
    }
    return 0;
  });
  MapMessage(WM_FULLSCREEN_DBLCLK, [this](WPARAM, LPARAM l) {
    if (full_screen_ && full_screen_dlg_) ToggleEnlarge(full_screen_dlg_->Picture(), PointOf(l).x, PointOf(l).y);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_LBUTTONUP, [this](WPARAM, LPARAM l) {
    if (full_screen_) EndDrag(PointOf(l), true);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_MOUSEMOVE, [this](WPARAM, LPARAM l) {
    if (full_screen_) DragTo(PointOf(l), true);
    return 0;
  });
  // The argument is the grid side, so the buttons give 1, 4, 9 and 16 cells.
  MapCommand(IDC_SPLIT1, [this] { SetSplit(1); });
  MapCommand(IDC_SPLIT4, [this] { SetSplit(2); });
  MapCommand(IDC_SPLIT9, [this] { SetSplit(3); });
  MapCommand(IDC_SPLIT16, [this] { SetSplit(4); });
  MapCommand(IDC_FULL_SCREEN, [this] { EnterFullScreen(); });
  MapCommand(ID_SCREEN_FULLSCREEN, [this] { EnterFullScreen(); });
  MapCommand(IDC_STOP_ALL, [this] { AskStopAll(); });
  for (UINT id : {IDC_PLAY, IDC_PAUSE, IDC_STOP, IDC_FASTER, IDC_FRAME}) {
    MapCommand(id, [this, id] { PlaybackCommand(id); });
  }
}


// ---- painting --------------------------------------------------------------------------------

CRect CMainViewDlg::PictureRect() const {
  CRect r;
  // Uses the full-screen picture when full screen and it exists, otherwise the video area; with
  // neither window present the rect stays empty.
  CWnd* picture = full_screen_ && full_screen_dlg_ ? full_screen_dlg_->Picture() : nullptr;
  if (picture != nullptr && picture->m_hWnd != nullptr) {
    picture->GetClientRect(&r);
  } else if (video_area_.m_hWnd != nullptr) {
    video_area_.GetClientRect(&r);
  }
  return r;
}

CRect CMainViewDlg::CellRect(int screen, const CRect& area) const {
  if (!InSlotRange(screen)) return {};
  // While enlarged, only the current screen has a cell, and it fills the whole area.
  if (enlarged_) return screen == current_screen_ ? area : CRect();
  const int n = split_;
  if (screen >= n * n) return {};
  // With width 1000 and n = 3, cw is 333, so columns span 0–333, 333–666 and 666–1000.
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  const int col = screen % n;
  const int row = screen / n;
  // The last column and row take the remainder pixels.
  return CRect(area.left + col * cw, area.top + row * ch, col == n - 1 ? area.right : area.left + (col + 1) * cw,
               row == n - 1 ? area.bottom : area.top + (row + 1) * ch);
}

void CMainViewDlg::RepaintScreen(int screen) {
  CWnd* target = &video_area_;
  if (full_screen_ && full_screen_dlg_ && full_screen_dlg_->Picture() != nullptr) target = full_screen_dlg_->Picture();
  if (target->m_hWnd == nullptr) return;
  CRect area;
  target->GetClientRect(&area);
  const CRect cell = CellRect(screen, area);
  // While enlarged, and for a screen outside the grid, the whole window is invalidated.
  if (enlarged_ || cell.IsRectEmpty()) {
    target->Invalidate(FALSE);
  } else {
    target->InvalidateRect(&cell, FALSE);
  }
}

void CMainViewDlg::PaintScreens(CDC& dc, const CRect& area, bool full_screen) {
  dc.FillSolidRect(&area, kScreenBackground);
  // Created on first paint and kept for later paints.
  if (!screen_font_) {
    screen_font_ = std::make_unique<CFont>();
    screen_font_->CreatePointFont(100, "Arial");
  }
  CFont* old_font = dc.SelectObject(screen_font_.get());
  dc.SetTextColor(RGB(150, 150, 200));
  dc.SetBkMode(TRANSPARENT);
  auto text_of = [this](int screen, int* offset) -> std::string {
    const ScreenSlot& slot = slots_[screen];
    const int state = slot.state;
    if (state == kScreenIdle) {
      *offset = -10;
      // A screen whose stream is still opening shows no idle label.
      return slot.opening != 0 ? std::string() : LoadString(IDS_SCREEN_IDLE);
    }
    const CStreamClient* client = StreamClientOf(screen);
    if (client != nullptr && client->IsLost()) {
      *offset = -35;
      return LoadString(IDS_LINK_LOST);
    }
    // A remote stream reads as paused only on a remote-file screen; a local player counts when its
    // own state is paused.
    const bool paused = (client != nullptr && state == kScreenRemoteFile && client->state == CStreamClient::kStatePaused) ||
                        (slot.local && slot.local->state == CDvfFilePlayer::kStatePaused);
    *offset = -20;
    return paused ? LoadString(IDS_SCREEN_PAUSED) : std::string();
  };
  for (int screen = 0; screen < kSlotCount; ++screen) {
    const CRect cell = CellRect(screen, area);
    if (cell.IsRectEmpty()) continue;
    int offset = 0;
    const std::string text = text_of(screen, &offset);
    if (!text.empty()) dc.TextOut(cell.CenterPoint().x + offset, cell.CenterPoint().y - 5, text);
  }
  dc.SelectObject(old_font);
  if (split_ <= 1 || enlarged_) return;
  CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
  CPen* old_pen = dc.SelectObject(&blue);
  // In full screen, the right and bottom edges are drawn one pixel inside so they remain visible.
  const int right = full_screen ? area.right - 1 : area.right;
  const int bottom = full_screen ? area.bottom - 1 : area.bottom;
  dc.MoveTo(area.left, area.top);
  dc.LineTo(right, area.top);
  dc.LineTo(right, bottom);
  dc.LineTo(area.left, bottom);
  dc.LineTo(area.left, area.top);
  for (int i = 1; i < split_; ++i) {
    // Lines use the same i * (size / n) steps as CellRect, so they fall on cell borders.
    const int x = area.left + i * (area.Width() / split_);
    const int y = area.top + i * (area.Height() / split_);
    dc.MoveTo(x, area.top);
    dc.LineTo(x, bottom);
    dc.MoveTo(area.left, y);
    dc.LineTo(right, y);
  }
  dc.SelectObject(old_pen);
  // Drawn last, in the XOR-style mode, so a later redraw at the same point removes it.
  DrawSelectionFrame(dc, area, select_point_);
}

CPoint CMainViewDlg::GridCentre(int screen, const CRect& area) const {
  const int n = split_;
  // (1, 1) is also the point SetSplit resets to; it lies inside screen 0's cell whenever the area
  // starts at 0, 0.
  if (!InSlotRange(screen) || screen >= n * n) return CPoint(1, 1);
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  return CPoint(area.left + (screen % n) * cw + cw / 2, area.top + (screen / n) * ch + ch / 2);
}

void CMainViewDlg::FrameCurrentScreen() {
  select_point_ = GridCentre(current_screen_, PictureRect());
  ShowScreenNumber();
}

void CMainViewDlg::ShowScreenNumber() {
  if (CWnd* number = GetDlgItem(static_cast<int>(IDC_SCREEN_NUMBER))) {
    // Shown 1-based; indexes of 16 and above clear the label.
    number->SetWindowText(current_screen_ < 16 ? std::to_string(current_screen_ + 1) : std::string());
  }
}

void CMainViewDlg::DrawSelectionFrame(CDC& dc, const CRect& area, CPoint point) {
  if (enlarged_ || split_ <= 1) return;
  // Points on the area's edge frame nothing, and a one-cell grid or an enlarged screen has no
  // frame.
  if (point.x <= area.left || point.y <= area.top || point.x >= area.right || point.y >= area.bottom) return;
  const int n = split_;
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  // Clamped so the remainder pixels belong to the last column: x = 999 with cw = 333 gives 3,
  // which becomes 2.
  const int col = std::min((point.x - area.left) / cw, n - 1);
  const int row = std::min((point.y - area.top) / ch, n - 1);
  const CRect cell = CellRect(row * n + col, area);
  CPen red(PS_SOLID, 2, RGB(255, 0, 0));
  CPen* old_pen = dc.SelectObject(&red);
  // Drawn twice, the frame is gone again.
  const int old_rop = dc.SetROP2(R2_NOTXORPEN);
  dc.MoveTo(cell.left + 1, cell.top + 1);
  dc.LineTo(cell.right, cell.top + 1);
  dc.LineTo(cell.right, cell.bottom);
  dc.LineTo(cell.left + 1, cell.bottom);
  dc.LineTo(cell.left + 1, cell.top + 1);
  dc.SetROP2(old_rop);
  dc.SelectObject(old_pen);
}

// ---- the playback bar ------------------------------------------------------------------------

void CMainViewDlg::UpdatePlaybackBar() {
  const int state = GetScreenState(current_screen_);
  const bool has_object = StreamClientOf(current_screen_) != nullptr || LocalPlayer(current_screen_) != nullptr;
  // Play, pause, faster and frame apply only to a file screen that has an object; stop also
  // applies to a live screen that has one.
  const bool file = (state == kScreenRemoteFile || state == kScreenLocalFile) && has_object;
  for (UINT id : {IDC_PLAY, IDC_PAUSE, IDC_FASTER, IDC_FRAME}) {
    if (CWnd* button = GetDlgItem(static_cast<int>(id))) button->EnableWindow(file ? TRUE : FALSE);
  }
  if (CWnd* stop = GetDlgItem(static_cast<int>(IDC_STOP))) {
    stop->EnableWindow(file || (state == kScreenLive && has_object) ? TRUE : FALSE);
  }
  std::string speed;
  if (state == kScreenLive) {
    speed = "1X";
  } else if (file) {
    // The label shows the speed divisor as a multiplier; live is always "1X", and any other screen
    // clears the label.
    const int v = state == kScreenLocalFile ? LocalPlayer(current_screen_)->speed_divisor.load()
                                            : RemoteClient(current_screen_)->speed_divisor.load();
    speed = std::to_string(v) + "X";
  }
  if (CWnd* label = GetDlgItem(static_cast<int>(IDC_SPEED))) label->SetWindowText(speed);
}

// ---- split, enlarge, full screen -------------------------------------------------------------

CWnd* CMainViewDlg::ScreenWindow() {
  if (full_screen_ && full_screen_dlg_) return full_screen_dlg_->Picture();
  return &video_area_;
}

void CMainViewDlg::SetSlotsDrawing(bool visible_only_on) {
  for (int i = 0; i < kSlotCount; ++i) {
    // With false every slot stops drawing; with true only slots inside the split × split grid draw
    // again.
    const bool on = visible_only_on && i < split_ * split_;
    if (CStreamClient* client = StreamClientOf(i)) client->SetDrawing(on);
    if (CDvfFilePlayer* player = LocalPlayer(i)) player->SetDrawing(on);
  }
}

void CMainViewDlg::RetitlePanes() {
  if (!render_) return;
  for (int i = 0; i < kSlotCount; ++i) {
    const CStreamClient* client = StreamClientOf(i);
    // Idle screens are titled through ShowIdle and lost links get the lost-link text; every other
    // screen's pane is opened.
    if (slots_[i].state == kScreenIdle) {
      ShowIdle(i);
    } else if (client != nullptr && client->IsLost()) {
      render_->ReleasePane(i, LoadString(IDS_LINK_LOST).c_str());
    } else {
      render_->OpenPane(i);
    }
  }
}

void CMainViewDlg::SetSplit(int n) {
  if (n < 1 || n > 4) return;
  // An enlarged screen is always restored, even when n equals the current split.
  if (enlarged_ && render_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
    ScreenWindow()->Invalidate(FALSE);
  }
  // A repeated split, or no renderer, stops after the restore, so the selection is kept.
  if (n == split_ || !render_) return;
  // The frame goes back to the first screen, and with it the screen every button acts on.
  select_point_ = CPoint(1, 1);
  current_screen_ = 0;
  ShowScreenNumber();
  UpdatePlaybackBar();
  split_ = n;
  // Drawing stops under each object's own lock: no picture is half-way into a pane that changes.
  SetSlotsDrawing(false);
  // Slots beyond the new grid keep their renderer; only the cells that will be shown are set up or
  // sized for an idle pane.
  for (int i = 0; i < n * n; ++i) {
    if (CStreamClient* client = StreamClientOf(i)) {
      client->SetRenderer(render_.get());
    } else if (CDvfFilePlayer* player = LocalPlayer(i)) {
      player->SetRenderer(render_.get());
    } else {
      render_->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, i);
    }
  }
  render_->SetPaneCount(n * n);
  // On a surface failure the method stops here, before panes are retitled or drawing turns back
  // on.
  if (render_->CreateAllSurfaces() < 0) return;
  RetitlePanes();
  ScreenWindow()->Invalidate(FALSE);
  // Screens beyond the grid go on decoding without drawing.
  SetSlotsDrawing(true);
}

int CMainViewDlg::ScreenAt(const CRect& area, CPoint point, bool borders_are_none) const {
  // While enlarged, any point means the current screen.
  if (enlarged_) return current_screen_;
  if (point.x <= area.left || point.y <= area.top || point.x >= area.right || point.y >= area.bottom) return -1;
  const int n = split_;
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  if (cw <= 0 || ch <= 0) return -1;
  const int x = point.x - area.left;
  const int y = point.y - area.top;
  // In windowed mode, a point exactly on an inner grid line is no screen: with cw = 333 and n = 3,
  // x = 333 gives -1.
  if (borders_are_none && n > 1 && ((x % cw == 0 && x / cw < n) || (y % ch == 0 && y / ch < n))) return -1;
  const int col = std::min(x / cw, n - 1);
  const int row = std::min(y / ch, n - 1);
  return row * n + col;
}

void CMainViewDlg::ToggleEnlarge(CWnd* window, int x, int y) {
  if (split_ == 1 || !render_ || window == nullptr || window->m_hWnd == nullptr) return;
  CRect area;
  window->GetClientRect(&area);
  if (x <= area.left || y <= area.top || x >= area.right || y >= area.bottom) return;
  int slot = ScreenAt(area, CPoint(x, y), true);
  if (enlarged_) {
    // Leaving enlarge restores the renderer's single pane, wherever the click fell.
    slot = render_->SinglePane();
    render_->ToggleSinglePane(slot);
    enlarged_ = false;
  } else {
    // Idle screens and border clicks cannot be enlarged.
    if (!InSlotRange(slot) || slots_[slot].state == kScreenIdle) return;
    render_->ToggleSinglePane(slot);
    enlarged_ = true;
    current_screen_ = slot;
    select_point_ = GridCentre(slot, area);
    ShowScreenNumber();
  }
  RetitlePanes();
  // The stream that suits the screen's new size, asked for on the stream's own connection.
  if (CStreamClient* live = LiveClient(slot); live != nullptr && live->StreamIndex() != StreamChoice()) {
    live->SendStreamChoice(StreamChoice());
  }
  window->Invalidate(FALSE);
}

bool CMainViewDlg::MoveRenderer(HWND target) {
  // The new renderer is a shared_ptr, so objects and opens still holding the old one keep it alive
  // until they let go.
  auto next = std::make_shared<engine::CVideoRender>(target, kScreenBackground);
  SetSlotsDrawing(false);
  auto hand_over = [this](engine::CVideoRender* to) {
    for (int i = 0; i < kSlotCount; ++i) {
      if (CStreamClient* client = StreamClientOf(i)) {
        client->SetRenderer(to);
      } else if (CDvfFilePlayer* player = LocalPlayer(i)) {
        player->SetRenderer(to);
      } else {
        to->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, i);
      }
    }
  };
  hand_over(next.get());
  // Only the first split × split panes get surfaces, as in SetSplit.
  next->SetPaneCount(split_ * split_);
  if (next->CreateAllSurfaces() < 0) {
    // Everything goes back where it was; the new renderer goes only once nothing holds it.
    hand_over(render_.get());
    SetSlotsDrawing(true);
    return false;
  }
  // Every object now draws into the new renderer only; an open still in flight holds the old one
  // and is handed over when it arrives.
  render_ = std::move(next);
  RetitlePanes();
  return true;
}

void CMainViewDlg::EnterFullScreen() {
  if (full_screen_ || !render_ || !full_screen_dlg_ || full_screen_dlg_->Picture()->m_hWnd == nullptr) return;
  // The enlarge is undone on the current renderer before that renderer is replaced.
  if (enlarged_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
  }
  full_screen_dlg_->ShowWindow(SW_HIDE);
  // If the move fails, the full-screen window stays hidden and the view stays in windowed mode.
  if (!MoveRenderer(full_screen_dlg_->Picture()->m_hWnd)) return;
  full_screen_dlg_->ShowWindow(SW_SHOW);
  SetSlotsDrawing(true);
  full_screen_ = true;
  enlarged_ = false;
  // The picture has cells of its own size: the frame is placed on the current screen's.
  FrameCurrentScreen();
  full_screen_dlg_->Picture()->Invalidate(FALSE);
}

void CMainViewDlg::LeaveFullScreen() {
  if (!full_screen_ || !render_) return;
  if (enlarged_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
  }
  if (full_screen_dlg_ && full_screen_dlg_->IsWindowVisible()) full_screen_dlg_->ShowWindow(SW_HIDE);
  // Cleared before the move and restored if the move fails, so the flag matches the renderer's
  // window.
  full_screen_ = false;
  if (!MoveRenderer(video_area_.m_hWnd)) {
    full_screen_ = true;
    return;
  }
  SetSlotsDrawing(true);
  // What was selected in full screen stays selected, framed and numbered.
  FrameCurrentScreen();
  UpdatePlaybackBar();
  // The whole dialog is repainted so the video area and controls redraw after the full-screen
  // window hides.
  Invalidate(TRUE);
  video_area_.Invalidate(FALSE);
}

// ---- swapping --------------------------------------------------------------------------------

void CMainViewDlg::SwapScreens(int from, int to) {
  if (!InSlotRange(from) || !InSlotRange(to) || from == to) return;
  ScreenSlot& a = slots_[from];
  ScreenSlot& b = slots_[to];
  // A screen whose stream is still opening keeps its place.
  if (a.opening != 0 || b.opening != 0) return;
  // Swapping two idle screens would change nothing.
  if (a.state == kScreenIdle && b.state == kScreenIdle) return;
  auto needs_item = [](const ScreenSlot& s) { return s.state == kScreenLive || s.state == kScreenRemoteFile; };
  const HTREEITEM item_a = FindItemOfScreen(from);
  const HTREEITEM item_b = FindItemOfScreen(to);
  // Live and remote-file screens must have a tree item, so the items' screen numbers can follow
  // the swap; otherwise nothing moves.
  if ((needs_item(a) && item_a == nullptr) || (needs_item(b) && item_b == nullptr)) return;
  SetSlotsDrawing(false);
  // Whole slots change places, then each object is told its new index while drawing is off.
  std::swap(a, b);
  for (int slot : {from, to}) {
    if (CStreamClient* client = StreamClientOf(slot)) client->SetScreen(slot);
    if (CDvfFilePlayer* player = LocalPlayer(slot)) player->SetScreen(slot);
  }
  if (item_a != nullptr) item_data_[item_a]->screen = static_cast<std::uint8_t>(to);
  if (item_b != nullptr) item_data_[item_b]->screen = static_cast<std::uint8_t>(from);
  // Audio follows the screen being listened to.
  const int listened = g_ListenScreen.load();
  if (listened == from) g_ListenScreen = to;
  if (listened == to) g_ListenScreen = from;
  RetitlePanes();
  SetSlotsDrawing(true);
  RepaintScreen(from);
  RepaintScreen(to);
}

// ---- selection and drag ----------------------------------------------------------------------

void CMainViewDlg::SelectScreen(CPoint point, bool full_screen) {
  CWnd* window = ScreenWindow();
  CRect area;
  window->GetClientRect(&area);
  // In full screen there are no dead borders; in the windowed view a click on a grid line selects
  // nothing.
  const int slot = ScreenAt(area, point, !full_screen);
  if (slot < 0) return;
  // While enlarged the click names the enlarged screen wherever it falls: the frame goes to that
  // screen's cell of the grid.
  if (enlarged_) point = GridCentre(slot, area);
  if (CDC* dc = window->GetDC()) {
    // The old frame is removed by drawing it again in XOR mode; (0, 0) means no frame is shown
    // yet.
    if (select_point_.x != 0 && select_point_.y != 0) DrawSelectionFrame(*dc, area, select_point_);
    DrawSelectionFrame(*dc, area, point);
    window->ReleaseDC(dc);
  }
  select_point_ = point;
  current_screen_ = slot;
  if (!full_screen) UpdatePlaybackBar();
  ShowScreenNumber();
  // Each selection also starts a possible drag; EndDrag swaps only if DragTo ran in between.
  dragging_ = true;
  drag_moved_ = false;
}

void CMainViewDlg::EraseFocusRect() {
  if (focus_rect_.IsRectEmpty()) return;
  CWnd* window = ScreenWindow();
  if (CDC* dc = window->GetDC()) {
    // DrawFocusRect is an XOR draw, so drawing the stored rectangle again erases it.
    dc->DrawFocusRect(&focus_rect_);
    window->ReleaseDC(dc);
  }
  focus_rect_ = CRect();
}

void CMainViewDlg::DragTo(CPoint point, bool full_screen) {
  if (!dragging_) return;
  EraseFocusRect();
  // The full-screen rectangle hangs below and right of the cursor; the windowed one sits around
  // it.
  focus_rect_ = full_screen ? CRect(point.x, point.y, point.x + 40, point.y + 25)
                            : CRect(point.x - 5, point.y - 15, point.x + 35, point.y + 10);
  CWnd* window = ScreenWindow();
  if (CDC* dc = window->GetDC()) {
    dc->DrawFocusRect(&focus_rect_);
    window->ReleaseDC(dc);
  }
  drag_moved_ = true;
}

void CMainViewDlg::EndDrag(CPoint point, bool full_screen) {
  if (!dragging_) return;
  dragging_ = false;
  const bool moved = drag_moved_;
  drag_moved_ = false;
  EraseFocusRect();
  // A click with no movement only selects, so no swap is made.
  if (!moved) return;
  CWnd* window = ScreenWindow();
  CRect area;
  window->GetClientRect(&area);
  const int slot = ScreenAt(area, point, !full_screen);
  const int from = current_screen_;
  if (!InSlotRange(slot) || slot == from) return;
  // Dropping onto the screen itself, or off the grid, or between two idle screens, does nothing.
  if (slots_[slot].state == kScreenIdle && slots_[from].state == kScreenIdle) return;
  SwapScreens(from, slot);
  // The frame moves to the drop cell, and that screen becomes current, as the dragged content now
  // lives there.
  if (CDC* dc = window->GetDC()) {
    DrawSelectionFrame(*dc, area, select_point_);
    DrawSelectionFrame(*dc, area, point);
    window->ReleaseDC(dc);
  }
  select_point_ = point;
  current_screen_ = slot;
  if (!full_screen) UpdatePlaybackBar();
  ShowScreenNumber();
}

static bool InVideoArea(const CScreenArea& area, CWnd& view, CPoint* point) {
  CRect r;
  area.GetWindowRect(&r);
  // The point is moved into coordinates relative to the video area's window rectangle; points
  // outside it are rejected and left unchanged.
  view.ScreenToClient(&r);
  if (!r.PtInRect(*point)) return false;
  point->x -= r.left;
  point->y -= r.top;
  return true;
}

void CMainViewDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) SelectScreen(point, false);
  CDialog::OnLButtonDown(flags, point);
}

void CMainViewDlg::OnMouseMove(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) DragTo(point, false);
  CDialog::OnMouseMove(flags, point);
}

void CMainViewDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (!full_screen_) {
    if (InVideoArea(video_area_, *this, &point)) {
      EndDrag(point, false);
    } else {
      // A release outside the video area ends the drag and erases its rectangle without swapping.
      dragging_ = false;
      EraseFocusRect();
    }
  }
  CDialog::OnLButtonUp(flags, point);
}

void CMainViewDlg::OnLButtonDblClk(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) ToggleEnlarge(&video_area_, point.x, point.y);
  CDialog::OnLButtonDblClk(flags, point);
}

// ---- buttons ---------------------------------------------------------------------------------

void CMainViewDlg::AskStopAll() {
  bool busy = false;
  // The question is asked only when some screen is showing or opening something.
  for (const ScreenSlot& s : slots_) busy = busy || s.state != kScreenIdle || s.opening != 0;
  if (!busy) return;
  if (MessageBox(LoadString(IDS_CONFIRM_STOP_ALL), LoadString(IDS_CAPTION_PROMPT), MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK) {
    return;
  }
  StopAllScreens();
}

void CMainViewDlg::PlaybackCommand(UINT id) {
  const int screen = current_screen_;
  if (id == IDC_STOP) {
    // Stop applies to any screen type, live screens included.
    StopScreen(screen);
    return;
  }
  std::atomic<int>* state = nullptr;
  std::atomic<int>* speed = nullptr;
  // A remote file client is looked for first; a screen with neither kind of object has no
  // playback.
  if (CRemoteFileStreamClient* remote = RemoteClient(screen)) {
    state = &remote->state;
    speed = &remote->speed_divisor;
  } else if (CDvfFilePlayer* local = LocalPlayer(screen)) {
    state = &local->state;
    speed = &local->speed_divisor;
  } else {
    return;  // live and idle screens have no playback
  }
  // The remote client and the local player share these state values.
  constexpr int kStopped = CStreamClient::kStateStopped;
  constexpr int kPaused = CStreamClient::kStatePaused;
  constexpr int kPlaying = CStreamClient::kStatePlaying;
  constexpr int kOneFrame = CStreamClient::kStateOneFrame;
  constexpr int kFinished = CStreamClient::kStateFinished;
  static_assert(kFinished == CDvfFilePlayer::kStateCreated && kOneFrame == CDvfFilePlayer::kStateOneFrame);
  const int s = state->load();
  // A stopped or finished stream ignores every playback button.
  if (s == kStopped || s == kFinished) return;
  switch (id) {
    case IDC_PAUSE:
      if (s == kPaused) return;
      *state = kPaused;
      break;
    case IDC_PLAY:
      *speed = 1;
      *state = kPlaying;
      break;
    case IDC_FASTER:
      if (s == kPaused) *state = kPlaying;
      *speed = speed->load() >= 8 ? 1 : speed->load() * 2;
      break;
    case IDC_FRAME:
      if (s == kOneFrame) return;
      *state = kOneFrame;
      break;
    default:
      return;
  }
  if (CWnd* label = GetDlgItem(static_cast<int>(IDC_SPEED))) label->SetWindowText(std::to_string(speed->load()) + "X");
  if (const CStreamClient* remote = RemoteClient(screen)) {
    if (HTREEITEM item = FindItemOfScreen(screen)) {
      const bool playing = id == IDC_PLAY || id == IDC_FASTER;
      const bool recording = remote->IsRecording();
      // Only remote-file screens have a tree item to update: 1 for play and faster, 2 for pause
      // and frame, with the recording variant of the icon when the client records.
      item_data_[item]->playing = playing ? 1 : 2;
      SetItemImage(item, playing ? (recording ? kImageCameraPlayingRecording : kImageCameraPlaying)
                                 : (recording ? kImageCameraPausedRecording : kImageCameraPaused));
    }
  }
  RepaintScreen(screen);
}


}  // namespace vantor
