/*
 * Provides owner-drawn buttons. A bitmap button paints one of two pictures over a saved copy of
 * its background, and its press-and-hold subclass sends paired press and release messages to a
 * target window. A rounded button draws a gradient face and a frame that follow hover and focus,
 * and its hover subclass sends PTZ down and up messages. In the press-and-hold button, pressed_ is
 * set by Press, cleared by Release and read by DrawItem to show the pressed picture. Hover
 * tracking is registered on the first mouse move, and leave and hover notifications flip hover_
 * and repaint.
 */
#include "common/controls/skin_buttons.h"

#include <algorithm>

#include "platform/ui/messages.h"

namespace common {

// ---- skin button ---------------------------------------------------------------------------

CSkinBitmapButton::CSkinBitmapButton() = default;
CSkinBitmapButton::~CSkinBitmapButton() = default;

void CSkinBitmapButton::SetBitmapIds(UINT pressed_id, UINT normal_id) {
  // Only the low 16 bits are kept. For example, 0x10065 becomes 0x65. DrawItem loads the pressed
  // picture while the button is held down and the normal picture otherwise.
  pressed_id_ = pressed_id & 0xFFFF;
  normal_id_ = normal_id & 0xFFFF;
}

BOOL CSkinBitmapButton::OnEraseBkgnd(CDC* dc) {
  // The first erase with a DC copies the client area as it looks at that moment into a private
  // bitmap. The copy is kept for the life of the button. Every erase returns TRUE without
  // painting, and DrawItem puts the copy back behind the picture.
  if (!background_taken_ && dc != nullptr) {
    CRect client;
    GetClientRect(&client);
    // The unique_ptrs keep the memory DC and its bitmap alive as long as the button. Selecting the
    // bitmap makes the BitBlt write into it.
    background_ = std::make_unique<CDC>();
    background_bitmap_ = std::make_unique<CBitmap>();
    background_->CreateCompatibleDC(dc);
    background_bitmap_->CreateCompatibleBitmap(dc, client.Width(), client.Height());
    background_->SelectObject(background_bitmap_.get());
    background_->BitBlt(0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
    background_taken_ = true;
  }
  return TRUE;
}

void CSkinBitmapButton::OnMouseMove(UINT flags, CPoint point) {
  CBitmapButton::OnMouseMove(flags, point);
  // Moving the mouse over the button gives it keyboard focus.
  SetFocus();
}

void CSkinBitmapButton::DrawItem(LPDRAWITEMSTRUCT item) {
  // Without a skin, the base button draws itself.
  if (!skin_) {
    CBitmapButton::DrawItem(item);
    return;
  }
  CDC* dc = CDC::FromHandle(item->hDC);
  const CRect client(item->rcItem);
  // The saved background goes down first, so it shows through the transparent pixels of the
  // picture.
  if (background_taken_) {
    dc->BitBlt(0, 0, client.Width(), client.Height(), background_.get(), 0, 0, SRCCOPY);
  }
  // Held down shows the pressed picture: a press-and-hold button says so itself, any other skin
  // button while the mouse holds it.
  const bool down = pressed_ || (item->itemState & ODS_SELECTED) != 0;
  CBitmap picture;
  // If the picture fails to load, only the background is painted.
  if (!picture.LoadBitmap(down ? pressed_id_ : normal_id_)) return;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  memory.SelectObject(&picture);
  const CSize size = picture.GetSize();
  // Pixels of key_colour_ are left unpainted. The picture is copied at its own size from the
  // top-left corner, not stretched to the button.
  dc->TransparentBlt(0, 0, size.cx, size.cy, &memory, 0, 0, size.cx, size.cy, key_colour_);
}

// ---- press-and-hold button -------------------------------------------------------------------

void CPressHoldButton::Press() {
  // A press while one is held (its release was never seen) ends the held one first.
  Release();
  ::SendMessage(target_, press_message_, 0, code_);
  // Set only after the press message, so any Release reached during that send still sees the
  // previous state.
  pressed_ = true;
}

void CPressHoldButton::Release() {
  // Several handlers call Release: button up, capture loss, hiding and destruction. Returning when
  // not held means each press is followed by at most one release message.
  if (!pressed_) return;
  // Cleared before sending, so a Release reached while the message is being handled returns early
  // instead of sending a second release.
  pressed_ = false;
  ::SendMessage(target_, release_message_, 0, 0);
}

void CPressHoldButton::OnLButtonDown(UINT flags, CPoint point) {
  // The press goes out before the base button handles the click.
  Press();
  CSkinBitmapButton::OnLButtonDown(flags, point);
}

// The second press of a quick double press arrives as a double click; it holds the button too.
void CPressHoldButton::OnLButtonDblClk(UINT flags, CPoint point) {
  Press();
  CSkinBitmapButton::OnLButtonDblClk(flags, point);
}

void CPressHoldButton::OnLButtonUp(UINT flags, CPoint point) {
  Release();
  CSkinBitmapButton::OnLButtonUp(flags, point);
}

// The mouse went to another window while held: the release will never reach this button.
void CPressHoldButton::OnCaptureChanged(CWnd* wnd) {
  Release();
  CSkinBitmapButton::OnCaptureChanged(wnd);
}

void CPressHoldButton::OnShowWindow(BOOL show, UINT status) {
  // Hidden while held: the release is sent, and the mouse capture is dropped if this button holds
  // it.
  if (!show && pressed_) {
    Release();
    if (CWnd::GetCapture() == this) ::ReleaseCapture();
  }
  CSkinBitmapButton::OnShowWindow(show, status);
}

void CPressHoldButton::OnDestroy() {
  // Ends any hold so the target is not left with an unmatched press.
  Release();
  CSkinBitmapButton::OnDestroy();
}

// ---- round button --------------------------------------------------------------------------

CRoundButton::CRoundButton()
    : outline_pen_(PS_INSIDEFRAME, 1, 0x066237),
      hover_brush_(0xD8E9EC),
      normal_brush_(0xD8EAEB) {
  // One pen per edge, in DrawFrame's order: left, right, top, bottom. The pens_b_ set is used when
  // the button is focused but not hovered; the pens_a_ set is used otherwise.
  constexpr int kWidths[4] = {3, 3, 2, 2};
  constexpr COLORREF kA[4] = {0x7FAF9F, 0x82B4A0, 0x8FBEA1, 0x009B8C};
  constexpr COLORREF kB[4] = {0xFCC699, 0xFCBDA2, 0xFFC9A2, 0xFFC9A2};
  for (int i = 0; i < 4; ++i) {
    pens_a_[i].CreatePen(PS_INSIDEFRAME, kWidths[i], kA[i]);
    pens_b_[i].CreatePen(PS_INSIDEFRAME, kWidths[i], kB[i]);
  }
}

CRoundButton::~CRoundButton() = default;

void CRoundButton::PreSubclassWindow() {
  // Owner-draw makes DrawItem paint the button. The round-cornered region clips both painting and
  // hit testing to the client size at subclass time.
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  // Only the rounded face shows and takes the mouse.
  CRect client;
  GetClientRect(&client);
  CRgn region;
  region.CreateRoundRectRgn(client.left, client.top, client.right, client.bottom, 5, 5);
  SetWindowRgn(region, TRUE);
  CButton::PreSubclassWindow();
}

void CRoundButton::OnMouseMove(UINT flags, CPoint point) {
  // Tracking is registered once per entry, with a hover time of 1. OnMouseLeave clears tracking_,
  // so the next entry registers again.
  if (!tracking_) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 1};
    tracking_ = ::TrackMouseEvent(&track) != FALSE;
  }
  CButton::OnMouseMove(flags, point);
}

void CRoundButton::OnMouseHover(UINT, CPoint) {
  hover_ = true;
  Invalidate(TRUE);
}

void CRoundButton::OnMouseLeave() {
  hover_ = false;
  tracking_ = false;
  Invalidate(FALSE);
}

void CRoundButton::DrawItem(LPDRAWITEMSTRUCT item) {
  CDC* dc = CDC::FromHandle(item->hDC);
  // SaveDC and RestoreDC return the DC's pen, brush, font and modes to the state they had before
  // DrawItem changed them.
  const int saved = dc->SaveDC();
  std::string caption = GetWindowText();
  // The caption is cut to at most 260 characters.
  if (caption.size() > 260) caption.resize(260);
  CRect rect(item->rcItem);
  dc->SelectObject(&outline_pen_);
  dc->SelectStockObject(NULL_BRUSH);
  dc->RoundRect(rect.left, rect.top, rect.right, rect.bottom, 5, 5);

  // Both flags are recomputed on every paint. They must be set before DrawFace and DrawFrame read
  // them.
  focus_ = (item->itemState & ODS_FOCUS) != 0;
  default_look_ = focus_ || (item->itemState & ODS_SELECTED) != 0 ||
                  (item->itemState & ODS_DEFAULT) != 0;
  rect.DeflateRect(::GetSystemMetrics(SM_CXEDGE), ::GetSystemMetrics(SM_CYEDGE));
  dc->SelectObject(hover_ ? &hover_brush_ : &normal_brush_);
  DrawFace(*dc, rect);
  if (hover_ || focus_) DrawFrame(*dc, rect);

  CRect text = rect;
  // A pressed button shifts its caption by one pixel to the right and down.
  if (item->itemState & ODS_SELECTED) text.OffsetRect(1, 1);
  dc->SetBkMode(TRANSPARENT);
  if (CFont* font = GetFont()) dc->SelectObject(font);
  dc->SetTextColor((item->itemState & ODS_DISABLED) ? ::GetSysColor(COLOR_GRAYTEXT)
                                                    : ::GetSysColor(COLOR_BTNTEXT));
  dc->DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  dc->RestoreDC(saved);
}

void CRoundButton::DrawFace(CDC& dc, const CRect& face) {
  // Guards the division when the height is zero; the loop then draws no rows. For example, with a
  // height of 20, row 10 gives i = 31, so b = 245, d = 248 and c = 249. The last row gives i = 59,
  // and i never exceeds 63.
  const int height = std::max(1, face.Height());
  for (int row = 0; row < face.Height(); ++row) {
    const int i = std::min(63, row * 63 / height);
    const int b = 255 - i / 3;
    const int d = 255 - i / 4;
    const int c = 255 - i / 5;
    // Hovered rows use d for red and green; other rows use b. The blue channel follows
    // default_look_, choosing between the other two values or c.
    const COLORREF colour = hover_ ? RGB(d, d, default_look_ ? b : c)
                                   : RGB(b, b, default_look_ ? d : c);
    dc.FillSolidRect(face.left, face.top + row, face.Width(), 1, colour);
  }
}

void CRoundButton::DrawFrame(CDC& dc, const CRect& face) {
  // A focused button that is not hovered gets the pens_b_ set and a focus rectangle. Every other
  // case uses the pens_a_ set.
  const bool focused_look = focus_ && !hover_;
  std::array<CPen, 4>& pens = focused_look ? pens_b_ : pens_a_;
  dc.SelectObject(&pens[0]);
  dc.MoveTo(face.left, face.top);
  dc.LineTo(face.left, face.bottom);
  dc.SelectObject(&pens[1]);
  // The right and bottom edges are exclusive in a CRect, so those lines are drawn one pixel
  // inside.
  dc.MoveTo(face.right - 1, face.top);
  dc.LineTo(face.right - 1, face.bottom);
  dc.SelectObject(&pens[2]);
  dc.MoveTo(face.left, face.top);
  dc.LineTo(face.right, face.top);
  dc.SelectObject(&pens[3]);
  dc.MoveTo(face.left, face.bottom - 1);
  dc.LineTo(face.right, face.bottom - 1);
  if (focused_look) dc.DrawFocusRect(&face);
}

// ---- hover round button ------------------------------------------------------------------

void CHoverRoundButton::OnLButtonDown(UINT, CPoint) {
  // The base handler is not called. pressed_ stays set until ResetState, and while it is set
  // OnMouseLeave keeps the hover look.
  pressed_ = true;
  ::SendMessage(target_, WM_PTZ_BUTTON_DOWN, 0, code_);
}

// Sends the up message but leaves pressed_ set.
void CHoverRoundButton::OnLButtonUp(UINT, CPoint) {
  ::SendMessage(target_, WM_PTZ_BUTTON_UP, 0, 0);
}

void CHoverRoundButton::OnMouseLeave() {
  // While pressed, hover_ and tracking_ stay true, so tracking is not registered again until
  // ResetState.
  if (pressed_) return;
  CRoundButton::OnMouseLeave();
}

// Clears the pressed, hover and tracking state so the next mouse move starts tracking again, then
// repaints.
void CHoverRoundButton::ResetState() {
  pressed_ = false;
  hover_ = false;
  tracking_ = false;
  Invalidate(FALSE);
}

}  // namespace common
