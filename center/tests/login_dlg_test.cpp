// The application login: the fixed user name, the password checked against the stored hash, the
// keys and buttons that end it.

#include "center/login_dlg.h"

#include <gtest/gtest.h>

#include "center/password_hash.h"
#include "center/resources/container_resources.h"
#include "platform/ui/test_hooks.h"

namespace center {
namespace {

namespace test = platform::ui::test;

// The three ways a case submits its input: the OK button, or Return pressed in either edit field.
enum class Submit { kOkButton, kReturnInUser, kReturnInPassword };

// One login case: `name` becomes the test's name, `stored_password` is hashed into the settings,
// `user` and `password` are typed, and `refusal` is the message box text expected.
struct LoginCase {
  const char* name;
  const char* stored_password;
  const char* user;
  const char* password;
  Submit submit;
  const char* refusal;  // nullptr: accepted
};

class LoginTest : public ::testing::TestWithParam<LoginCase> {
 protected:
  test::UiTestScope ui_;
};

TEST_P(LoginTest, AcceptsOnlyTheFixedUserWithTheStoredPassword) {
  const LoginCase& c = GetParam();
  AppSettings settings;
  // The settings user is "admin", yet SettingsUserIsNotTheLoginUser shows that typing "admin" is
  // refused.
  settings.user = "admin";
  settings.password = HashPassword(c.stored_password);
  // Even an empty stored password must hash to some text, so the empty case compares against a
  // real hash.
  ASSERT_FALSE(settings.password.empty());
  CLoginDlg login(settings);
  // The callback acts on the login dialog once the later DoModal call shows it.
  test::DriveModal(res::kLoginDialog, [&](CDialog& d) {
    CWnd* user = d.GetDlgItem(res::kLoginUserEdit);
    CWnd* password = d.GetDlgItem(res::kLoginPasswordEdit);
    test::TypeText(user->m_hWnd, c.user);
    test::TypeText(password->m_hWnd, c.password);
    switch (c.submit) {
      // Clicks at (5, 5), a point inside the button.
      case Submit::kOkButton: test::Click(d.GetDlgItem(IDOK)->m_hWnd, 5, 5); break;
      case Submit::kReturnInUser: test::PressKey(user->m_hWnd, VK_RETURN); break;
      case Submit::kReturnInPassword: test::PressKey(password->m_hWnd, VK_RETURN); break;
    }
    test::ProcessEventsUntilIdle();
    // A refused account leaves the dialog for another try; the user gives up with Escape.
    if (!test::MessageBoxes().empty()) test::PressKey(password->m_hWnd, VK_ESCAPE);
  });
  const INT_PTR result = login.DoModal();
  // An accepted login ends with IDOK and shows no message box.
  if (c.refusal == nullptr) {
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(test::MessageBoxes().empty());
    return;
  }
  // A refusal shows exactly one message box, and the Escape sent afterwards ends the dialog with
  // IDCANCEL.
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, c.refusal);
}

// The two refusal texts; each failing case expects exactly one of them.
constexpr const char* kBadUser = "用户名不正确";
constexpr const char* kBadPassword = "密码错误";

// UserCheckedBeforePassword, with both fields wrong, expects the user message, so the user is
// checked first. StoredPasswordWithMoreAfterIt shows a typed password is not accepted because it
// only begins with the stored one.
INSTANTIATE_TEST_SUITE_P(
    Accounts, LoginTest,
    ::testing::Values(
        LoginCase{"Accepted", "vorex", "vorex", "vorex", Submit::kOkButton, nullptr},
        LoginCase{"ReturnInTheUserField", "vorex", "vorex", "vorex", Submit::kReturnInUser,
                  nullptr},
        LoginCase{"ChangedPassword", "n3w-pass", "vorex", "n3w-pass", Submit::kReturnInPassword,
                  nullptr},
        LoginCase{"EmptyStoredEmptyTyped", "", "vorex", "", Submit::kOkButton, nullptr},
        LoginCase{"UserCaseDiffers", "vorex", "Vorex", "vorex", Submit::kOkButton, kBadUser},
        LoginCase{"SettingsUserIsNotTheLoginUser", "vorex", "admin", "vorex", Submit::kOkButton,
                  kBadUser},
        LoginCase{"UserCheckedBeforePassword", "vorex", "vorexx", "wrong", Submit::kOkButton,
                  kBadUser},
        LoginCase{"OldPasswordAfterAChange", "n3w-pass", "vorex", "vorex", Submit::kOkButton,
                  kBadPassword},
        LoginCase{"StoredPasswordWithMoreAfterIt", "vorex", "vorex", "vorex1",
                  Submit::kReturnInPassword, kBadPassword},
        LoginCase{"EmptyPasswordWhenOneIsStored", "vorex", "vorex", "", Submit::kOkButton,
                  kBadPassword}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings hold a user and a hash, yet both edit fields open empty, and ES_PASSWORD masks what
// is typed.
TEST(LoginDialog, ShowsNothingOfTheStoredAccountAndHidesTheTypedPassword) {
  test::UiTestScope ui;
  AppSettings settings;
  settings.user = "admin";
  settings.password = HashPassword("vorex");
  CLoginDlg login(settings);
  std::string caption, user_text, password_text;
  DWORD password_style = 0;
  test::DriveModal(res::kLoginDialog, [&](CDialog& d) {
    caption = d.GetWindowText();
    user_text = d.GetDlgItemText(res::kLoginUserEdit);
    password_text = d.GetDlgItemText(res::kLoginPasswordEdit);
    password_style = d.GetDlgItem(res::kLoginPasswordEdit)->GetStyle();
    // Ends the dialog at once, so DoModal returns once the values are read.
    d.EndDialog(IDCANCEL);
  });
  login.DoModal();
  EXPECT_EQ(caption, "登录");
  EXPECT_EQ(user_text, "");
  EXPECT_EQ(password_text, "");
  EXPECT_TRUE(password_style & ES_PASSWORD);
}

TEST(LoginDialog, CancelButtonAndEscapeEndItWithCancel) {
  test::UiTestScope ui;
  AppSettings settings;
  // The user is left at its default; the typed password is correct, yet no check runs.
  settings.password = HashPassword("vorex");
  for (bool escape : {false, true}) {
    CLoginDlg login(settings);
    test::DriveModal(res::kLoginDialog, [&](CDialog& d) {
      CWnd* password = d.GetDlgItem(res::kLoginPasswordEdit);
      test::TypeText(password->m_hWnd, "vorex");
      if (escape) {
        test::PressKey(password->m_hWnd, VK_ESCAPE);
      } else {
        test::Click(d.GetDlgItem(IDCANCEL)->m_hWnd, 5, 5);
      }
    });
    EXPECT_EQ(login.DoModal(), IDCANCEL) << (escape ? "Escape" : "Cancel");
  }
  // Neither Cancel nor Escape shows a message box, in either run.
  EXPECT_TRUE(test::MessageBoxes().empty());
}

}  // namespace
}  // namespace center
