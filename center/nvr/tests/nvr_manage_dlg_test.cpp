// The NVR page against simulated NVRs: tables read into the tree, edited, written back byte for
// byte; output commands; an NVR whose reply lies gets no table and is never sent one.

#include "center/nvr/nvr_manage_dlg.h"

#include <gtest/gtest.h>

#include "center/nvr/nvr_page_resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/nvr/sim_nvr.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using namespace std::chrono_literals;

// A device record of the NVR type with the given name, address and port; the fixture changes
// device_type on one copy to make a camera.
proto::DeviceRecord Nvr(const char* name, const char* address, std::uint16_t port) {
  proto::DeviceRecord r;
  r.device_type = proto::kDeviceTypeNvr;
  proto::SetText(r.name, name);
  proto::SetText(r.address, address);
  r.port = port;
  return r;
}

// The written table without its 6-byte message header, in the form the simulated NVR keeps as its
// stored table, so the two can be compared byte for byte.
std::vector<std::uint8_t> Body(const proto::NvrChannelTable& table) {
  const auto message = proto::NvrTableWriteMessage(table);
  return std::vector<std::uint8_t>(message.begin() + 6, message.end());
}

// Sets up one well-behaved NVR with four slots and three cameras, and a second NVR whose reply
// gives a length of 65535 and so is refused. The device file holds both NVRs with one camera
// between them, and that camera never shows up in the NVR box.
class NvrPage : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    sim::SimNvrOptions good;
    good.capacity = 4;
    good.cameras = {{"door", "10.1.1.21", 5505, "admin", "a", 80},
                    {"yard", "10.1.1.22", 5506, "admin", "b", 100},
                    {"gate", "10.1.1.23", 5507, "admin", "c", 80}};
    good_ = std::make_unique<sim::SimNvr>(good);
    // Copied from the good options, so only the address and the fault differ.
    sim::SimNvrOptions bad = good;
    bad.address = "127.0.0.2";
    bad.fault = sim::NvrReplyFault::kLength65535;
    bad_ = std::make_unique<sim::SimNvr>(bad);
    ASSERT_NE(good_->port(), 0);
    ASSERT_NE(bad_->port(), 0);
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "site");
    image.groups[0].count = 3;
    // Ports come from the simulators, which were checked to be non-zero above.
    image.groups[0].devices[0] = Nvr("nvr1", "127.0.0.1", good_->port());
    proto::DeviceRecord camera = Nvr("cam", "127.0.0.3", 5505);
    camera.device_type = proto::kDeviceTypeIpCam;
    image.groups[0].devices[1] = camera;
    image.groups[0].devices[2] = Nvr("nvr2", "127.0.0.2", bad_->port());
    ASSERT_TRUE(SaveDeviceFile(DeviceFilePath(), image));
    ASSERT_TRUE(host_.Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 600, 460}, nullptr));
    // The file is saved before the page is created, since the tables checked right after Settle
    // come from the NVRs listed in it.
    ASSERT_TRUE(page_.Create(&host_));
    page_.MoveWindow(0, 0, 570, 440);
    page_.ShowWindow(SW_SHOW);
    Settle();
  }
  void TearDown() override {
    page_.DestroyWindow();
    host_.DestroyWindow();
    ProgramFolderTest::TearDown();
  }
  // Waits until no worker is still connecting or sending, then drains the posted results so the
  // tree and the cached tables are current.
  void Settle() {
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
    test::ProcessEventsUntilIdle();
  }
  // Clicks four units inside the button's corner, then handles the resulting messages before the
  // test reads the page.
  void Press(UINT id) {
    test::Click(page_.GetDlgItem(static_cast<int>(id))->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }
  // The first root item with that text, or null.
  HTREEITEM Root(const std::string& name) {
    for (HTREEITEM r = page_.tree().GetRootItem(); r; r = page_.tree().GetNextSiblingItem(r)) {
      if (page_.tree().GetItemText(r) == name) return r;
    }
    return nullptr;
  }
  std::vector<std::string> Children(const std::string& name) {
    std::vector<std::string> texts;
    for (HTREEITEM c = page_.tree().GetChildItem(Root(name)); c; c = page_.tree().GetNextSiblingItem(c)) {
      texts.push_back(page_.tree().GetItemText(c));
    }
    return texts;
  }
  // Selects the NVR in the box as a user would, then waits for the link that the choice opens.
  void ChooseNvr(const std::string& name) {
    auto* box = static_cast<CComboBox*>(page_.GetDlgItem(res::kNvrBox));
    test::ChooseComboItem(box->m_hWnd, box->FindStringExact(-1, name));
    Settle();
  }

  // Declared before page_, so the UI scope and the virtual clock outlive the page, because members
  // are destroyed in reverse order.
  test::UiTestScope ui_;
  // The time the page reads for its edit interval; tests move it forward with Advance instead of
  // waiting.
  test::VirtualClock clock_;
  std::unique_ptr<sim::SimNvr> good_;
  std::unique_ptr<sim::SimNvr> bad_;
  CWnd host_;
  CNvrManageDlg page_;
};

TEST_F(NvrPage, ListsTheNvrsAndTheirTablesAndSavesTheTableBackUnchanged) {
  auto* box = static_cast<CComboBox*>(page_.GetDlgItem(res::kNvrBox));
  // Two NVRs; the camera record in the file is left out.
  ASSERT_EQ(box->GetCount(), 2);
  EXPECT_EQ(box->GetLBText(0), "nvr2");  // the box lists the file's NVRs last first
  EXPECT_EQ(Children("nvr1"), (std::vector<std::string>{"door", "yard", "gate"}));
  // The root item's data holds the NVR's slot count, four here.
  EXPECT_EQ(page_.tree().GetItemData(Root("nvr1")), 4u);
  // The lying NVR has no table, no capacity and no channels.
  EXPECT_EQ(page_.CachedTable("127.0.0.2", bad_->port()), nullptr);
  EXPECT_TRUE(Children("nvr2").empty());
  EXPECT_EQ(page_.tree().GetItemData(Root("nvr2")), 0u);

  ChooseNvr("nvr1");
  ASSERT_TRUE(page_.link_open());
  Press(res::kNvrSave);
  ASSERT_TRUE(good_->WaitForWrites(1, 5s));
  const std::vector<std::uint8_t> written = good_->Writes()[0];
  // 6 header bytes, 4 bytes before the slots, and 340 bytes for each of the 4 slots: 1370 bytes.
  ASSERT_EQ(written.size(), 4u * 340 + 10);
  // Saving without edits writes back exactly what the NVR had stored, and what it stores
  // afterwards equals the cached table.
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 6, written.end()), good_->Table());
  EXPECT_EQ(good_->Table(), Body(*page_.CachedTable("127.0.0.1", good_->port())));
}

TEST_F(NvrPage, DeleteFreesASlotThatTheNextAddFillsAndSaveSendsTheEditedTable) {
  ChooseNvr("nvr1");
  // Deletion goes by the camera address field, here the second camera's address.
  page_.SetDlgItemText(res::kNvrCameraAddress, "10.1.1.22");
  Press(res::kNvrDelete);
  // The freed slot stays in place, shown as NULL, and the count stays 3: only the slot is emptied.
  EXPECT_EQ(Children("nvr1"), (std::vector<std::string>{"door", "NULL", "gate"}));
  EXPECT_EQ(page_.CachedTable("127.0.0.1", good_->port())->count, 3);

  // Within two seconds of the last edit nothing happens.
  page_.SetDlgItemText(res::kNvrCameraName, "lobby");
  page_.SetDlgItemText(res::kNvrCameraAddress, "10.1.1.30");
  page_.SetDlgItemText(res::kNvrCameraPort, "5505");
  // Refused, because less than kEditIntervalMs has passed since the delete.
  Press(res::kNvrAdd);
  EXPECT_EQ(Children("nvr1")[1], "NULL");
  // 2001 ms is just past the 2000 ms interval, so the next Add is taken.
  clock_.Advance(2001);
  Press(res::kNvrAdd);
  // The new camera fills the freed slot 1 rather than taking a new slot.
  EXPECT_EQ(Children("nvr1"), (std::vector<std::string>{"door", "lobby", "gate"}));

  Press(res::kNvrSave);
  ASSERT_TRUE(good_->WaitForWrites(1, 5s));
  EXPECT_EQ(good_->Table(), Body(*page_.CachedTable("127.0.0.1", good_->port())));
  const auto stored = good_->Table();
  // Slot 1 starts at 4 + 340. With no kind chosen, the stored kind is the ordinary one, and the
  // page's entry carries the 'C' filler from offset 140.
  EXPECT_EQ(stored[4 + 340 + 308], proto::kNvrCameraKindOrdinary);
  EXPECT_EQ(stored[4 + 340 + 140], 'C');
}

TEST_F(NvrPage, SplitMenuSendsTheOutputCommandOnTheLink) {
  ChooseNvr("nvr1");
  // The popup choice is queued before the press, so the split button's menu returns Split16 at
  // once.
  test::ChoosePopupItem(res::kNvrCmdSplit16);
  Press(res::kNvrSplit);
  Settle();
  ASSERT_TRUE(good_->WaitForOutputCodes(1, 5s));
  // Split16 goes out as output code 217.
  EXPECT_EQ(good_->OutputCodes(), (std::vector<int>{217}));
}

TEST_F(NvrPage, AnNvrWhoseTableNeverArrivedIsNotSentOne) {
  // The link opens even though the table never arrived.
  ChooseNvr("nvr2");
  ASSERT_TRUE(page_.link_open());
  page_.SetDlgItemText(res::kNvrCameraName, "x");
  page_.SetDlgItemText(res::kNvrCameraAddress, "10.9.9.9");
  Press(res::kNvrAdd);
  Press(res::kNvrSave);
  Settle();
  // Neither the add nor the save does anything without a cached table: nothing is written and the
  // tree stays empty.
  EXPECT_TRUE(bad_->Writes().empty());
  EXPECT_TRUE(Children("nvr2").empty());
}

// A slow NVR chosen first and a quick one chosen next: the slow connect ends last, yet Save sends
// the quick NVR's table to the quick NVR only, and nothing reaches the slow one.
class NvrPageLinks : public testing_support::ProgramFolderTest {
 protected:
  void TearDown() override {
    page_.DestroyWindow();
    host_.DestroyWindow();
    ProgramFolderTest::TearDown();
  }
  // The page over a device file of `nvrs` in one group, once their tables have been asked for.
  void ShowPage(const std::vector<proto::DeviceRecord>& nvrs) {
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "site");
    // The group's count tells how many device slots are filled; the records are copied into the
    // first slots.
    image.groups[0].count = static_cast<std::int32_t>(nvrs.size());
    std::copy(nvrs.begin(), nvrs.end(), image.groups[0].devices.begin());
    ASSERT_TRUE(SaveDeviceFile(DeviceFilePath(), image));
    ASSERT_TRUE(host_.Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 600, 460}, nullptr));
    ASSERT_TRUE(page_.Create(&host_));
    page_.ShowWindow(SW_SHOW);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
    test::ProcessEventsUntilIdle();
  }

  test::UiTestScope ui_;
  test::VirtualClock clock_;
  CWnd host_;
  CNvrManageDlg page_;
};

TEST_F(NvrPageLinks, SaveWritesOnlyToTheNvrTheTableWasReadFrom) {
  sim::SimNvrOptions slow_options;
  slow_options.capacity = 4;
  slow_options.cameras = {{"slowcam", "10.2.2.21", 5505, "admin", "a", 80}};
  sim::SimNvr slow(slow_options);
  sim::SimNvrOptions quick_options;
  quick_options.address = "127.0.0.2";
  quick_options.capacity = 8;
  quick_options.cameras = {{"quickcam", "10.3.3.31", 5505, "admin", "b", 100}};
  sim::SimNvr quick(quick_options);
  // The two NVRs differ in address and in capacity, 4 against 8.
  ShowPage({Nvr("slow", "127.0.0.1", slow.port()), Nvr("quick", "127.0.0.2", quick.port())});
  ASSERT_NE(page_.CachedTable("127.0.0.1", slow.port()), nullptr);
  ASSERT_NE(page_.CachedTable("127.0.0.2", quick.port()), nullptr);

  auto* box = static_cast<CComboBox*>(page_.GetDlgItem(res::kNvrBox));
  // Holding the slow NVR keeps its connect pending, so its choice is still in flight when quick is
  // chosen.
  slow.Hold();
  test::ChooseComboItem(box->m_hWnd, box->FindStringExact(-1, "slow"));
  test::ProcessEventsUntilIdle();
  test::ChooseComboItem(box->m_hWnd, box->FindStringExact(-1, "quick"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.link_open(); }, 10000));
  slow.Release();
  // The slow connect goes through on the client's next try, after the quick one.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
  test::ProcessEventsUntilIdle();
  // A link is still open after the slow connect ends; the writes below show that it belongs to the
  // quick NVR.
  ASSERT_TRUE(page_.link_open());

  test::Click(page_.GetDlgItem(res::kNvrSave)->m_hWnd, 4, 4);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
  ASSERT_TRUE(quick.WaitForWrites(1, 5s));
  const std::vector<std::uint8_t> written = quick.Writes()[0];
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 6, written.end()), quick.Table());
  EXPECT_EQ(quick.Table(), Body(*page_.CachedTable("127.0.0.2", quick.port())));
  // No write reaches the slow NVR within half a second.
  EXPECT_FALSE(slow.WaitForWrites(1, 500ms));
}

// Two NVRs on one address, each on its own port: each shows its own cameras, and Save sends the
// chosen one its own table and nothing to the other.
TEST_F(NvrPageLinks, TwoNvrsOnOneAddressKeepTheirOwnTables) {
  sim::SimNvrOptions east_options;
  east_options.capacity = 4;
  east_options.cameras = {{"eastcam", "10.4.4.41", 5505, "admin", "a", 80}};
  sim::SimNvr east(east_options);
  sim::SimNvrOptions west_options = east_options;
  west_options.cameras = {{"westcam", "10.4.4.42", 5505, "admin", "b", 80}};
  sim::SimNvr west(west_options);
  // Same address with each simulator's own port: the page keys NVRs by address and port, so their
  // tables stay apart.
  ShowPage({Nvr("east", "127.0.0.1", east.port()), Nvr("west", "127.0.0.1", west.port())});
  // Collects the children of every root with that text.
  auto children = [&](const std::string& nvr) {
    std::vector<std::string> texts;
    for (HTREEITEM r = page_.tree().GetRootItem(); r; r = page_.tree().GetNextSiblingItem(r)) {
      if (page_.tree().GetItemText(r) != nvr) continue;
      for (HTREEITEM c = page_.tree().GetChildItem(r); c; c = page_.tree().GetNextSiblingItem(c)) {
        texts.push_back(page_.tree().GetItemText(c));
      }
    }
    return texts;
  };
  EXPECT_EQ(children("east"), (std::vector<std::string>{"eastcam"}));
  EXPECT_EQ(children("west"), (std::vector<std::string>{"westcam"}));

  // Each choice closes the other NVR's link and connects the chosen one's.
  auto* box = static_cast<CComboBox*>(page_.GetDlgItem(res::kNvrBox));
  // West is chosen last, so the save below goes to west.
  for (const char* nvr : {"east", "west"}) {
    test::ChooseComboItem(box->m_hWnd, box->FindStringExact(-1, nvr));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
    ASSERT_TRUE(page_.link_open()) << nvr;
  }
  test::Click(page_.GetDlgItem(res::kNvrSave)->m_hWnd, 4, 4);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page_.PendingWork() == 0; }, 10000));
  ASSERT_TRUE(west.WaitForWrites(1, 5s));
  const std::vector<std::uint8_t> written = west.Writes()[0];
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 6, written.end()), west.Table());
  EXPECT_EQ(west.Table(), Body(*page_.CachedTable("127.0.0.1", west.port())));
  EXPECT_TRUE(east.Writes().empty());
}

TEST_F(NvrPage, FoundCamerasSortShorterTextsFirstAndTurnRoundOnTheNextClick) {
  CListCtrl& found = page_.found();
  // The texts have 10, 8 and 9 characters, so shorter-first order is .9, .20, .100, which a plain
  // text sort would not give.
  const char* addresses[] = {"10.0.0.100", "10.0.0.9", "10.0.0.20"};
  for (int i = 0; i < 3; ++i) {
    // Rows go straight into the found list, with the address in column 1 and no search run.
    found.InsertItem(i, std::to_string(i + 1));
    found.SetItemText(i, 1, addresses[i]);
  }
  auto column = [&] {
    std::vector<std::string> texts;
    for (int r = 0; r < found.GetItemCount(); ++r) texts.push_back(found.GetItemText(r, 1));
    return texts;
  };
  // Clicks the middle of column 1's header and handles the messages, which sorts the list by that
  // column.
  auto click_header = [&] {
    RECT header{};
    ASSERT_TRUE(found.GetHeaderCtrl()->GetItemRect(1, &header));
    test::Click(found.m_hWnd, (header.left + header.right) / 2, (header.top + header.bottom) / 2);
    test::ProcessEventsUntilIdle();
  };
  click_header();
  // The first click puts shorter texts first.
  EXPECT_EQ(column(), (std::vector<std::string>{"10.0.0.9", "10.0.0.20", "10.0.0.100"}));
  click_header();
  EXPECT_EQ(column(), (std::vector<std::string>{"10.0.0.100", "10.0.0.20", "10.0.0.9"}));
}

}  // namespace
}  // namespace center
