/*
 * Tests the file search page by embedding the control, hosting the page in a dialog of its own and
 * driving it as a user would: the type, server and camera combos, the two date pickers, the list's
 * check boxes, and the Query and Play buttons. Local recordings are written beforehand with the
 * control's own writer, and recorder files are served by a simulated recorder the view connects
 * to. Local queries fill the list before Query returns. Recorder queries run on a worker, so those
 * tests poll Searching() until it turns false. Refusals and failures are checked through
 * test::MessageBoxes(), by text and caption.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/file_search_page_dlg.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/record_folders.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/record/dvf_writer.h"
#include "platform/ui/test_hooks.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

using namespace std::chrono_literals;
namespace test = platform::ui::test;
using platform::win::SystemTime;
using vantor::CFileSearchPageDlg;

// Local time `days` days before now, at that time of day.
SystemTime DaysAgo(int days, int hour = -1, int minute = 0, int second = 0) {
  // Going back a whole number of 24-hour spans keeps the current time of day, so DaysAgo(1) is
  // yesterday at this moment. A negative count gives a time in the future, which the range checks
  // use for dates after today.
  SystemTime t = platform::win::ToLocalTime(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
  // With an hour given, the time of day is replaced outright; otherwise only the milliseconds are
  // cleared below.
  if (hour >= 0) {
    t.hour = static_cast<std::uint16_t>(hour);
    t.minute = static_cast<std::uint16_t>(minute);
    t.second = static_cast<std::uint16_t>(second);
  }
  t.milliseconds = 0;
  return t;
}

std::string DayText(const SystemTime& t) {
  char text[16];
  // Gives year, month and day as eight digits, the form the simulated recorder's day folders and
  // file names use. The modulos keep each field within its width, so the text always fits the
  // 16-byte buffer.
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year % 10000, t.month % 100, t.day % 100);
  return text;
}

class SearchPageTest : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    // The control must exist before anything else here, because the page and every helper reach it
    // through View().
    embedded_ = std::make_unique<Embedded>(Embed("http://127.0.0.1:8080/index.html"));
    ASSERT_TRUE(embedded_->control);
    // Hiding the connect dialog and enabling the main window stands in for the user cancelling
    // that dialog.
    View().ConnectDialog()->ShowWindow(SW_HIDE);
    View().EnableMainWindow(true);
    // Recorders connected here are only searched: their cameras do not start playing.
    View().Config()->WriteStringAnsi("setting", "atuoplay", "0");
    // The page sits in a dialog window of its own, as in the View dialog's tab.
    ASSERT_TRUE(host_.Create(vantor::IDD_ABOUTBOX, nullptr));
    // The page is created inside this host, so the host must be shown before the page is created
    // and shown.
    host_.MoveWindow(0, 0, 800, 450);
    host_.ShowWindow(SW_SHOW);
    // The page is built on the view, so it reads the view's configuration and its connected
    // servers.
    page_ = std::make_unique<CFileSearchPageDlg>(View());
    ASSERT_TRUE(page_->Create(&host_));
    page_->ShowWindow(SW_SHOW);
    page_->Refresh();
  }
  void TearDown() override {
    // The page goes first, then the host window it was created in, and the embedded control last,
    // because both of the others were built on it.
    page_.reset();
    host_.DestroyWindow();
    embedded_.reset();
    VantorFixture::TearDown();
  }
  vantor::CMainViewDlg& View() { return embedded_->control->MainView(); }
  // Requires the page to have an item with that id; the cast is not checked.
  CComboBox& Combo(UINT id) { return *static_cast<CComboBox*>(page_->GetDlgItem(static_cast<int>(id))); }
  CDateTimeCtrl& Picker(UINT id) { return *static_cast<CDateTimeCtrl*>(page_->GetDlgItem(static_cast<int>(id))); }
  HWND Item(UINT id) { return page_->GetDlgItem(static_cast<int>(id))->m_hWnd; }
  std::vector<std::string> ComboTexts(UINT id) {
    std::vector<std::string> out;
    for (int i = 0; i < Combo(id).GetCount(); ++i) out.push_back(Combo(id).GetLBText(i));
    return out;
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    // Reads the rows in the order the list shows them, so after a sort the order follows the sort.
    for (int row = 0; row < page_->List().GetItemCount(); ++row) out.push_back(page_->List().GetItemText(row, column));
    return out;
  }
  void SetRange(const SystemTime& start, const SystemTime& end) {
    ASSERT_TRUE(Picker(vantor::IDC_SEARCH_START).SetTime(start));
    ASSERT_TRUE(Picker(vantor::IDC_SEARCH_END).SetTime(end));
  }
  void Query() { test::Click(Item(vantor::IDC_SEARCH_QUERY), 5, 5); }
  // A click on a result's check box, as a user ticks or clears it.
  void ClickCheckBox(int row) {
    CRect r;
    // The click lands 4 pixels inside the row's left edge and at its vertical centre, which is
    // where the check box sits.
    ASSERT_TRUE(page_->List().GetItemRect(row, &r, LVIR_BOUNDS));
    test::Click(page_->List().m_hWnd, r.left + 4, r.CenterPoint().y);
  }

  // A recording as the control's writer makes it, under the folder drive c stands for; with
  // `pictures`, of that many numbered pictures from `first_number`.
  std::string Record(const std::string& server, int camera, const char* kind, const SystemTime& t,
                     int pictures = 0, int first_number = 0) {
    // The writer puts files under data/vantor/<record root> in the fixture folder, the same tree
    // the local search reads.
    const std::string folder = (Folder() / "data" / "vantor" / vantor::kRecordRootName).string();
    // The lambda hands the writer t as its current time, so the file is named and dated at t
    // rather than now.
    CDvfFileWriter writer(0, camera, server, folder, [t] {
      return engine::protocol::DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
    });
    writer.SetKindFolder(kind);
    // With pictures, WriteClip writes the clip and returns its path. Without them, the file is
    // created, holding only what Create writes, and then closed.
    if (pictures > 0) return screen_test::WriteClip(writer, pictures, first_number);
    EXPECT_TRUE(writer.Create());
    const std::string path = writer.path();
    writer.Close();
    return path;
  }
  // True once the screen has shown `count` different pictures, all numbered within [first, last].
  bool Shows(int screen, int first, int last, int count = 2) {
    // Numbers from every poll are collected, and one number outside [first, last] fails the call
    // even if enough pictures are seen later. For example, Shows(0, 500, 539) passes after two
    // distinct numbers such as 500 and 501 are seen.
    std::set<int> seen;
    bool outside = false;
    const bool done = test::ProcessEventsUntil([&] {
      if (const auto n = screen_test::NumberIn(View(), screen)) {
        seen.insert(*n);
        outside = outside || *n < first || *n > last;
      }
      return static_cast<int>(seen.size()) >= count;
    }, 15000);
    return done && !outside;
  }

  test::UiTestScope ui_;
  std::unique_ptr<Embedded> embedded_;
  CDialog host_;
  std::unique_ptr<CFileSearchPageDlg> page_;
};

TEST_F(SearchPageTest, LocalRecordingsAreListedByDayKindAndName) {
  // Only camera 3's three files from two days ago and its one from yesterday fall inside the
  // query. The day-four file is outside the range, and camera 4's file belongs to a camera the
  // combo does not select first.
  const SystemTime d2 = DaysAgo(2, 9, 15, 0);
  const SystemTime d1 = DaysAgo(1, 7, 0, 5);
  const std::string remote_old = Record("dvr1", 3, vantor::kRemoteKindFolder, d2);
  const std::string live_old = Record("dvr1", 3, vantor::kLiveKindFolder, DaysAgo(2, 10, 0, 0));
  const std::string live_older = Record("dvr1", 3, vantor::kLiveKindFolder, DaysAgo(2, 8, 0, 0));
  const std::string live_new = Record("dvr1", 3, vantor::kLiveKindFolder, d1);
  Record("dvr1", 4, vantor::kLiveKindFolder, d1);
  // Outside the range.
  Record("dvr1", 3, vantor::kLiveKindFolder, DaysAgo(4, 8, 0, 0));
  // Server dvr1 is added twice but listed once. The camera combo shows dvr1's cameras, the first
  // server, and not dvr2's camera 1.
  View().Config()->AddToRecordServerList("dvr1", 3);
  View().Config()->AddToRecordServerList("dvr1", 4);
  View().Config()->AddToRecordServerList("dvr2", 1);
  // The page loads what it is shown: once more after the settings changed.
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeLocal);
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_SERVER), (std::vector<std::string>{"dvr1", "dvr2"}));
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_CAMERA), (std::vector<std::string>{"Cam 03", "Cam 04"}));
  SetRange(DaysAgo(3, 12), DaysAgo(0));
  Query();
  EXPECT_TRUE(test::MessageBoxes().empty());
  const auto name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  // The order is by day, then by kind, with live before remote, then by time. On day two that
  // gives the 08:00 and 10:00 live files ahead of the 09:15 remote file, and yesterday's file
  // last.
  EXPECT_EQ(Column(1), (std::vector<std::string>{name(live_older), name(live_old), name(remote_old), name(live_new)}));
  EXPECT_EQ(Column(3), (std::vector<std::string>{live_older, live_old, remote_old, live_new}));
  // Column 0 numbers the rows from 1.
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
  char created[64];
  std::snprintf(created, sizeof created, "%d-%02d-%02d %02d:%02d:%02d", d2.year, d2.month, d2.day, d2.hour,
                d2.minute, d2.second);
  // Row 2 is remote_old, and column 2 shows its time as year-month-day hour:minute:second.
  EXPECT_EQ(page_->List().GetItemText(2, 2), created);
  EXPECT_EQ(page_->List().GetItemText(0, 4), "本地电脑");
  EXPECT_EQ(page_->List().GetItemText(0, 5), "本地录像文件");
  EXPECT_EQ(page_->List().GetItemText(0, 6), "Cam 03");
  EXPECT_EQ(page_->List().GetItemText(0, 7), "dvr1");
  EXPECT_EQ(page_->List().GetHeaderCtrl()->GetItemCount(), 8);

  // Checking a row unchecks the others; Play wants exactly one.
  ClickCheckBox(0);
  ClickCheckBox(2);
  EXPECT_FALSE(page_->List().GetCheck(0));
  EXPECT_TRUE(page_->List().GetCheck(2));
  // Sorted by file name, newest first, each row still stands for its own result.
  ASSERT_TRUE(page_->List().SortColumn(1, FALSE));
  EXPECT_EQ(page_->List().GetItemText(0, 3), live_new);
  // Row data holds an index into Results(), so a sorted row still leads to its own result. The
  // check is that row 0, live_new, maps to the result with live_new's path.
  ASSERT_NE(page_->List().GetRowData(0), nullptr);
  EXPECT_EQ(page_->Results()[page_->List().GetRowData(0)->value].path, live_new);
  // Clicking each checked row again clears it, leaving nothing checked, so Play has to refuse.
  for (int row = 0; row < page_->List().GetItemCount(); ++row) {
    if (page_->List().GetCheck(row)) ClickCheckBox(row);
  }
  test::Click(Item(vantor::IDC_SEARCH_PLAY), 5, 5);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "必须选择一项！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "提示");
}

TEST_F(SearchPageTest, RangesAreCheckedBeforeAnythingIsSearched) {
  Record("dvr1", 3, vantor::kLiveKindFolder, DaysAgo(1, 8, 0, 0));
  View().Config()->AddToRecordServerList("dvr1", 3);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeLocal);
  SetRange(DaysAgo(2, 0), DaysAgo(0));
  Query();
  // The one row is a baseline, so each refused query below can be shown to leave the list
  // untouched.
  ASSERT_EQ(page_->List().GetItemCount(), 1);

  const SystemTime end = DaysAgo(1, 12, 0, 0);
  // end is at 12:00 a day ago. A start at 12:00 seven days ago is a span of exactly six days and
  // is accepted. One second earlier, the span is six days and one second and is refused.
  SystemTime six_days = DaysAgo(7, 12, 0, 0);
  SystemTime too_long = DaysAgo(7, 11, 59, 59);
  struct Case {
    SystemTime start;
    SystemTime end;
    const char* text;  // empty: accepted
  } cases[] = {
      {too_long, end, "查询间隔不能大于7天！"},
      {DaysAgo(0, 0), DaysAgo(1, 0), "开始日期不能大于结束日期！"},
      {DaysAgo(-1, 0), DaysAgo(-1, 1), "开始日期不能大于当前日期！"},
      {DaysAgo(1, 0), DaysAgo(-1, 1), "结束日期不能大于当前日期！"},
      {six_days, end, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = test::MessageBoxes().size();
    SetRange(c.start, c.end);
    Query();
    // An empty text marks a range that must be accepted without any message box.
    if (*c.text == '\0') {
      EXPECT_EQ(test::MessageBoxes().size(), before);
      continue;
    }
    ASSERT_EQ(test::MessageBoxes().size(), before + 1);
    EXPECT_EQ(test::MessageBoxes().back().text, c.text);
    EXPECT_EQ(test::MessageBoxes().back().caption, "提示");
    // A refused query leaves the list as it was.
    EXPECT_EQ(page_->List().GetItemCount(), 1);
  }
  EXPECT_EQ(vantor::kSearchSpanTooLong, 153u);
}

// With the recorder type chosen and no server connected, any query raises a box at once, so an
// empty box list shows that neither key ran one.
TEST_F(SearchPageTest, EnterAndEscapeNeitherQueryNorClose) {
  // With no server to search, a query would say so at once.
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  // Focus on the Query button makes Enter the key a dialog would take as pressing it.
  page_->GetDlgItem(static_cast<int>(vantor::IDC_SEARCH_QUERY))->SetFocus();
  test::PressKey(Item(vantor::IDC_SEARCH_QUERY), VK_RETURN);
  test::PressKey(Item(vantor::IDC_SEARCH_QUERY), VK_ESCAPE);
  test::PressKey(Item(vantor::IDC_SEARCH_LIST), VK_RETURN);
  // Every posted key message is handled before the checks, so a query or close caused by a key
  // would already show.
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(test::MessageBoxes().empty());
  EXPECT_TRUE(page_->IsWindowVisible());
  Query();
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "必须选择服务器！");
}

TEST_F(SearchPageTest, RecorderFilesAreAskedOnAWorkerAndListedByDay) {
  sim::SimRecorderOptions options;
  options.user = "admin";
  options.password = "secret";
  const std::string day2 = DayText(DaysAgo(2));
  const std::string day1 = DayText(DaysAgo(1));
  // Camera 2 is the recorder's channel 1.
  options.files[sim::SimDvfPath('C', day1, 1, 9, 0, 0)] = sim::SimRecording{};
  // The D-drive file is listed with the others, so the drives are merged and ordered by day and
  // then time, not by drive.
  options.files[sim::SimDvfPath('D', day2, 1, 12, 30, 0)] = sim::SimRecording{};
  options.files[sim::SimDvfPath('C', day2, 1, 8, 0, 0)] = sim::SimRecording{};
  options.files[sim::SimDvfPath('C', day2, 0, 8, 0, 0)] = sim::SimRecording{};
  sim::SimRecorder recorder(options);
  ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret"), 1);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));

  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_SERVER), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_CAMERA),
            (std::vector<std::string>{"Cam 01", "Cam 02", "Cam 03", "Cam 04"}));
  // Index 1 is Cam 02, the recorder's channel 1.
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_CAMERA), 1);
  SetRange(DaysAgo(2, 0), DaysAgo(0));
  Query();
  // The recorder search runs on a worker, so the list is read only once it has finished.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page_->Searching(); }, 20000));
  EXPECT_TRUE(test::MessageBoxes().empty());
  EXPECT_EQ(Column(1), (std::vector<std::string>{day2 + "-080000-02.dvf", day2 + "-123000-02.dvf",
                                                 day1 + "-090000-02.dvf"}));
  // Paths are kept exactly as the recorder gives them, with drive letter and backslashes.
  EXPECT_EQ(Column(3), (std::vector<std::string>{"C:\\DVRfiles\\" + day2 + "\\camera 02\\" + day2 + "-080000-02.dvf",
                                                 "D:\\DVRfiles\\" + day2 + "\\camera 02\\" + day2 + "-123000-02.dvf",
                                                 "C:\\DVRfiles\\" + day1 + "\\camera 02\\" + day1 + "-090000-02.dvf"}));
  EXPECT_EQ(page_->List().GetItemText(0, 4), "127.0.0.1");
  EXPECT_EQ(page_->List().GetItemText(0, 5), "远程DVR文件");
  EXPECT_EQ(page_->List().GetItemText(0, 6), "Cam 02");
  EXPECT_EQ(page_->List().GetItemText(0, 7), "127.0.0.1");
}

TEST_F(SearchPageTest, ARecorderThatCannotBeReachedIsToldAsAFailure) {
  int port = 0;
  {
    sim::SimRecorderOptions options;
    options.user = "admin";
    options.password = "secret";
    // The recorder only lives inside this block. Its destructor closes it before the query, while
    // the combo still lists its address.
    sim::SimRecorder recorder(options);
    port = recorder.port();
    ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(port), "admin", "secret"), 1);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));
    test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  }
  // The recorder is gone: whether the view has noticed yet or not, the search cannot reach it.
  ASSERT_EQ(ComboTexts(vantor::IDC_SEARCH_SERVER), (std::vector<std::string>{"127.0.0.1"}));
  SetRange(DaysAgo(1, 0), DaysAgo(0));
  Query();
  // The failure comes from the worker, so the test waits for the box instead of checking right
  // after Query.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !test::MessageBoxes().empty(); }, 20000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "连接服务器失败！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "失败");
  // A failed search leaves no rows.
  EXPECT_EQ(page_->List().GetItemCount(), 0);
}

TEST_F(SearchPageTest, ACheckedLocalRecordingPlaysOnAFreeScreen) {
  // Writes a clip of 40 pictures numbered 500 to 539.
  const std::string path = Record("dvr1", 3, vantor::kLiveKindFolder, DaysAgo(1, 8, 0, 0), 40, 500);
  View().Config()->AddToRecordServerList("dvr1", 3);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeLocal);
  SetRange(DaysAgo(2, 0), DaysAgo(0));
  Query();
  ASSERT_EQ(Column(3), std::vector<std::string>{path});
  ClickCheckBox(0);
  test::Click(Item(vantor::IDC_SEARCH_PLAY), 5, 5);
  EXPECT_TRUE(test::MessageBoxes().empty());
  // Playing a local file sets screen 0's state as soon as Play is handled, without waiting.
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenLocalFile);
  EXPECT_TRUE(Shows(0, 500, 539));
}

TEST_F(SearchPageTest, ACheckedRecorderFilePlaysOnAFreeScreen) {
  sim::SimRecorderOptions options;
  options.user = "admin";
  options.password = "secret";
  const SystemTime day = DaysAgo(1);
  const std::string day_text = DayText(day);
  sim::SimClipSpec spec;
  spec.frames = 30;
  spec.first_number = 200;
  spec.width = screen_test::kWidth;
  spec.height = screen_test::kHeight;
  const std::string remote = sim::SimDvfPath('C', day_text, 1, 8, 0, 0);
  // The recorder serves 30 pictures numbered 200 to 229 under the path the search lists.
  options.files[remote] = sim::SimClipRecording(day_text, 8, 0, 0, spec);
  sim::SimRecorder recorder(options);
  ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret"), 1);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_CAMERA), 1);
  SetRange(DaysAgo(1, 0), DaysAgo(0));
  Query();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page_->Searching(); }, 20000));
  ASSERT_EQ(Column(3), std::vector<std::string>{remote});
  ClickCheckBox(0);
  test::Click(Item(vantor::IDC_SEARCH_PLAY), 5, 5);
  EXPECT_TRUE(test::MessageBoxes().empty());
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return View().GetScreenState(0) == vantor::kScreenRemoteFile && !View().IsScreenOpening(0); }, 15000));
  EXPECT_TRUE(Shows(0, 200, 229));
  // The file asked for on the recorder's file port is the one listed.
  const auto requests = recorder.FileRequests();
  // Exactly one request shows the player opened the file once, under the listed path.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, remote);
}

// Recorded as a user records, a camera's recordings carry the number the tree shows and the
// request names: Cam 01's live recording is kept under "camera 01", listed and found as Cam 01,
// and plays; a recorder file of camera 04 recorded while it plays is kept under
// "camera 04/Remote file".
TEST_F(SearchPageTest, RecordingsAreKeptAndFoundByTheCameraNumberTheTreeShows) {
  sim::SimRecorderOptions options;
  options.user = "admin";
  options.password = "secret";
  options.live = screen_test::LiveLoop(screen_test::Clip(50, 100), 0);
  const std::string day = DayText(DaysAgo(1));
  sim::SimClipSpec spec;
  spec.frames = 500;
  spec.first_number = 1000;
  spec.width = screen_test::kWidth;
  spec.height = screen_test::kHeight;
  // Channel 3 is camera 04, with 500 pictures numbered from 1000, enough to keep it playing while
  // a recording fills.
  options.files[sim::SimDvfPath('C', day, 3, 8, 0, 0)] = sim::SimClipRecording(day, 8, 0, 0, spec);
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(recorder.listening());
  ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret"), 1);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Tree().GetRootItem() != nullptr; }, 10000));
  CTreeCtrl& tree = View().Tree();
  const HTREEITEM cam1 = tree.GetChildItem(tree.GetRootItem());
  ASSERT_NE(cam1, nullptr);
  // Only the first six characters are compared, so any extra text after the name does not matter.
  ASSERT_EQ(tree.GetItemText(cam1).substr(0, 6), "Cam 01");
  // Clicks land on the window in front, as a user's do: the one clicked in is brought there.
  auto to_front = [](CWnd& window) {
    window.SetForegroundWindow();
    test::ProcessEventsUntilIdle();
  };
  // The record button's menu, as a click on the button shows it.
  auto press_record = [&](int screen) {
    to_front(*View().GetTopLevelParent());
    // The popup choice is queued before the click, so the menu the record button opens picks that
    // screen's entry. A second press toggles recording off.
    test::ChoosePopupItem(vantor::ID_RECORD_SCREEN_FIRST + static_cast<UINT>(screen));
    test::Click(View().GetDlgItem(static_cast<int>(vantor::IDC_RECORD))->m_hWnd, 5, 5);
    test::ProcessEventsUntilIdle();
  };
  // Records on a screen until its file holds pictures; the file.
  auto record = [&](int screen) -> std::string {
    press_record(screen);
    const vantor::CStreamClient* client = View().StreamClientOf(screen);
    // An empty result means recording never started on that screen.
    if (client == nullptr || !client->IsRecording()) return {};
    const std::string path = client->RecordPath();
    const bool filled = test::ProcessEventsUntil([&] {
      std::error_code error;
      // The file must hold more than its header plus 20,000 bytes, so it holds pictures and not
      // just a header.
      return std::filesystem::file_size(path, error) > engine::record::kDvfHeaderSize + 20'000;
    }, 15000);
    press_record(screen);
    // The path is returned only if the file filled and the second press stopped recording;
    // otherwise the result is empty.
    return filled && !client->IsRecording() ? path : std::string();
  };

  // Waits until `screen` draws its live (or recorder-file) stream.
  const auto playing = [&](int screen, bool remote) {
    return test::ProcessEventsUntil([&] {
      const vantor::CStreamClient* client =
          remote ? View().RemoteClient(screen) : View().LiveClient(screen);
      // More than two drawn frames, with the screen no longer opening, counts as playing.
      return client != nullptr && client->FramesDrawn() > 2 && !View().IsScreenOpening(screen);
    }, 15000);
  };
  CRect r;
  ASSERT_TRUE(tree.GetItemRect(cam1, &r, TRUE));
  to_front(*View().GetTopLevelParent());
  test::DoubleClick(tree.m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  ASSERT_TRUE(playing(0, false));
  const std::string live = record(0);
  ASSERT_FALSE(live.empty());
  const std::filesystem::path live_path(live);
  // Two folders up from a live recording is the camera folder, named by the number the tree shows.
  EXPECT_EQ(live_path.parent_path().parent_path().filename(), "camera 01");
  // The first 15 characters are the day and time, eight digits, a dash and six digits, so the rest
  // is the camera suffix.
  EXPECT_EQ(live_path.filename().string().substr(15), "-01.dvf");

  // Camera 04's recorder file, found by the recorder search and recorded while it plays.
  to_front(host_);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeRecorder);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_CAMERA), 3);
  SetRange(DaysAgo(1, 0), DaysAgo(0));
  Query();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page_->Searching(); }, 20000));
  ASSERT_EQ(page_->List().GetItemCount(), 1);
  ClickCheckBox(0);
  test::Click(Item(vantor::IDC_SEARCH_PLAY), 5, 5);
  // Screen 0 is busy with the live camera, so the recorder file plays on screen 1.
  ASSERT_TRUE(playing(1, true));
  const std::string remote = record(1);
  ASSERT_FALSE(remote.empty());
  const std::filesystem::path remote_path(remote);
  // A recorder-file recording sits in the remote kind folder directly under the camera folder.
  EXPECT_EQ(remote_path.parent_path().filename(), vantor::kRemoteKindFolder);
  EXPECT_EQ(remote_path.parent_path().parent_path().filename(), "camera 04");
  EXPECT_EQ(remote_path.filename().string().substr(15), "-04.dvf");

  // The local search lists Cam 01 and finds its recording there, which plays on a free screen.
  to_front(host_);
  test::ChooseComboItem(Item(vantor::IDC_SEARCH_TYPE), CFileSearchPageDlg::kTypeLocal);
  // Recording added this server and Cam 01 to the local search lists; the camera-04 recording is
  // not expected among the cameras.
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_SERVER), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(ComboTexts(vantor::IDC_SEARCH_CAMERA), std::vector<std::string>{"Cam 01"});
  SetRange(DaysAgo(1, 0), DaysAgo(0));
  Query();
  ASSERT_EQ(Column(3), std::vector<std::string>{live});
  EXPECT_EQ(Column(6), std::vector<std::string>{"Cam 01"});
  ClickCheckBox(0);
  test::Click(Item(vantor::IDC_SEARCH_PLAY), 5, 5);
  EXPECT_TRUE(test::MessageBoxes().empty());
  int shown = -1;
  // Playing the local file changes one of the four screens to the local-file state, and the last
  // such screen found is the one checked.
  for (int screen = 0; screen < 4; ++screen) {
    if (View().GetScreenState(screen) == vantor::kScreenLocalFile) shown = screen;
  }
  ASSERT_GE(shown, 0);
  // The recording captured the live loop, so its pictures must number within 100 to 149.
  EXPECT_TRUE(Shows(shown, 100, 149));
}

}  // namespace
