/*
 * Tests the connect dialog's free functions with tables of cases, then the dialog itself inside an
 * embedded control. Each table row is checked on its own, and the failing row's inputs are
 * streamed into the message. ConnectDialogTest writes a settings file with Seed before Open embeds
 * the control, then reaches the dialog's fields by control id. It reads the stored history back
 * through the view's config. The tests that connect start a simulated recorder and run the event
 * loop until the view's tree gets a root item, which shows that the login finished.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/controls.h"
#include "platform/ui/test_hooks.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace test = platform::ui::test;
using vantor::CConnectDlg;

// ---- The page's host -----------------------------------------------------------------------

struct PrefillCase {
  // The address of the page the control is embedded in.
  const char* page;
  // The host expected back; an empty string means the address yields no host.
  const char* host;
};

TEST(PageAddressPrefill, TakesTheHostOfHttpAddressesOnly) {
  // The scheme is matched without regard to case and the host comes back lowercased. IPv6 brackets
  // are dropped and "%25" becomes "%". The host is taken after the '@' of any user info, even one
  // holding a colon. Port, path and query are cut off. Only http and https give a host.
  const PrefillCase cases[] = {
      {"http://127.0.0.1:8080/index.html", "127.0.0.1"},
      {"https://recorder.example/view", "recorder.example"},
      {"HTTP://Recorder.Local/", "recorder.local"},
      {"http://10.1.2.3:5500", "10.1.2.3"},
      {"http://[::1]:80/x", "::1"},
      {"https://[fe80::1%25eth0]/", "fe80::1%eth0"},
      {"http://user@10.0.0.5/", "10.0.0.5"},
      // A colon in the user info is no port: cutting at the first ':' named the wrong host.
      {"http://other.example:80@10.0.0.7/page", "10.0.0.7"},
      {"http://admin:pw@10.0.0.6:8080/", "10.0.0.6"},
      {"http://10.0.0.8/path:with:colons", "10.0.0.8"},
      {"http://10.0.0.9?x=a:b", "10.0.0.9"},
      {"ftp://10.0.0.1/", ""},
      {"file:///home/user/page.html", ""},
      {"httpx://10.0.0.2/", ""},
      {"http:/", ""},
      {"10.0.0.3", ""},
      {"", ""},
  };
  for (const PrefillCase& c : cases) EXPECT_EQ(vantor::HostOfPageAddress(c.page), c.host) << c.page;
}

// ---- Input checks --------------------------------------------------------------------------

struct InputCase {
  const char* address;
  const char* port;
  const char* user;
  const char* password;
  // 0 when the input is accepted; otherwise 113, 114, 115 or 116 for the address, port, user or
  // password field, as the cases show.
  unsigned error;
};

TEST(ConnectInput, RefusesInTheOrderOfTheFields) {
  // Only the first bad field counts: the second row has a bad port, user and password but gives
  // 113 for its empty address. Ports 0 and 65535 pass, while 65536, -1, empty, "55a" and the
  // zero-padded "000005500" fail. A 12-character user passes and 13 fails, as do a space, an
  // underscore or non-ASCII. An empty user and password pass.
  const InputCase cases[] = {
      {"", "5500", "admin", "pw", 113},
      {"", "99999", "a b", "p w", 113},
      {"10.0.0.1", "0", "", "", 0},
      {"10.0.0.1", "65535", "admin", "secret", 0},
      {"10.0.0.1", "65536", "admin", "secret", 114},
      {"10.0.0.1", "-1", "admin", "secret", 114},
      {"10.0.0.1", "", "admin", "secret", 114},
      {"10.0.0.1", "55a", "admin", "secret", 114},
      {"10.0.0.1", "000005500", "admin", "secret", 114},
      {"10.0.0.1", "5500", "abcdefghijklm", "secret", 115},
      {"10.0.0.1", "5500", "abcdefghijkl", "secret", 0},
      {"10.0.0.1", "5500", "ad min", "secret", 115},
      {"10.0.0.1", "5500", "ad_min", "secret", 115},
      {"10.0.0.1", "5500", "用户", "secret", 115},
      {"10.0.0.1", "5500", "admin", "p@ss", 116},
      {"10.0.0.1", "5500", "admin", "1234567890123", 116},
      {"ABCDEF0123", "5500", "admin", "", 0},
  };
  for (const InputCase& c : cases) {
    EXPECT_EQ(vantor::CheckConnectInput(c.address, c.port, c.user, c.password), c.error)
        << c.address << " " << c.port << " " << c.user << " " << c.password;
  }
}

// Only a dot after the first character makes an address a network address. ".abc", whose one dot
// is first, and "x", with none, are device ids.
TEST(ConnectInput, AnAddressWithoutADotAfterItsFirstCharacterIsADeviceId) {
  EXPECT_FALSE(vantor::IsDeviceIdAddress("192.168.1.10"));
  EXPECT_FALSE(vantor::IsDeviceIdAddress("a.b"));
  EXPECT_TRUE(vantor::IsDeviceIdAddress("AB12CD34"));
  EXPECT_TRUE(vantor::IsDeviceIdAddress(".abc"));
  EXPECT_TRUE(vantor::IsDeviceIdAddress("x"));
}

// ---- The dialog in the control -------------------------------------------------------------

class ConnectDialogTest : public VantorFixture {
 protected:
  void TearDown() override {
    // The embedded control goes before VantorFixture::TearDown runs.
    embedded_.reset();
    VantorFixture::TearDown();
  }
  // dvrcfg.ini as an older version left it, with a history and scrambled credentials.
  void Seed(const std::string& server_section) {
    // Each test that seeds does so before Open, so the file is in place when the control loads its
    // settings.
    const auto folder = Folder() / "config" / "vantor";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "dvrcfg.ini");
    // The keys keep the file's own spellings; Open later writes "atuoplay" under the same
    // spelling.
    out << "[setting]\natuoplay=0\nfreespace=0\n[record]\nreocrdsavedir=c:\\DVF Media\n"
           "reservespace=c:\\500M;\nrecordtime=60\nrecorddrive=c:\\;\ndefaultspace=500\n[server]\n"
        << server_section;
  }
  void Open(const std::string& page = "http://127.0.0.1:8080/index.html") {
    embedded_ = std::make_unique<Embedded>(Embed(page));
    // A fatal assertion here returns only from Open, not from the test that called it.
    ASSERT_TRUE(embedded_->control);
    // The cameras of a recorder stay off the screens: only the connection is looked at.
    View().Config()->WriteStringAnsi("setting", "atuoplay", "0");
  }
  CConnectDlg& Dialog() { return *embedded_->control->MainView().ConnectDialog(); }
  vantor::CMainViewDlg& View() { return embedded_->control->MainView(); }
  // The cast holds only for ids of combo boxes.
  CComboBox& Combo(UINT id) { return *static_cast<CComboBox*>(Dialog().GetDlgItem(static_cast<int>(id))); }
  std::string Text(UINT id) { return Dialog().GetDlgItemText(static_cast<int>(id)); }
  void Set(UINT id, const std::string& text) { Dialog().SetDlgItemText(static_cast<int>(id), text); }
  void Press(UINT id) { test::Click(Dialog().GetDlgItem(static_cast<int>(id))->m_hWnd, 5, 5); }
  // A key that is absent leaves the value empty, which is how the tests check that a slot was
  // cleared.
  std::string Ini(const std::string& key) {
    std::string value;
    View().Config()->ReadString("server", key.c_str(), &value);
    return value;
  }

  // Declared before embedded_, so it is built first and destroyed after it.
  test::UiTestScope ui_;
  std::unique_ptr<Embedded> embedded_;
};

TEST_F(ConnectDialogTest, StartsCollapsedWithTheHistoryAndThePagesHost) {
  // server2 has no port and server3's port 70000 is out of range, so only two entries remain. The
  // page's host matches server1, whose port 5555 is taken.
  Seed("server0=10.0.0.9:5510\nuser0=ZXhh\npassword0=c2VjcmV0\nserver1=127.0.0.1:5555\n"
       "server2=no-port-here\nserver3=10.0.0.4:70000\n");
  Open();
  // Entries without a valid port are left out.
  ASSERT_EQ(Combo(vantor::IDC_CONNECT_ADDRESS).GetCount(), 2);
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_ADDRESS).GetLBText(0), "10.0.0.9");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_ADDRESS), "127.0.0.1");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "5555");
  // The list stays at 21 entries (5500 at index 0 to 5600 at index 20) even though 5555 is chosen.
  // Compare 6000 in the next test, which is added.
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_PORT).GetCount(), 21);
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_PORT).GetLBText(0), "5500");
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_PORT).GetLBText(20), "5600");
  // Nothing of a password comes back from the history, and the field hides what is typed.
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PASSWORD), "");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_USER), "");
  EXPECT_TRUE(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_PASSWORD))->GetStyle() & ES_PASSWORD);

  // The More button toggles the dialog: the first press grows it and the second brings it back to
  // the collapsed height.
  EXPECT_TRUE(Dialog().Collapsed());
  CRect collapsed;
  Dialog().GetClientRect(&collapsed);
  Press(vantor::IDC_CONNECT_MORE);
  CRect full;
  Dialog().GetClientRect(&full);
  EXPECT_FALSE(Dialog().Collapsed());
  EXPECT_GT(full.Height(), collapsed.Height());
  Press(vantor::IDC_CONNECT_MORE);
  Dialog().GetClientRect(&full);
  EXPECT_EQ(full.Height(), collapsed.Height());
}

TEST_F(ConnectDialogTest, APageThatIsNoWebAddressPrefillsNothing) {
  Seed("server0=10.0.0.9:5510\n");
  // A file page yields no host, so the first history entry fills both the address and the port.
  Open("file:///srv/page.html");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_ADDRESS), "10.0.0.9");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "5510");
}

TEST_F(ConnectDialogTest, ChoosingAHistoryEntryChoosesItsPort) {
  Seed("server0=10.0.0.9:5510\nserver1=10.0.0.10:6000\n");
  Open();
  Set(vantor::IDC_CONNECT_PASSWORD, "");
  // Entry 1's port 6000 is not in the list, so it is put at the top and the count becomes 22.
  test::ChooseComboItem(Combo(vantor::IDC_CONNECT_ADDRESS).m_hWnd, 1);
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "6000");
  // A port that is not in the list is put at its top.
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_PORT).GetCount(), 22);
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_PORT).GetLBText(0), "6000");
  test::ChooseComboItem(Combo(vantor::IDC_CONNECT_ADDRESS).m_hWnd, 0);
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "5510");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PASSWORD), "");
}

std::string Entries(int count, int first = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "server" + std::to_string(i) + "=10.0.0." + std::to_string(first + i) + ":" +
            std::to_string(5500 + i) + "\nuser" + std::to_string(i) + "=dXNlcg==\npassword" +
            std::to_string(i) + "=c2VjcmV0MTIz\n";
  }
  return text;
}

TEST_F(ConnectDialogTest, AKnownServerSwapsWithTheFirstEntry) {
  Seed(Entries(5, 1));
  Open();
  Dialog().AddToHistory("10.0.0.5", 6001);
  const std::vector<std::pair<std::string, int>> expected{
      {"10.0.0.5", 6001}, {"10.0.0.2", 5501}, {"10.0.0.3", 5502}, {"10.0.0.4", 5503}, {"10.0.0.1", 5500}};
  EXPECT_EQ(Dialog().History(), expected);
  EXPECT_EQ(Ini("server0"), "10.0.0.5:6001");
  EXPECT_EQ(Ini("server4"), "10.0.0.1:5500");
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_ADDRESS).GetLBText(0), "10.0.0.5");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "6001");
  // A new server goes first and the former first entry to the end.
  Dialog().AddToHistory("10.0.0.77", 5505);
  ASSERT_EQ(Dialog().History().size(), 6u);
  EXPECT_EQ(Dialog().History()[0].first, "10.0.0.77");
  EXPECT_EQ(Dialog().History()[5].first, "10.0.0.5");
  EXPECT_EQ(Ini("server5"), "10.0.0.5:6001");
  // A device reached by ID keeps port 0.
  Dialog().AddToHistory("AB12CD", 0);
  EXPECT_EQ(Ini("server0"), "AB12CD:0");
}

TEST_F(ConnectDialogTest, TheHistoryHoldsTwentyAndNoCredentials) {
  Seed(Entries(20, 1));
  Open();
  ASSERT_EQ(Dialog().History().size(), 20u);
  Dialog().AddToHistory("10.0.0.99", 5599);
  ASSERT_EQ(Dialog().History().size(), 20u);
  EXPECT_EQ(Dialog().History()[0].first, "10.0.0.99");
  EXPECT_EQ(Dialog().History()[19].first, "10.0.0.1");  // the former first overwrote the last
  EXPECT_EQ(Combo(vantor::IDC_CONNECT_ADDRESS).GetCount(), 20);
  EXPECT_EQ(Ini("server19"), "10.0.0.1:5500");
  EXPECT_EQ(Ini("server20"), "");
  // Nothing from which a user name or password could be recovered is left, old values included.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Ini("user" + std::to_string(i)), "") << i;
    EXPECT_EQ(Ini("password" + std::to_string(i)), "") << i;
  }
  std::ifstream in(View().Config()->Path());
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The seeded password value must not appear anywhere in the file's text, not just under the keys
  // that were checked above.
  EXPECT_EQ(file.find("c2VjcmV0MTIz"), std::string::npos);
}

TEST_F(ConnectDialogTest, RefusalsSayWhichFieldIsWrong) {
  Open();
  struct Case {
    const char* address;
    const char* port;
    const char* user;
    const char* text;
  } cases[] = {{"", "5500", "admin", "IP地址输入错误"},
               {"127.0.0.1", "65536", "admin", "端口必须是取值范围为0-65535的整数！"},
               {"127.0.0.1", "5500", "ad_min", "用户名输入错误！"},
               {"127.0.0.1", "5500", "abcdefghijklm", "用户名输入错误！"}};
  for (const Case& c : cases) {
    Set(vantor::IDC_CONNECT_ADDRESS, c.address);
    Set(vantor::IDC_CONNECT_PORT, c.port);
    Set(vantor::IDC_CONNECT_USER, c.user);
    // Counting first lets each case check for exactly one new box.
    const std::size_t before = test::MessageBoxes().size();
    Press(vantor::IDC_CONNECT_GO);
    ASSERT_EQ(test::MessageBoxes().size(), before + 1) << c.text;
    EXPECT_EQ(test::MessageBoxes().back().text, c.text);
    EXPECT_EQ(test::MessageBoxes().back().caption, "错误");
    EXPECT_TRUE(Dialog().IsWindowVisible());
    EXPECT_TRUE(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_GO))->IsWindowEnabled());
  }
  // No refused press starts a session.
  EXPECT_EQ(View().SessionCount(), 0);
}

TEST_F(ConnectDialogTest, ConnectingRunsOffTheWindowThreadAndHidesTheDialog) {
  sim::SimRecorderOptions options;
  options.user = "admin";
  options.password = "secret";
  sim::SimRecorder recorder(options);
  Open();
  Set(vantor::IDC_CONNECT_ADDRESS, "127.0.0.1");
  Set(vantor::IDC_CONNECT_PORT, std::to_string(recorder.port()));
  Set(vantor::IDC_CONNECT_USER, "admin");
  Set(vantor::IDC_CONNECT_PASSWORD, "secret");
  Press(vantor::IDC_CONNECT_GO);
  // The click came back before the connection was made: the worker has it.
  EXPECT_FALSE(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_GO))->IsWindowEnabled());
  EXPECT_TRUE(Dialog().IsWindowVisible());
  EXPECT_EQ(View().Tree().GetRootItem(), nullptr);
  // A second press while it works starts nothing.
  Press(vantor::IDC_CONNECT_GO);
  // The bounded wait pumps events so the worker's result can reach the window thread.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));
  EXPECT_FALSE(Dialog().IsWindowVisible());
  EXPECT_TRUE(View().IsWindowEnabled());
  EXPECT_TRUE(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_GO))->IsWindowEnabled());
  // After a login the password field is cleared, and the saved history holds no password.
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PASSWORD), "");
  EXPECT_EQ(View().SessionCount(), 1);
  EXPECT_TRUE(test::MessageBoxes().empty());
  EXPECT_EQ(Ini("server0"), "127.0.0.1:" + std::to_string(recorder.port()));
  EXPECT_EQ(Ini("password0"), "");
  EXPECT_EQ(Dialog().History().front().first, "127.0.0.1");
}

// The host started from the desktop menu is a browser showing no page: the control starts
// without a box, its connect dialog up with an empty address, and a login typed there fills
// the tree.
TEST_F(ConnectDialogTest, ABrowserWithoutAPageOpensReadyToConnect) {
  sim::SimRecorderOptions options;
  options.user = "admin";
  options.password = "secret";
  sim::SimRecorder recorder(options);
  // An empty page gives no host and shows no message box. The dialog is already up, with the port
  // defaulting to 5500.
  Open("");
  EXPECT_TRUE(test::MessageBoxes().empty());
  EXPECT_TRUE(Dialog().IsWindowVisible());
  EXPECT_EQ(Text(vantor::IDC_CONNECT_ADDRESS), "");
  EXPECT_EQ(Text(vantor::IDC_CONNECT_PORT), "5500");
  for (const auto& [id, text] : {std::pair{vantor::IDC_CONNECT_ADDRESS, std::string("127.0.0.1")},
                                 std::pair{vantor::IDC_CONNECT_USER, std::string("admin")},
                                 std::pair{vantor::IDC_CONNECT_PASSWORD, std::string("secret")}}) {
    // Typing goes through the edit controls as keystrokes, unlike Set, which replaces the text.
    test::TypeText(Dialog().GetDlgItem(static_cast<int>(id))->m_hWnd, text);
  }
  Set(vantor::IDC_CONNECT_PORT, std::to_string(recorder.port()));
  Press(vantor::IDC_CONNECT_GO);
  ASSERT_TRUE(
      test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));
  EXPECT_FALSE(Dialog().IsWindowVisible());
  EXPECT_EQ(View().SessionCount(), 1);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

TEST_F(ConnectDialogTest, EscapeAndEnterKeepTheirMeaningHere) {
  Open();
  Set(vantor::IDC_CONNECT_ADDRESS, "");
  // Enter in the port field acts as Go, so the empty address is refused with the address message.
  test::PressKey(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_PORT))->m_hWnd, VK_RETURN);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);  // Enter connects, and the empty address is refused
  EXPECT_EQ(test::MessageBoxes()[0].text, "IP地址输入错误");
  test::PressKey(Dialog().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_PORT))->m_hWnd, VK_ESCAPE);
  EXPECT_FALSE(Dialog().IsWindowVisible());
  EXPECT_TRUE(View().IsWindowEnabled());
}

TEST_F(ConnectDialogTest, ADeviceIdGoesTheDeviceWay) {
  Open();
  std::string asked;
  // The connector records the id and reports success, so the dialog closes without the view
  // starting a session.
  Dialog().SetDeviceIdConnector([&](const std::string& id, const std::string&, const std::string&) {
    asked = id;
    return true;
  });
  Set(vantor::IDC_CONNECT_ADDRESS, "AB12CD34");
  Set(vantor::IDC_CONNECT_PORT, "5500");
  Press(vantor::IDC_CONNECT_GO);
  EXPECT_EQ(asked, "AB12CD34");
  EXPECT_FALSE(Dialog().IsWindowVisible());
  EXPECT_EQ(View().SessionCount(), 0);
}

}  // namespace
