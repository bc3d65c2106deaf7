// Drawing read back as pixels: colour order, raster operations, the retained image shared by
// paint and GetDC, custom-draw colours of trees and lists, key-colour blits, a sample screenshot.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/native.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/tree_ctrl.h"

namespace {

namespace test = platform::ui::test;

// Every channel is 0x0A, so the colour reads the same in either channel order. Pen colours are
// what show order mistakes.
constexpr COLORREF kBackground = 0x0A0A0A;

// A custom-painted window: OnPaint fills the background and draws one red frame.
class Canvas : public CWnd {
 public:
  // The client area is 200 wide, which the first drawing test checks.
  Canvas() { Create("canvas", WS_OVERLAPPED | WS_VISIBLE, RECT{30, 30, 230, 130}, nullptr); }
  int paints = 0;

 protected:
  // Paints the whole client area over, then draws a 1-pixel red frame with a null brush. The frame
  // covers pixels 10 to 19, the interior stays background, and paints counts each call.
  void OnPaint() override {
    CPaintDC dc(this);
    ++paints;
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kBackground);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    CBrush none;
    none.MakeNull();
    dc.SelectObject(&red);
    dc.SelectObject(&none);
    dc.Rectangle(10, 10, 20, 20);
  }
  // Erasing is skipped because OnPaint covers every pixel itself.
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};

// Covers its window and shows the window's own painting, opaque (so that Qt paints nothing of
// the window beneath it), as a video layer does between its pictures. Its window owns it.
class ContentCover : public QWidget {
 public:
  // The opaque-paint attribute stops Qt from painting the parent under this widget, and mouse
  // events pass through to the window. The geometry is the window's rect at construction and does
  // not follow later resizes.
  explicit ContentCover(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage under(size(), QImage::Format_RGB32);
    // Only the parent's own painting is rendered, without children. This widget is itself a child,
    // so it is not drawn into its own image.
    parentWidget()->render(&under, QPoint(), QRegion(rect()), QWidget::DrawWindowBackground);
    QPainter(this).drawImage(0, 0, under);
  }
};

class DrawingTest : public ::testing::Test {
 protected:
  test::UiTestScope ui_;
};

TEST_F(DrawingTest, ColoursKeepTheirChannelsAndRectanglesEndBeforeRightAndBottom) {
  Canvas canvas;
  const test::WindowPixels pixels = test::GrabWindow(canvas.m_hWnd);
  ASSERT_EQ(pixels.Width(), 200);
  // Rectangle(10, 10, 20, 20) covers pixels 10 to 19, so 19 is frame and 20 is background.
  EXPECT_EQ(pixels.At(10, 10), RGB(255, 0, 0));
  EXPECT_EQ(pixels.At(19, 19), RGB(255, 0, 0));
  EXPECT_EQ(pixels.At(20, 20), kBackground);
  EXPECT_EQ(pixels.At(15, 15), kBackground) << "a null brush leaves the inside";
  EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
  // RGB puts red in the low byte: RGB(1, 2, 3) packs as 0x030201.
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
}

TEST_F(DrawingTest, NotXorLineReadsBackAndUndoesItself) {
  Canvas canvas;
  // The first paint is forced here; otherwise it would run later and cover the line.
  test::GrabWindow(canvas.m_hWnd);  // painted once
  CDC* dc = canvas.GetDC();
  CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
  dc->SelectObject(&pen);
  dc->SetROP2(R2_NOTXORPEN);
  dc->MoveTo(50, 40);
  dc->LineTo(100, 40);
  // ~(pen ^ background): red 0x0A, green and blue 0xF5. A swapped channel order gives 0x0AF5F5.
  const COLORREF expected = ~(RGB(255, 0, 0) ^ kBackground) & 0xFFFFFF;
  ASSERT_EQ(expected, RGB(0x0A, 0xF5, 0xF5));
  test::WindowPixels once = test::GrabWindow(canvas.m_hWnd);
  EXPECT_EQ(once.At(50, 40), expected);
  EXPECT_EQ(once.At(99, 40), expected);
  EXPECT_EQ(once.At(100, 40), kBackground) << "the end point is not drawn";
  EXPECT_EQ(canvas.paints, 1) << "drawing through GetDC needs no repaint";
  // Drawing the same line again restores the background: ~(p ^ ~(p ^ b)) = b.
  dc->MoveTo(50, 40);
  dc->LineTo(100, 40);
  EXPECT_EQ(test::GrabWindow(canvas.m_hWnd).At(70, 40), kBackground);
  canvas.ReleaseDC(dc);
}

TEST_F(DrawingTest, PaintAndGetDcShareTheRetainedImage) {
  Canvas canvas;
  test::GrabWindow(canvas.m_hWnd);
  CClientDC dc(&canvas);
  // Drawn through a client DC, outside the region repainted below.
  dc.FillSolidRect(100, 50, 10, 10, RGB(0, 200, 0));
  // Repainting only part of the window keeps what GetDC drew elsewhere.
  CRect part(0, 0, 40, 40);
  // FALSE asks for no erase. The repaint covers only 0..40, so the green square at 100,50 must
  // come from the retained image and not from OnPaint.
  canvas.InvalidateRect(&part, FALSE);
  canvas.UpdateWindow();
  const test::WindowPixels pixels = test::GrabWindow(canvas.m_hWnd);
  EXPECT_EQ(canvas.paints, 2);
  EXPECT_EQ(pixels.At(105, 55), RGB(0, 200, 0));
  EXPECT_EQ(pixels.At(10, 10), RGB(255, 0, 0));
}

// What a window's client DC draws is on the screen at once, without a repaint, also where a
// child covers the window showing the window's own content.
TEST_F(DrawingTest, ClientDcDrawingReachesTheScreenAtOnce) {
  // The same check runs on a bare window, then on one covered by a ContentCover.
  for (const bool covered : {false, true}) {
    SCOPED_TRACE(covered ? "covered" : "bare");
    Canvas canvas;
    // The cover is parented to the window's widget, which deletes it along with the window.
    if (covered) new ContentCover(platform::ui::NativeWidget(canvas.m_hWnd));
    const HWND window = canvas.m_hWnd;
    // This waits until the first paint is actually on screen, so paints holds its settled value.
    ASSERT_TRUE(test::ProcessEventsUntil([window] { return test::ShownPixels(window).At(10, 10) == RGB(255, 0, 0); }));
    const int paints = canvas.paints;
    {
      CClientDC dc(&canvas);
      dc.FillSolidRect(100, 50, 10, 10, RGB(0, 200, 0));
    }
    CDC* dc = canvas.GetDC();
    const CRect focus(150, 20, 170, 40);
    dc->DrawFocusRect(&focus);
    canvas.ReleaseDC(dc);
    // ShownPixels reads what is on screen. The focus rectangle's corner at 150,20 must differ from
    // the background, and the green fill must show, with no new paint counted.
    EXPECT_TRUE(test::ProcessEventsUntil([window] {
      const auto shown = test::ShownPixels(window);
      return shown.At(105, 55) == RGB(0, 200, 0) && shown.At(150, 20) != kBackground;
    }, 3000));
    EXPECT_EQ(canvas.paints, paints);
  }
}

TEST_F(DrawingTest, KeyColourBlitLeavesTheBackgroundThrough) {
  constexpr COLORREF kKey = RGB(52, 52, 52);
  constexpr COLORREF kInk = RGB(1, 99, 200);
  // The pixels are listed row by row: key and ink on row 0, ink and key on row 1, as the checks at
  // (61,60) and (60,61) show.
  platform::ui::RegisterBitmapPixels(619, 2, 2, {kKey, kInk, kInk, kKey});
  Canvas canvas;
  test::GrabWindow(canvas.m_hWnd);
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadBitmap(619));
  CClientDC dc(&canvas);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  memory.SelectObject(&bitmap);
  // TransparentBlt skips key-coloured pixels, so the background shows at (60,60). BitBlt below
  // copies them as they are.
  dc.TransparentBlt(60, 60, 2, 2, &memory, 0, 0, 2, 2, kKey);
  dc.BitBlt(70, 60, 2, 2, &memory, 0, 0, SRCCOPY);
  const test::WindowPixels pixels = test::GrabWindow(canvas.m_hWnd);
  EXPECT_EQ(pixels.At(60, 60), kBackground);
  EXPECT_EQ(pixels.At(61, 60), kInk);
  EXPECT_EQ(pixels.At(60, 61), kInk);
  EXPECT_EQ(pixels.At(70, 60), kKey);
  // An id with no registered pixels fails to load.
  EXPECT_FALSE(bitmap.LoadBitmap(9999));
}

TEST_F(DrawingTest, SelectedFontDecidesTheTextSize) {
  Canvas canvas;
  CClientDC dc(&canvas);
  CFont small, large, bold;
  // Negative heights ask for a character height: 30 against 12 is 2.5 times, so the large extent
  // exceeds twice the small one.
  small.CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  large.CreateFont(-30, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  bold.CreateFont(-30, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  dc.SelectObject(&small);
  const CSize smallSize = dc.GetTextExtent("12:00:00");
  dc.SelectObject(&large);
  const CSize largeSize = dc.GetTextExtent("12:00:00");
  dc.SelectObject(&bold);
  const CSize boldSize = dc.GetTextExtent("12:00:00");
  EXPECT_GT(largeSize.cy, smallSize.cy * 2);
  EXPECT_GT(largeSize.cx, smallSize.cx * 2);
  EXPECT_GE(boldSize.cx, largeSize.cx);
  // Opaque text fills its box with the background colour; transparent text does not.
  test::GrabWindow(canvas.m_hWnd);  // the first paint, which would cover earlier drawing
  dc.SetBkColor(RGB(1, 2, 3));
  dc.SetTextColor(RGB(250, 250, 250));
  // In opaque mode the text box is filled with the set background colour, so pixel (1,41) is
  // RGB(1,2,3). After TRANSPARENT, (101,41) keeps the canvas colour.
  dc.TextOut(0, 40, "W");
  dc.SetBkMode(TRANSPARENT);
  dc.TextOut(100, 40, "W");
  const test::WindowPixels pixels = test::GrabWindow(canvas.m_hWnd);
  EXPECT_EQ(pixels.At(1, 41), RGB(1, 2, 3));
  EXPECT_EQ(pixels.At(101, 41), kBackground);
}

// The owner colours every tree item through custom draw.
class TreeOwner : public CWnd {
 public:
  static constexpr COLORREF kText = RGB(100, 197, 216);
  static constexpr COLORREF kBack = RGB(0x20, 0x40, 0x80);
  TreeOwner() {
    Create("tree owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr);
    // Handles only NM_CUSTOMDRAW from control 1000. At prepaint it asks for item notifications,
    // without which the item stage never comes. Each item then gets both colours.
    MapNotify(1000, NM_CUSTOMDRAW, [](NMHDR* h, LRESULT* result) {
      auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(h);
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        *result = CDRF_NOTIFYITEMDRAW;
      } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        draw->clrText = kText;
        draw->clrTextBk = kBack;
        *result = CDRF_DODEFAULT;
      }
    });
  }
};

TEST_F(DrawingTest, TreeCustomDrawColoursReachThePixels) {
  TreeOwner owner;
  CTreeCtrl tree;
  tree.Create(WS_VISIBLE, RECT{0, 0, 300, 200}, &owner, 1000);
  HTREEITEM item = tree.InsertItem("WWWWWWWW");
  CRect label;
  ASSERT_TRUE(tree.GetItemRect(item, &label, TRUE));
  const test::WindowPixels pixels = test::GrabWindow(tree.m_hWnd);
  // The label extends past the text's last glyph, so a pixel just inside its right edge shows the
  // item background.
  EXPECT_EQ(pixels.At(label.right - 2, label.top + 1), TreeOwner::kBack);
  bool textSeen = false;
  for (int x = label.left; x < label.right && !textSeen; ++x) {
    for (int y = label.top; y < label.bottom && !textSeen; ++y) textSeen = pixels.At(x, y) == TreeOwner::kText;
  }
  EXPECT_TRUE(textSeen);
}

// The tree shows one highlight, on the item its owner acts on, whether or not it has the focus:
// the drop target while a drag is over one, else the selection; a selection made takes the
// place of a drop highlight left on another item.
TEST_F(DrawingTest, ATreeHighlightsTheItemItsOwnerActsOn) {
  CWnd owner;
  owner.Create("tree owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr);
  CTreeCtrl tree;
  tree.Create(WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 300, 150}, &owner, 1000);
  CButton button;
  button.Create("other", WS_VISIBLE | BS_PUSHBUTTON, RECT{0, 160, 80, 190}, &owner, 1001);
  // Focus goes to the button so the tree is unfocused. The highlight must not depend on focus.
  button.SetFocus();
  const std::vector<HTREEITEM> items = {tree.InsertItem("first"), tree.InsertItem("second"), tree.InsertItem("third")};
  // Returns the indices of items whose label, one pixel in from the left at mid-height, has the
  // system highlight colour.
  auto highlighted = [&] {
    test::ProcessEventsUntilIdle();
    const auto pixels = test::GrabWindow(tree.m_hWnd);
    std::vector<int> shown;
    for (int i = 0; i < 3; ++i) {
      CRect label;
      if (tree.GetItemRect(items[i], &label, TRUE) &&
          pixels.At(label.left + 1, label.CenterPoint().y) == GetSysColor(COLOR_HIGHLIGHT)) {
        shown.push_back(i);
      }
    }
    return shown;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<int> shown;
    // Which item GetDropHilightItem must report after the step.
    int drop;  // the drop-highlighted item, -1 for none
  };
  // Traces: a drag over the third moves the highlight off the selected first, and clearing it
  // returns the highlight to the selection. SelectItem drops any drop highlight left elsewhere,
  // and so does Select with TVGN_CARET after a drag mark on the third.
  const Step steps[] = {
      {"chosen and marked as a click does", [&] { tree.SelectItem(items[0]); tree.SelectDropTarget(items[0]); }, {0}, 0},
      {"a drag over the third", [&] { tree.SelectDropTarget(items[2]); }, {2}, 2},
      {"the drag gone", [&] { tree.SelectDropTarget(nullptr); }, {0}, -1},
      {"marked again", [&] { tree.SelectDropTarget(items[0]); }, {0}, 0},
      {"the program chooses the second", [&] { tree.SelectItem(items[1]); }, {1}, -1},
      {"marked, then chosen again", [&] { tree.SelectDropTarget(items[2]); tree.Select(items[1], TVGN_CARET); }, {1}, -1},
      {"nothing chosen", [&] { tree.SelectItem(nullptr); }, {}, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(highlighted(), step.shown);
    EXPECT_EQ(tree.GetDropHilightItem(), step.drop < 0 ? nullptr : items[step.drop]);
  }
  // None of the steps gives the tree the focus.
  EXPECT_NE(CWnd::GetFocus(), &tree);
}

// Per-cell colours: the owner paints column 1 of row 0 only.
class ListOwner : public CWnd {
 public:
  static constexpr COLORREF kCell = RGB(0x80, 0x80, 0x00);
  ListOwner() {
    Create("list owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr);
    // Item prepaint asks for subitem notifications. Only the combined item-and-subitem stage then
    // colours a cell, and only row 0, column 1 is changed.
    MapNotify(1300, NM_CUSTOMDRAW, [](NMHDR* h, LRESULT* result) {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) *result = CDRF_NOTIFYITEMDRAW;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) *result = CDRF_NOTIFYSUBITEMDRAW;
      if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
        if (draw->nmcd.dwItemSpec == 0 && draw->iSubItem == 1) draw->clrTextBk = kCell;
        *result = CDRF_DODEFAULT;
      }
    });
  }
};

TEST_F(DrawingTest, ListCustomDrawColoursOneCell) {
  ListOwner owner;
  CListCtrl list;
  list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &owner, 1300);
  list.InsertColumn(0, "a", LVCFMT_LEFT, 100);
  list.InsertColumn(1, "b", LVCFMT_LEFT, 100);
  list.InsertItem(0, "x");
  list.InsertItem(1, "y");
  CRect cell, below, beside;
  ASSERT_TRUE(list.GetSubItemRect(0, 1, LVIR_BOUNDS, cell));
  ASSERT_TRUE(list.GetSubItemRect(1, 1, LVIR_BOUNDS, below));
  ASSERT_TRUE(list.GetSubItemRect(0, 0, LVIR_BOUNDS, beside));
  const test::WindowPixels pixels = test::GrabWindow(list.m_hWnd);
  // Sampled 3 pixels in from the cell's right edge, away from any text. The row below and the cell
  // beside keep the white list background.
  EXPECT_EQ(pixels.At(cell.right - 3, cell.top + 2), ListOwner::kCell);
  EXPECT_EQ(pixels.At(below.right - 3, below.top + 2), RGB(255, 255, 255));
  EXPECT_EQ(pixels.At(beside.right - 3, beside.top + 2), RGB(255, 255, 255));
}

// The parent chooses a static's colours; a see-through static shows the parent's pixels.
class ColourParent : public Canvas {
 protected:
  // Control 1110 gets transparent text and a null brush, so nothing fills it and the parent's
  // pixels show through. Control 1111 gets brush_ with a matching text background. Any other
  // control gets the default.
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT type) override {
    if (wnd != nullptr && wnd->GetDlgCtrlID() == 1110) {
      dc->SetBkMode(TRANSPARENT);
      dc->SetTextColor(RGB(34, 234, 195));
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    }
    if (wnd != nullptr && wnd->GetDlgCtrlID() == 1111) {
      dc->SetBkColor(RGB(6, 6, 6));
      return static_cast<HBRUSH>(brush_);
    }
    return CWnd::OnCtlColor(dc, wnd, type);
  }

 private:
  // A member, so the handle returned from OnCtlColor stays valid while the static paints.
  CBrush brush_{RGB(6, 6, 6)};
};

TEST_F(DrawingTest, StaticColoursComeFromTheParentAndSampleScreenshotIsSaved) {
  ColourParent parent;
  CStatic clear, solid;
  clear.Create("12:00:00", WS_VISIBLE, RECT{30, 30, 130, 50}, &parent, 1110);
  solid.Create("", WS_VISIBLE, RECT{30, 60, 130, 80}, &parent, 1111);
  const test::WindowPixels pixels = test::GrabWindow(parent.m_hWnd);
  EXPECT_EQ(pixels.At(129, 49), kBackground) << "the see-through static shows its parent";
  EXPECT_EQ(pixels.At(129, 79), RGB(6, 6, 6));
  bool textSeen = false;
  for (int x = 30; x < 130 && !textSeen; ++x) {
    for (int y = 30; y < 50 && !textSeen; ++y) textSeen = pixels.At(x, y) == RGB(34, 234, 195);
  }
  EXPECT_TRUE(textSeen);
  // UI_SAMPLE_DIR comes from the build. The file is checked only for being written and not empty.
  const std::filesystem::path sample = std::filesystem::path(UI_SAMPLE_DIR) / "platform_ui_sample.png";
  ASSERT_TRUE(pixels.SavePng(sample.string()));
  EXPECT_GT(std::filesystem::file_size(sample), 0u);
}

// A skin button: takes a copy of what lies under it on its first erase, then draws that copy
// and its bitmap with the key colour left out.
class SkinButton : public CButton {
 public:
  // Counts every erase. Only the first takes the copy.
  int erases = 0;

 protected:
  BOOL OnEraseBkgnd(CDC* dc) override {
    // The copy is taken on the first erase. Later erases return TRUE without touching the copy, so
    // the button never copies its own drawing as background.
    if (erases++ == 0) {
      CRect client;
      GetClientRect(&client);
      background_.CreateCompatibleDC(dc);
      bitmap_.CreateCompatibleBitmap(dc, client.Width(), client.Height());
      background_.SelectObject(&bitmap_);
      background_.BitBlt(0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
    }
    return TRUE;
  }
  // Each draw first restores the saved background, then stretches the 2×1 skin over the whole
  // button with white as the key. For 40 pixels, x 0–19 maps to the white source pixel and shows
  // the copy, and x 20–39 shows the ink.
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    CDC* dc = CDC::FromHandle(item->hDC);
    const CRect r(item->rcItem);
    dc->BitBlt(0, 0, r.Width(), r.Height(), &background_, 0, 0, SRCCOPY);
    CBitmap skin;
    skin.LoadBitmap(608);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    memory.SelectObject(&skin);
    dc->TransparentBlt(0, 0, r.Width(), r.Height(), &memory, 0, 0, 2, 1, RGB(255, 255, 255));
  }

 private:
  // Keeps bitmap_ selected for the button's life, so DrawItem can blit from it on every repaint.
  CDC background_;
  CBitmap bitmap_;
};

TEST_F(DrawingTest, SkinButtonShowsThePictureUnderItThroughKeyPixelsAfterManyRepaints) {
  constexpr COLORREF kInk = RGB(200, 10, 10);
  platform::ui::RegisterBitmapPixels(608, 2, 1, {RGB(255, 255, 255), kInk});
  Canvas canvas;
  SkinButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{100, 40, 140, 60}, &canvas, 1013);
  // Five forced repaints show the first-erase copy holds up: each erase after the first leaves it
  // as it was.
  for (int i = 0; i < 5; ++i) {
    button.Invalidate();
    button.UpdateWindow();
  }
  const test::WindowPixels pixels = test::GrabWindow(canvas.m_hWnd);
  EXPECT_EQ(button.erases, 5) << "every repaint erases; only the first takes the copy";
  // Canvas x 105 is button x 5, in the key-coloured half. Canvas x 135 is button x 35, in the ink
  // half.
  EXPECT_EQ(pixels.At(105, 50), kBackground) << "the key-coloured half shows the window below";
  EXPECT_EQ(pixels.At(135, 50), kInk);
}

TEST_F(DrawingTest, NativeWidgetOfAHandleIsForLowerLayersOnly) {
  Canvas canvas;
  CStatic video;
  video.Create("", WS_VISIBLE, RECT{10, 10, 110, 60}, &canvas, 1146);
  EXPECT_NE(platform::ui::NativeWidget(video.m_hWnd), nullptr);
  // Each handle has its own widget. After DestroyWindow the old handle gives null.
  EXPECT_NE(platform::ui::NativeWidget(video.m_hWnd), platform::ui::NativeWidget(canvas.m_hWnd));
  const HWND stale = video.m_hWnd;
  video.DestroyWindow();
  EXPECT_EQ(platform::ui::NativeWidget(stale), nullptr);
}

}  // namespace

namespace {

// A report list that draws its rows itself: each row filled with the colour in its item data,
// selected rows framed.
class ColourRows : public CListCtrl {
 public:
  // Drawn around selected rows only. The top-left corner pixel shows it.
  static constexpr COLORREF kFrame = RGB(255, 255, 0);
  // A copy of each DRAWITEMSTRUCT, kept so the test can check the ids, rectangles and states
  // passed in.
  std::vector<DRAWITEMSTRUCT> drawn;

  // itemData is used as the row's colour, so SetItemData must hold a COLORREF. The fill covers the
  // whole row rectangle, both columns.
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    drawn.push_back(*item);
    CDC* dc = CDC::FromHandle(item->hDC);
    dc->FillSolidRect(&item->rcItem, static_cast<COLORREF>(item->itemData));
    if (item->itemState & ODS_SELECTED) {
      CBrush frame(kFrame);
      dc->FrameRect(&item->rcItem, &frame);
    }
  }
};

TEST_F(DrawingTest, OwnerDrawnReportListDrawsEachWholeRowItself) {
  Canvas owner;
  ColourRows list;
  // With LVS_OWNERDRAWFIXED the list draws none of its item text. Each row comes to DrawItem as
  // one rectangle equal to its LVIR_BOUNDS.
  list.Create(WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, RECT{0, 0, 200, 100}, &owner, 1301);
  list.InsertColumn(0, "a", LVCFMT_LEFT, 60);
  list.InsertColumn(1, "b", LVCFMT_LEFT, 60);
  const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 150, 0), RGB(0, 0, 180)};
  for (int row = 0; row < 3; ++row) {
    list.InsertItem(row, "text that is never drawn");
    list.SetItemText(row, 1, "neither is this");
    list.SetItemData(row, colours[row]);
  }
  // Only row 1 is selected, so only its DRAWITEMSTRUCT carries ODS_SELECTED and only it is framed.
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  const test::WindowPixels pixels = test::GrabWindow(list.m_hWnd);
  ASSERT_FALSE(list.drawn.empty());
  for (int row = 0; row < 3; ++row) {
    CRect bounds;
    ASSERT_TRUE(list.GetItemRect(row, &bounds, LVIR_BOUNDS));
    auto it = std::find_if(list.drawn.begin(), list.drawn.end(),
                           [&](const DRAWITEMSTRUCT& d) { return d.itemID == static_cast<UINT>(row); });
    ASSERT_NE(it, list.drawn.end()) << row;
    EXPECT_EQ(it->CtlType, ODT_LISTVIEW);
    EXPECT_EQ(it->CtlID, 1301u);
    EXPECT_EQ(CRect(it->rcItem), bounds) << row;
    EXPECT_EQ((it->itemState & ODS_SELECTED) != 0, row == 1) << row;
    // The whole row, both columns, is the owner's colour: no text of the list's own.
    for (int x = bounds.left + 1; x < bounds.right - 1; ++x) {
      ASSERT_EQ(pixels.At(x, bounds.CenterPoint().y), colours[row]) << row << " at " << x;
    }
    EXPECT_EQ(pixels.At(bounds.left, bounds.top), row == 1 ? ColourRows::kFrame : colours[row]);
  }
}

// A red window given an elliptic region: only the ellipse shows and takes the mouse.
class RoundPane : public CWnd {
 public:
  explicit RoundPane(CWnd* parent) {
    // This is a 60×60 child at 50,20 of its parent, so a point p in it sits at (50 + p.x, 20 +
    // p.y) in the parent.
    Create(nullptr, WS_CHILD | WS_VISIBLE, RECT{50, 20, 110, 80}, parent, 0);
    CRgn region;
    // The ellipse fills the whole window: centre (30,30), radius 30.
    region.CreateEllipticRgn(0, 0, 60, 60);
    SetWindowRgn(region, TRUE);
  }
  int presses = 0;

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    // The whole square is painted; the window region clips it to the ellipse.
    dc.FillSolidRect(0, 0, 60, 60, RGB(255, 0, 0));
  }
  void OnLButtonDown(UINT, CPoint) override { ++presses; }
};

TEST_F(DrawingTest, WindowRegionClipsPaintingAndHits) {
  Canvas owner;
  RoundPane round(&owner);
  const test::WindowPixels pixels = test::GrabWindow(owner.m_hWnd);
  const struct {
    int x;  // in the round window
    int y;
    bool inside;
  } points[] = {{30, 30, true}, {5, 30, true}, {30, 55, true}, {1, 1, false}, {58, 58, false}, {2, 57, false}};
  for (const auto& p : points) {
    EXPECT_EQ(pixels.At(50 + p.x, 20 + p.y), p.inside ? RGB(255, 0, 0) : kBackground) << p.x << "," << p.y;
    const int before = round.presses;
    test::Click(round.m_hWnd, p.x, p.y);
    EXPECT_EQ(round.presses - before, p.inside ? 1 : 0) << p.x << "," << p.y;
  }
  // Without a region the whole window is back.
  round.SetWindowRgn(nullptr, TRUE);
  EXPECT_EQ(test::GrabWindow(owner.m_hWnd).At(51, 21), RGB(255, 0, 0));
}

}  // namespace
