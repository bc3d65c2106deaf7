// How the main window looks to its user: pictures on every button and both of their states, a
// tip on every tool, a clock that shows the whole date and time at every screen size, and
// message boxes whose buttons speak the program's language.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

namespace test = platform::ui::test;

class MainWindowLook : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterCenterResources();
    settings_.program_folder = folder().string() + "/";
    settings_.settings_path = settings_.program_folder + kSettingsFileName;
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  // Runs the main window on a screen of that size with `driver` inside; the window is closed
  // after the driver.
  void Run(int width, int height, const std::function<void(CCenterDlg&)>& driver) {
    test::SetScreenSize(width, height);
    CCenterDlg::Views views;
    views.audio_device = platform::audio::MakeNullAudioDevice();
    CCenterDlg dlg(settings_, views);
    test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog& d) {
      test::ProcessEventsUntilIdle();
      driver(dlg);
      d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
  }

  test::UiTestScope ui_;
  AppSettings settings_;
};

struct Look {
  int ink = 0;         // pixels much brighter than the face: a glyph
  int colours = 0;     // distinct colours
  std::vector<COLORREF> pixels;
};

Look Examine(const test::WindowPixels& shot) {
  Look look;
  std::set<COLORREF> colours;
  for (int y = 0; y < shot.Height(); ++y) {
    for (int x = 0; x < shot.Width(); ++x) {
      const COLORREF c = shot.At(x, y);
      look.pixels.push_back(c);
      colours.insert(c);
      if (GetRValue(c) + GetGValue(c) + GetBValue(c) > 3 * 190) ++look.ink;
    }
  }
  look.colours = static_cast<int>(colours.size());
  return look;
}

// Every skin and PTZ button shows a picture with a glyph on it, and another one while it is
// held down; neither is a plain box.
TEST_F(MainWindowLook, EveryButtonShowsAPictureAndAnotherWhileHeld) {
  Run(1280, 1024, [](CCenterDlg& dlg) {
    for (const ButtonArt& art : kButtonArt) {
      SCOPED_TRACE("button " + std::to_string(art.control));
      CWnd* button = dlg.GetDlgItem(static_cast<int>(art.control));
      ASSERT_NE(button, nullptr);
      CRect client;
      button->GetClientRect(&client);
      const Look normal = Examine(test::GrabWindow(button->m_hWnd));
      test::MouseDown(button->m_hWnd, client.Width() / 2, client.Height() / 2);
      test::ProcessEventsUntilIdle();
      const Look held = Examine(test::GrabWindow(button->m_hWnd));
      // Let go away from the button, so nothing is clicked.
      test::MouseUp(button->m_hWnd, -20, -20);
      test::ProcessEventsUntilIdle();

      const int area = client.Width() * client.Height();
      ASSERT_EQ(normal.pixels.size(), held.pixels.size());
      int differing = 0;
      for (std::size_t i = 0; i < normal.pixels.size(); ++i) {
        if (normal.pixels[i] != held.pixels[i]) ++differing;
      }
      EXPECT_GT(differing, area / 5);
      for (const Look* look : {&normal, &held}) {
        EXPECT_GT(look->colours, 8);
        EXPECT_GT(look->ink, area / 40);
      }
    }
  });
}

// The tooltip table of the main window, tool by tool.
TEST_F(MainWindowLook, EveryToolShowsItsTip) {
  const struct {
    UINT id;
    const char* text;
  } tips[] = {{1013, "全屏"},         {1129, "设置"},         {1021, "向上转动云台"},
              {1024, "向下转动云台"}, {1023, "向左转动云台"}, {1022, "向右转动云台"},
              {1030, "变焦短"},       {1025, "变焦长"},       {1026, "光圈大"},
              {1027, "光圈小"},       {1029, "聚焦远"},       {1028, "聚焦近"},
              {1095, "最小化"},       {1032, "退出"},         {1172, "电视墙设置"},
              {1112, "滚动播放"},     {1012, "通道数目设置"}};
  Run(1280, 1024, [&](CCenterDlg& dlg) {
    for (const auto& tip : tips) {
      CWnd* tool = dlg.GetDlgItem(static_cast<int>(tip.id));
      ASSERT_NE(tool, nullptr) << tip.id;
      EXPECT_EQ(test::ToolTipText(tool->m_hWnd), tip.text) << tip.id;
    }
  });
}

// The ink of a text control: the box around its pixels that differ from the control's
// background, in window coordinates.
struct Ink {
  bool any = false;
  RECT box{};
};

Ink InkIn(const test::WindowPixels& shot, const RECT& control) {
  const COLORREF background = shot.At(control.left, control.top);
  Ink ink;
  ink.box = RECT{control.right, control.bottom, control.left, control.top};
  for (int y = control.top; y < control.bottom; ++y) {
    for (int x = control.left; x < control.right; ++x) {
      if (shot.At(x, y) == background) continue;
      ink.any = true;
      ink.box.left = std::min<LONG>(ink.box.left, x);
      ink.box.top = std::min<LONG>(ink.box.top, y);
      ink.box.right = std::max<LONG>(ink.box.right, x + 1);
      ink.box.bottom = std::max<LONG>(ink.box.bottom, y + 1);
    }
  }
  return ink;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// At every screen size of the layout table the date and time show whole: the text's pixels stay
// clear of their control's edges, are as wide as the text is in the clock's font (a cut or
// wrapped date is narrower), and the two controls fit the screen without covering each other
// or the buttons.
TEST_F(MainWindowLook, TheClockShowsTheWholeDateAndTimeAtEveryLayout) {
  const struct {
    int width;
    int height;
  } screens[] = {{1024, 768},  {1152, 864},  {1280, 1024}, {1300, 1024}, {1366, 768},
                 {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080}, {2560, 1024}};
  const struct {
    const char* date;
    const char* time;
  } texts[] = {{"2026-12-28", "23:58:59"}, {"8888-88-88", "88:88:88"}, {"2000-10-01", "00:00:00"}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(std::to_string(screen.width) + " x " + std::to_string(screen.height));
    Run(screen.width, screen.height, [&](CCenterDlg& dlg) {
      const MainLayout& layout = dlg.layout();
      const RECT date = layout.controls.at(kDateTextId);
      const RECT time = layout.controls.at(kTimeTextId);
      EXPECT_FALSE(Overlap(date, time));
      for (const RECT& r : {date, time}) {
        EXPECT_GE(r.left, 0);
        EXPECT_LE(r.right, screen.width);
        for (UINT button : {kTvWallButtonId, kRollingButtonId, kSettingsButtonId, kSplitButtonId,
                            kFullScreenButtonId, kPtzUpId, kPtzLeftId, kPtzToggleId}) {
          EXPECT_FALSE(Overlap(r, layout.controls.at(button))) << button;
        }
      }
      CWnd* date_text = dlg.GetDlgItem(static_cast<int>(kDateTextId));
      CWnd* time_text = dlg.GetDlgItem(static_cast<int>(kTimeTextId));
      CDC measure;
      measure.CreateCompatibleDC(nullptr);
      measure.SelectObject(date_text->GetFont());
      for (const auto& text : texts) {
        SCOPED_TRACE(std::string(text.date) + " " + text.time);
        date_text->SetWindowText(text.date);
        time_text->SetWindowText(text.time);
        test::ProcessEventsUntilIdle();
        const test::WindowPixels shot = test::GrabWindow(dlg.m_hWnd);
        const std::pair<RECT, const char*> shown[] = {{date, text.date}, {time, text.time}};
        for (const auto& [control, string] : shown) {
          const Ink ink = InkIn(shot, control);
          ASSERT_TRUE(ink.any);
          EXPECT_GT(ink.box.left, control.left);
          EXPECT_LT(ink.box.right, control.right);
          EXPECT_GT(ink.box.top, control.top);
          EXPECT_LT(ink.box.bottom, control.bottom);
          const int full = measure.GetTextExtent(string).cx;
          EXPECT_GE(ink.box.right - ink.box.left, full * 85 / 100);
        }
      }
    });
  }
}

// Center's own question is answered with buttons in its language, not the toolkit's English.
TEST_F(MainWindowLook, MessageBoxButtonsSpeakChinese) {
  Run(1280, 1024, [](CCenterDlg& dlg) {
    test::AnswerMessageBox(IDCANCEL);
    dlg.SendMessage(WM_COMMAND, kCmdQuit, 0);
  });
  ASSERT_FALSE(test::MessageBoxes().empty());
  const test::AskedMessageBox& box = test::MessageBoxes().back();
  EXPECT_EQ(box.text, "确定要退出程序？");
  const std::set<std::string> buttons(box.buttons.begin(), box.buttons.end());
  EXPECT_EQ(buttons, (std::set<std::string>{"确定", "取消"}));
}

}  // namespace
}  // namespace center
