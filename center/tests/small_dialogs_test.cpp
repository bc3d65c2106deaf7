// The notice that closes itself, the group-name dialog and the About box, driven through the
// window layer's test hooks with a virtual clock.

#include "center/small_dialogs.h"

#include <gtest/gtest.h>

#include "center/resources/container_resources.h"
#include "platform/ui/test_hooks.h"

namespace center {
namespace {

namespace test = platform::ui::test;

// Every test runs under a UI test scope and a virtual clock, so dialog timers fire only when a
// test advances the clock.
class SmallDialogsTest : public ::testing::Test {
 protected:
  test::UiTestScope ui_;
  test::VirtualClock clock_;
};

// At 999 ms the notice is still modal; one more millisecond reaches its tick, the countdown shows
// "0" and DoModal returns IDOK with no modal left open.
TEST_F(SmallDialogsTest, PromptShowsItsTextsAndClosesItselfAfterOneTick) {
  CPromptDlg prompt;
  prompt.SetText("正在滚动播放！！如需操作 请先停止", "提示");
  std::string text;
  std::string caption;
  std::string countdown_after_tick;
  bool open_before_tick = false;
  // The lambda given here runs while DoModal below holds the dialog open.
  test::DriveModal(res::kPromptDialog, [&](CDialog& d) {
    text = d.GetDlgItemText(res::kPromptText);
    caption = d.GetWindowText();
    clock_.Advance(999);
    test::ProcessEventsUntilIdle();
    open_before_tick = d.m_hWnd != nullptr && d.RunningModal();
    clock_.Advance(1);
    test::ProcessEventsUntilIdle();
    countdown_after_tick = d.GetDlgItemText(res::kPromptCountdown);
  });
  EXPECT_EQ(prompt.DoModal(), IDOK);
  EXPECT_TRUE(open_before_tick);
  EXPECT_EQ(text, "正在滚动播放！！如需操作 请先停止");
  EXPECT_EQ(caption, "提示");
  EXPECT_EQ(countdown_after_tick, "0");
  EXPECT_TRUE(test::ModalsLeftOpen().empty()) << "the countdown ended the notice";
}

struct PromptKeyCase {
  const char* name;
  UINT key;
};

class PromptKeyTest : public SmallDialogsTest, public ::testing::WithParamInterface<PromptKeyCase> {};

// Return and Escape pressed on the OK button leave the notice running; only the click ends it,
// with IDOK.
TEST_P(PromptKeyTest, KeysDoNotCloseTheNoticeButTheButtonDoes) {
  CPromptDlg prompt;
  prompt.SetText("x", "提示");
  bool open_after_key = false;
  test::DriveModal(res::kPromptDialog, [&](CDialog& d) {
    test::PressKey(d.GetDlgItem(res::kPromptOk)->m_hWnd, GetParam().key);
    test::ProcessEventsUntilIdle();
    open_after_key = d.RunningModal();
    CWnd* ok = d.GetDlgItem(res::kPromptOk);
    test::Click(ok->m_hWnd, 5, 5);
  });
  EXPECT_EQ(prompt.DoModal(), IDOK);
  EXPECT_TRUE(open_after_key);
  EXPECT_TRUE(test::ModalsLeftOpen().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptKeyTest,
                         ::testing::Values(PromptKeyCase{"Return", VK_RETURN},
                                           PromptKeyCase{"Escape", VK_ESCAPE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 200-character text and a 40-character caption come out at exactly kMaxText and kMaxCaption.
TEST_F(SmallDialogsTest, PromptTextsAreCutToTheirFields) {
  CPromptDlg prompt;
  prompt.SetText(std::string(200, 'a'), std::string(40, 'b'));
  std::string text;
  std::string caption;
  test::DriveModal(res::kPromptDialog, [&](CDialog& d) {
    text = d.GetDlgItemText(res::kPromptText);
    caption = d.GetWindowText();
    d.EndDialog(IDOK);
  });
  prompt.DoModal();
  EXPECT_EQ(text.size(), CPromptDlg::kMaxText);
  EXPECT_EQ(caption.size(), CPromptDlg::kMaxCaption);
}

struct GroupCase {
  const char* name;
  std::string typed;
  // A key of 0 clicks the add button instead of pressing a key.
  UINT key;  // 0: press the add button instead
  INT_PTR result;
  std::string group;
};

class AddGroupTest : public SmallDialogsTest, public ::testing::WithParamInterface<GroupCase> {};

// An empty name or Escape ends with IDCANCEL and no name; a 60-character name is kept as 47
// characters.
TEST_P(AddGroupTest, AddsOnlyANamedGroup) {
  const GroupCase& c = GetParam();
  CAddGroupDlg dialog;
  test::DriveModal(res::kAddGroupDialog, [&](CDialog& d) {
    CWnd* edit = d.GetDlgItem(res::kGroupNameEdit);
    edit->SetWindowText(c.typed);
    if (c.key != 0) {
      test::PressKey(edit->m_hWnd, c.key);
    } else {
      test::Click(d.GetDlgItem(res::kGroupAdd)->m_hWnd, 5, 5);
    }
  });
  EXPECT_EQ(dialog.DoModal(), c.result);
  EXPECT_EQ(dialog.GetGroupName(), c.group);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AddGroupTest,
    ::testing::Values(
        GroupCase{"ReturnAdds", "一楼", VK_RETURN, IDOK, "一楼"},
        GroupCase{"ButtonAdds", "Lobby", 0, IDOK, "Lobby"},
        GroupCase{"ReturnWithoutNameStaysOpen", "", VK_RETURN, IDCANCEL, ""},
        GroupCase{"EscapeDoesNotClose", "Lobby", VK_ESCAPE, IDCANCEL, ""},
        GroupCase{"LongNameIsCut", std::string(60, 'g'), VK_RETURN, IDOK, std::string(47, 'g')}),
    [](const auto& info) { return std::string(info.param.name); });

// A name typed before Cancel is not kept.
TEST_F(SmallDialogsTest, CancelEndsTheGroupDialogWithoutAName) {
  CAddGroupDlg dialog;
  test::DriveModal(res::kAddGroupDialog, [](CDialog& d) {
    d.GetDlgItem(res::kGroupNameEdit)->SetWindowText("Lobby");
    test::Click(d.GetDlgItem(res::kGroupCancel)->m_hWnd, 5, 5);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.GetGroupName(), "");
}

TEST_F(SmallDialogsTest, AboutBoxClosesWithOk) {
  CAboutDlg about;
  test::DriveModal(res::kAboutDialog, [](CDialog& d) {
    test::Click(d.GetDlgItem(IDOK)->m_hWnd, 5, 5);
  });
  EXPECT_EQ(about.DoModal(), IDOK);
}

struct CutCase {
  const char* name;
  std::string text;
  std::size_t bytes;
  std::string kept;
};

class CutToGbkTest : public ::testing::TestWithParam<CutCase> {};

// Keeps the longest prefix whose GBK bytes fit the limit, never splitting a character: in "ab组名"
// each Han character takes two bytes, so a limit of 5 keeps "ab组" (4 bytes) and 6 keeps all four
// characters. Two bytes at the end that form no whole character become one '?'.
TEST_P(CutToGbkTest, CutsBetweenCharactersInGbkBytes) {
  EXPECT_EQ(CutToGbkBytes(GetParam().text, GetParam().bytes), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CutToGbkTest,
    ::testing::Values(CutCase{"ShortTextKept", "abc", 47, "abc"},
                      CutCase{"AsciiCut", "abcdef", 4, "abcd"},
                      CutCase{"WideCharacterNotSplit", "ab组名", 5, "ab组"},
                      CutCase{"WideCharacterFitsExactly", "ab组名", 6, "ab组名"},
                      CutCase{"BrokenTailBecomesOneMark", std::string("ab\xE7\xBB", 4), 10, "ab?"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace center
