// Dialogs from templates driven by the test hooks, dialog keys, message boxes, menus and the
// common dialogs.

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "platform/ui/app.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/end_signal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace test = platform::ui::test;
using platform::ui::ControlKind;

// Template and control ids shared by RegisterLoginTemplate, LoginDialog's data exchange and the
// drivers. DDX_Control binds user and password by these ids, so the template entries and these
// constants must change together.
constexpr UINT kLoginDialog = 606;
constexpr UINT kUserEdit = 1114;
constexpr UINT kPasswordEdit = 1115;

// Runs from SetUp, so every test finds the template registered. The two edits differ only in
// ES_PASSWORD. Control 1200 has no member. IDOK is the DefPushButton that Return reaches, which is
// why Return ends in OnOK.
void RegisterLoginTemplate() {
  platform::ui::RegisterDialog({kLoginDialog, "登录", {300, 160}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                {{kUserEdit, ControlKind::Edit, {90, 20, 260, 44}, "", WS_TABSTOP},
                                 {kPasswordEdit, ControlKind::Edit, {90, 60, 260, 84}, "", ES_PASSWORD | WS_TABSTOP},
                                 {1200, ControlKind::Static, {10, 20, 80, 44}, "用户名", 0},
                                 {IDOK, ControlKind::DefPushButton, {60, 110, 140, 140}, "确定", WS_TABSTOP},
                                 {IDCANCEL, ControlKind::PushButton, {160, 110, 240, 140}, "取消", WS_TABSTOP}}});
}

// Accepts only a fixed user name; Return and Escape may be swallowed before translation.
class LoginDialog : public CDialog {
 public:
  // swallowKeys only turns on the key filter in PreTranslateMessage. The default leaves Return and
  // Escape to the dialog's normal handling.
  explicit LoginDialog(bool swallowKeys = false) : CDialog(kLoginDialog), swallow_(swallowKeys) {}
  CEdit user;
  CEdit password;
  // Holds whatever the user edit held at the last OnOK, whether or not it was accepted.
  std::string typed_user;
  // Counts OnOK calls refused for a wrong name. Each refusal also shows one message box.
  int refused = 0;

 protected:
  // The controls are bound by id into the member edits. Until this runs, user.m_hWnd is empty, and
  // the drivers type through that handle.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, kUserEdit, user);
    DDX_Control(dx, kPasswordEdit, password);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // This must follow the base call, which binds user. The limit of 11 is counted in GBK bytes,
    // as EditLimitCountsGbkBytesAndCutsBetweenCharacters traces.
    user.LimitText(11);
    return TRUE;
  }
  // The comparison is exact and case-sensitive, so "Vorex" is refused. A refusal shows a box and
  // returns without ending the dialog, so only a match reaches CDialog::OnOK and IDOK.
  void OnOK() override {
    typed_user = user.GetWindowText();
    if (typed_user != "vorex") {
      ++refused;
      MessageBox("用户名不正确");
      return;
    }
    CDialog::OnOK();
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    // Returning TRUE consumes the keydown before the dialog translates it, so neither OnOK nor
    // OnCancel runs. Other keys and messages reach the base unchanged.
    if (swallow_ && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }

 private:
  bool swallow_;
};

class DialogTest : public ::testing::Test {
 protected:
  // The fixture member ui_ is constructed before SetUp runs, so the template is registered inside
  // the scope this test owns.
  void SetUp() override { RegisterLoginTemplate(); }
  test::UiTestScope ui_;
};

// One row of the key table: the text typed into the user edit, the key pressed, whether
// LoginDialog swallows keys, and DoModal's expected return, refusal count and open-after-driver
// state.
struct KeyCase {
  const char* name;
  const char* typed;
  UINT key;
  bool swallow;
  INT_PTR result;
  int refusals;
  // Whether the dialog was still showing when its driver returned, as counted by ModalsLeftOpen.
  bool left_open;
};

class DialogKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

// Traces of the table rows: with "vorex", Return goes OnOK→IDOK. "Vorex" is refused once and stays
// open, so the dialog ends with IDCANCEL and one entry in ModalsLeftOpen. Escape cancels. A
// swallowed key changes nothing, so the dialog ends with IDCANCEL and is left open.
TEST_P(DialogKeyTest, ReturnAndEscapeGoThroughPreTranslateMessage) {
  const KeyCase& c = GetParam();
  LoginDialog dialog(c.swallow);
  // The driver is registered before DoModal and runs inside it, while the dialog is up.
  test::DriveModal(kLoginDialog, [&](CDialog& d) {
    // The downcast relies on the dialog handed to the driver being the LoginDialog whose DoModal
    // runs below.
    auto& login = static_cast<LoginDialog&>(d);
    test::TypeText(login.user.m_hWnd, c.typed);
    test::PressKey(login.user.m_hWnd, c.key);
  });
  EXPECT_EQ(dialog.DoModal(), c.result);
  EXPECT_EQ(dialog.refused, c.refusals);
  EXPECT_EQ(test::ModalsLeftOpen().size(), c.left_open ? 1u : 0u);
  EXPECT_EQ(dialog.m_hWnd, nullptr) << "a modal dialog's window is gone after DoModal";
}

// The name generator turns each row's name into the test's suffix, so names must stay unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"ReturnAccepts", "vorex", VK_RETURN, false, IDOK, 0, false},
                      KeyCase{"ReturnWithWrongNameStaysOpen", "Vorex", VK_RETURN, false, IDCANCEL, 1, true},
                      KeyCase{"EscapeCancels", "vorex", VK_ESCAPE, false, IDCANCEL, 0, false},
                      KeyCase{"SwallowedReturnDoesNothing", "vorex", VK_RETURN, true, IDCANCEL, 0, true},
                      KeyCase{"SwallowedEscapeDoesNothing", "vorex", VK_ESCAPE, true, IDCANCEL, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first click is refused, giving one message box while the dialog stays open. The second, with
// "vorex", ends the dialog with IDOK. Modals records a single entry carrying the template's
// caption.
TEST_F(DialogTest, ModalDialogDrivenByClicksAndScriptedMessageBox) {
  LoginDialog dialog;
  test::DriveModal(kLoginDialog, [](CDialog& d) {
    auto& login = static_cast<LoginDialog&>(d);
    test::TypeText(login.user.m_hWnd, "admin");
    CWnd* ok = d.GetDlgItem(IDOK);
    test::Click(ok->m_hWnd, 5, 5);  // refused: a box, and the dialog stays
    // The edit is emptied first so that OnOK reads only the second name.
    login.user.SetWindowText("");
    test::TypeText(login.user.m_hWnd, "vorex");
    test::Click(ok->m_hWnd, 5, 5);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.typed_user, "vorex");
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "用户名不正确");
  ASSERT_EQ(test::Modals().size(), 1u);
  EXPECT_EQ(test::Modals()[0].caption, "登录");
}

// While the modal loop runs, the owner is disabled and the dialog and its button stay enabled. The
// owner is enabled again after DoModal returns.
TEST_F(DialogTest, AModalDialogOverItsOwnerTakesClicksWhileTheOwnerIsDisabled) {
  CWnd owner;
  owner.CreateEx(0, "owner", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr);
  CDialog dialog(kLoginDialog, &owner);
  bool owner_enabled = true;
  bool dialog_enabled = false;
  test::DriveModal(kLoginDialog, [&](CDialog& d) {
    // Both states are read inside the driver, because after DoModal the owner is enabled again.
    owner_enabled = owner.IsWindowEnabled() != FALSE;
    dialog_enabled = d.IsWindowEnabled() != FALSE && d.GetDlgItem(IDOK)->IsWindowEnabled() != FALSE;
    test::Click(d.GetDlgItem(IDOK)->m_hWnd, 5, 5);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_FALSE(owner_enabled);
  EXPECT_TRUE(dialog_enabled);
  EXPECT_TRUE(test::ModalsLeftOpen().empty());
  EXPECT_TRUE(owner.IsWindowEnabled());
  owner.DestroyWindow();
}

// With a limit of 11 bytes, three two-byte characters (6 bytes) plus "abcde" (5) fill it, and
// "fgh" is refused. Ten letters leave one byte, too few for a two-byte character, so the character
// is dropped whole rather than split.
TEST_F(DialogTest, EditLimitCountsGbkBytesAndCutsBetweenCharacters) {
  LoginDialog dialog;
  std::string seen;
  test::DriveModal(kLoginDialog, [&](CDialog& d) {
    auto& login = static_cast<LoginDialog&>(d);
    // Three Chinese characters are 6 bytes; 5 more letters fill the 11; the rest is refused.
    test::TypeText(login.user.m_hWnd, "用户名abcdefgh");
    seen = login.user.GetWindowText();
    login.user.SetWindowText("");
    test::TypeText(login.user.m_hWnd, "abcdefghij用");  // 10 bytes, no room for 2 more
    seen += "|" + login.user.GetWindowText();
    d.EndDialog(IDCANCEL);
  });
  dialog.DoModal();
  EXPECT_EQ(seen, "用户名abcde|abcdefghij");
}

// A scripted answer is used up by one DoModal: the first call returns IDOK without showing the
// dialog. The second is unscripted and is cancelled. Both are recorded, flagged by scripted. An id
// with no registered template makes DoModal return -1.
TEST_F(DialogTest, ScriptedModalAnswerSkipsTheDialogAndUnscriptedOnesAreCancelled) {
  test::AnswerModal(kLoginDialog, IDOK);
  LoginDialog first;
  EXPECT_EQ(first.DoModal(), IDOK);
  LoginDialog second;
  EXPECT_EQ(second.DoModal(), IDCANCEL);
  ASSERT_EQ(test::Modals().size(), 2u);
  EXPECT_TRUE(test::Modals()[0].scripted);
  EXPECT_FALSE(test::Modals()[1].scripted);
  CDialog missing(4242);
  EXPECT_EQ(missing.DoModal(), -1);
}

// Told to end (SIGTERM), a program ends every dialog loop that runs, nested ones too, and from
// then on shows nothing more: a box is not asked, a dialog is not made.
TEST_F(DialogTest, TheEndSignalEndsEveryNestedDialogLoopAndShowsNothingMore) {
  std::vector<std::string> order;
  // The callback captures order by reference, so it is cleared again before the test ends. A later
  // signal would otherwise push into a dead vector.
  platform::ui::OnEndSignal([&] { order.push_back("close"); });
  // The outer driver queues a second driver, then opens the inner dialog. That inner driver raises
  // SIGTERM, so both loops are running when the signal is taken. Expected: the close callback
  // first, then the inner loop's IDCANCEL, then the outer's.
  test::DriveModal(kLoginDialog, [&](CDialog&) {
    test::DriveModal(kLoginDialog, [&](CDialog&) {
      ::raise(SIGTERM);
      // The signal's wake-up waits on the window thread's loop: one pass of it takes it.
      QCoreApplication::processEvents();
    });
    LoginDialog inner;
    order.push_back(inner.DoModal() == IDCANCEL ? "inner cancelled" : "inner answered");
  });
  LoginDialog outer;
  order.push_back(outer.DoModal() == IDCANCEL ? "outer cancelled" : "outer answered");
  platform::ui::OnEndSignal(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"close", "inner cancelled", "outer cancelled"}));
  EXPECT_TRUE(test::ModalsLeftOpen().empty()) << "a loop the signal did not end";
  EXPECT_TRUE(platform::ui::ToldToEnd());

  // Once told to end, even a scripted answer is not used. The box returns IDCANCEL and is not
  // recorded, and DoModal returns IDCANCEL without adding to Modals.
  test::AnswerMessageBox(IDOK);
  EXPECT_EQ(::MessageBox(nullptr, "确定要退出程序？", "退出", MB_OKCANCEL), IDCANCEL);
  EXPECT_TRUE(test::MessageBoxes().empty());
  const std::size_t made = test::Modals().size();
  LoginDialog later;
  EXPECT_EQ(later.DoModal(), IDCANCEL);
  EXPECT_EQ(test::Modals().size(), made);
}

TEST_F(DialogTest, MessageBoxesTakeScriptedAnswersAndRecordCaptions) {
  // The scripted IDOK answers only the first box. The second gets IDCANCEL. AfxMessageBox with no
  // type gives IDOK. All three boxes are recorded in order, so index 1 is the unscripted OK/Cancel
  // box.
  test::AnswerMessageBox(IDOK);
  EXPECT_EQ(::MessageBox(nullptr, "确定要退出程序？", "退出", MB_OKCANCEL), IDOK);
  // Unscripted: the cautious answer.
  EXPECT_EQ(::MessageBox(nullptr, "确定要退出程序？", "退出", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(AfxMessageBox("初始化render失败"), IDOK);
  ASSERT_EQ(test::MessageBoxes().size(), 3u);
  EXPECT_EQ(test::MessageBoxes()[1].caption, "退出");
  EXPECT_EQ(test::MessageBoxes()[1].type, MB_OKCANCEL);
  EXPECT_EQ(test::MessageBoxes()[2].text, "初始化render失败");
}

TEST_F(DialogTest, WorkerAsksForAMessageBoxThroughTheWindowThread) {
  // Posted boxes appear only once the window thread's events are processed. The main thread posts
  // first, so its box is index 0, ahead of the worker's.
  platform::ui::PostMessageBox("设备 连接失败 x", "错误");
  std::thread worker([] { platform::ui::PostMessageBox("second", "错误"); });
  worker.join();
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(test::MessageBoxes().size(), 2u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "设备 连接失败 x");
}

class MenuOwner : public CWnd {
 public:
  MenuOwner() {
    Create("owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 200, 200}, nullptr);
    // The range 32809–32816 covers every item id of menu 47 plus the 32809 appended later, so any
    // chosen command lands in commands.
    MapCommandRange(32809, 32816, [this](UINT id) { commands.push_back(id); });
  }
  std::vector<UINT> commands;
};

TEST_F(DialogTest, PopupMenuFromTableShowsChecksAndPostsTheChosenCommand) {
  // The popup's items are 32810, 32811, a separator (id 0, no text) and a grayed 32816. The
  // separator counts, which gives the count of 4.
  platform::ui::RegisterMenu({47, {{0, "SHOWMODE", 0, {{32810, "2x2", 0, {}}, {32811, "3x3", 0, {}}, {0, nullptr, 0, {}},
                                                       {32816, "8x8", MF_GRAYED, {}}}}}});
  MenuOwner owner;
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(47));
  CMenu* sub = menu.GetSubMenu(0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetMenuItemCount(), 4);
  // CheckMenuItem returns the item's previous state: 32811 started unchecked.
  EXPECT_EQ(sub->CheckMenuItem(32811, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  // An id not in the menu gives 0xFFFFFFFF rather than a state.
  EXPECT_EQ(menu.CheckMenuItem(99999, MF_CHECKED), 0xFFFFFFFFu);
  EXPECT_TRUE(sub->AppendMenu(MF_STRING, 32809, "1x1"));
  // This scripts the choice for the next TrackPopupMenu call only.
  test::ChoosePopupItem(32811);
  sub->TrackPopupMenu(TPM_LEFTALIGN | TPM_BOTTOMALIGN, 50, 60, &owner);
  // The chosen command is posted, not sent, so it appears only after the events below are
  // processed.
  EXPECT_TRUE(owner.commands.empty()) << "the command is posted, as the menu loop does";
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(owner.commands, (std::vector<UINT>{32811}));
  ASSERT_EQ(test::PopupMenus().size(), 1u);
  // The menu is recorded as it stood when shown: 32811 checked, 32810 not, 32816 disabled, and the
  // appended 32809 present.
  const test::ShownMenu& shown = test::PopupMenus()[0];
  EXPECT_TRUE(shown.Find(32811)->checked);
  EXPECT_FALSE(shown.Find(32810)->checked);
  EXPECT_FALSE(shown.Find(32816)->enabled);
  EXPECT_NE(shown.Find(32809), nullptr);
  // Dismissed: nothing is posted; TPM_RETURNCMD hands the choice back instead.
  sub->TrackPopupMenu(0, 0, 0, &owner);
  test::ChoosePopupItem(32810);
  // With TPM_RETURNCMD the id comes back as the return value and nothing is posted. The earlier
  // dismissed call also posted nothing, so commands still holds only 32811.
  EXPECT_EQ(sub->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 32810);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(owner.commands.size(), 1u);
}

TEST_F(DialogTest, FileDialogAnswersAndDefaultExtension) {
  // The answer "/tmp/snap" has no extension, so the default "bmp" is appended: "/tmp/snap.bmp".
  // GetFileExt gives the extension without its dot.
  test::AnswerFileDialog(std::string("/tmp/snap"));
  CFileDialog save(FALSE, "bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, ".bmp||");
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), "/tmp/snap.bmp");
  EXPECT_EQ(save.GetFileExt(), "bmp");
  // No answer is scripted for this one, so it returns IDCANCEL. Both dialogs are recorded; open is
  // false because both are save dialogs.
  CFileDialog cancelled(FALSE, "bmp");
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  ASSERT_EQ(test::FileDialogs().size(), 2u);
  EXPECT_FALSE(test::FileDialogs()[0].open);
  EXPECT_EQ(test::FileDialogs()[0].filter, ".bmp||");

  std::string folder;
  test::AnswerFolderDialog(std::string("/tmp"));
  // The folder answer serves one call. The next call, unscripted, returns false.
  EXPECT_TRUE(platform::ui::BrowseForFolder(nullptr, "选择", folder));
  EXPECT_EQ(folder, "/tmp");
  EXPECT_FALSE(platform::ui::BrowseForFolder(nullptr, "选择", folder));
}

TEST_F(DialogTest, PrintDialogGivesAPrinterContextThatPrintsPictures) {
  const std::filesystem::path pdf = std::filesystem::temp_directory_path() / "platform_ui_print_test.pdf";
  // The file is removed first so a file left by an earlier run cannot satisfy the exists check.
  std::filesystem::remove(pdf);
  CPrintDialog cancelled(FALSE);
  // A cancelled print dialog yields no printer context.
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(cancelled.GetPrinterDC(), nullptr);

  test::AnswerPrintDialog(true, pdf.string());
  CPrintDialog dialog(FALSE);
  ASSERT_EQ(dialog.DoModal(), IDOK);
  CDC* dc = CDC::FromHandle(dialog.GetPrinterDC());
  ASSERT_NE(dc, nullptr);
  // A 4 x 2 picture, 24-bit, bottom-up, as the snapshot tool prints it.
  std::vector<unsigned char> pixels(4 * 2 * 3, 0x80);
  BITMAPINFO info{};
  // The header fields are biSize 40, width 4, height 2, one plane, 24 bits and no compression. The
  // positive height means the rows are bottom-up. Each row is 4×3 = 12 bytes, already a multiple
  // of 4, so the 24 bytes need no padding.
  info.bmiHeader = BITMAPINFOHEADER{40, 4, 2, 1, 24, 0, 0, 0, 0, 0, 0};
  ASSERT_GT(dc->StartDoc("bmp"), 0);
  ASSERT_GT(dc->StartPage(), 0);
  // The 4×2 source is stretched six times over to 24×12. The return value is the number of scan
  // lines copied, 2.
  EXPECT_EQ(dc->StretchDIBits(0, 0, 24, 12, 0, 0, 4, 2, pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY), 2);
  dc->EndPage();
  dc->EndDoc();
  ASSERT_TRUE(std::filesystem::exists(pdf));
  std::ifstream in(pdf, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  // The output's first four bytes are read to check that a PDF was written to the scripted path.
  EXPECT_EQ(head, "%PDF");
  std::filesystem::remove(pdf);
}

// The application runs its main dialog modally from InitInstance and answers FALSE, so the
// program ends with ExitInstance's code once the dialog is gone.
class DialogApp : public CWinApp {
 public:
  // Holds the main dialog's DoModal result.
  INT_PTR shown = 0;
  // m_pMainWnd points at a stack dialog, so it is cleared before the dialog goes out of scope.
  // Returning FALSE skips any message loop, and RunApplication then returns ExitInstance's value.
  BOOL InitInstance() override {
    LoginDialog main;
    m_pMainWnd = &main;
    shown = main.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
  // Returns 7, which RunApplication hands back as the program's result.
  int ExitInstance() override { return 7; }
};

TEST_F(DialogTest, ApplicationRunsItsMainDialogAndEndsWithExitInstance) {
  // The scripted answer lets the main dialog end with IDOK without a driver.
  test::AnswerModal(kLoginDialog, IDOK);
  DialogApp app;
  char name[] = "center";
  // argv ends with a null entry after its one real argument, matching argc = 1.
  char* argv[] = {name, nullptr};
  EXPECT_EQ(platform::ui::RunApplication(app, 1, argv), 7);
  EXPECT_EQ(app.shown, IDOK);
  EXPECT_EQ(AfxGetApp(), &app);
}

// A program learns that its main window closes before the window's own teardown runs (a copy
// marks itself ending there).
TEST_F(DialogTest, TheApplicationHearsItsMainWindowCloseBeforeTheWindowsTeardown) {
  std::vector<std::string> order;
  // Records "teardown" from OnDestroy before the base teardown runs.
  class TornDown : public LoginDialog {
   public:
    explicit TornDown(std::vector<std::string>& order) : order_(order) {}

   protected:
    void OnDestroy() override {
      order_.push_back("teardown");
      LoginDialog::OnDestroy();
    }

   private:
    std::vector<std::string>& order_;
  };
  class ClosingApp : public CWinApp {
   public:
    explicit ClosingApp(std::vector<std::string>& order) : order_(order) {}
    BOOL InitInstance() override {
      TornDown main(order_);
      m_pMainWnd = &main;
      // The hook is set before DoModal, since it must be in place when the main window starts to
      // close. It runs before TornDown's OnDestroy, giving "closing" then "teardown".
      on_main_window_closing = [this] { order_.push_back("closing"); };
      main.DoModal();
      m_pMainWnd = nullptr;
      return FALSE;
    }

   private:
    std::vector<std::string>& order_;
  };
  test::DriveModal(kLoginDialog, [](CDialog& dialog) { dialog.EndDialog(IDOK); });
  ClosingApp app(order);
  char name[] = "center";
  char* argv[] = {name, nullptr};
  platform::ui::RunApplication(app, 1, argv);
  EXPECT_EQ(order, (std::vector<std::string>{"closing", "teardown"}));
  // The main window's end asked the program's loop to quit: a loop takes the request, so that
  // it ends no loop of a later test.
  QTimer quit;
  // The zero-delay timer makes exec return even with no quit request pending, so the test cannot
  // hang here. A pending request from the main window's end is taken by this loop instead.
  quit.setSingleShot(true);
  QObject::connect(&quit, &QTimer::timeout, [] { QCoreApplication::exit(0); });
  quit.start(0);
  QCoreApplication::exec();
  // A dialog that is not the main window is no close of the program.
  order.clear();
  // m_pMainWnd is now null, so this dialog's end runs only its own teardown and no closing hook.
  test::DriveModal(kLoginDialog, [](CDialog& dialog) { dialog.EndDialog(IDOK); });
  TornDown other(order);
  other.DoModal();
  EXPECT_EQ(order, std::vector<std::string>{"teardown"});
}

TEST_F(DialogTest, ModelessDialogHidesOnCancelAndLives) {
  LoginDialog dialog;
  // Create makes a modeless dialog. It is not shown because the template has no WS_VISIBLE, and
  // OnInitDialog still binds the member edits.
  ASSERT_TRUE(dialog.Create(kLoginDialog));
  EXPECT_FALSE(dialog.IsWindowVisible()) << "the template does not say WS_VISIBLE";
  ASSERT_NE(dialog.user.m_hWnd, nullptr) << "OnInitDialog bound the member controls";
  dialog.ShowWindow(SW_SHOW);
  // For a modeless dialog Escape only hides the window. The handle stays valid and the controls
  // keep their template text.
  test::PressKey(dialog.user.m_hWnd, VK_ESCAPE);
  EXPECT_FALSE(dialog.IsWindowVisible());
  EXPECT_TRUE(IsWindow(dialog.m_hWnd));
  EXPECT_EQ(dialog.GetDlgItem(IDOK)->GetWindowText(), "确定");
}

}  // namespace
