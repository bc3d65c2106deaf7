// The TV wall settings page driven with the mouse as the user does it (the tests run in a private
// network namespace): layouts and decoders dragged onto the preview, groups moved and removed,
// the grid size, the decoder search and the output resolution sent to a simulated decoder.

#include "center/tvwall/tv_wall_set_dlg.h"

#include <fstream>

#include <gtest/gtest.h>

#include "center/tvwall/tv_layout.h"
#include "center/tvwall/tv_wall_resources.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/private_profile.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/decoder/sim_decoder.h"
#include "testing/sim/lan/sim_lan_device.h"

namespace center::tvwall {
namespace {

namespace test = platform::ui::test;
using namespace std::chrono_literals;
using engine::protocol::TextOf;

// A visible top-level window, 600 by 480, that each test creates the settings page inside.
class Host : public CWnd {
 public:
  Host() { Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 600, 480}, nullptr); }
};

// Each test starts from a fresh program folder whose settings file sets TvShowModel to 3. That
// gives a 3 x 3 grid, which is what the GroupMaster(..., 3, ...) checks assume unless a test
// rewrites the file.
class TvWallPageTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The settings file is written before LoadConfig so that settings_ already carries the grid
    // side when the page is built.
    std::ofstream(Folder() + kSettingsFileName) << "[Model]\nTvShowModel=3\n";
    LoadConfig(settings_, Folder());
  }
  void TearDown() override {
    // No test may have tried an outbound connection that the policy refused. The page is destroyed
    // before the host that Create made its parent.
    EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u);
    page_.reset();
    host_.reset();
    ProgramFolderTest::TearDown();
  }
  // Ends in a slash because callers append file names to it by string concatenation.
  std::string Folder() const { return folder().string() + "/"; }
  std::filesystem::path TvFile() const { return folder() / kTvFileName; }

  // Each call replaces any earlier host and page, so a loop can reopen the page with new settings.
  // Events are drained so the page has loaded the file and painted before the test acts.
  CTvWallSetDlg& Open(bool search = false) {
    host_ = std::make_unique<Host>();
    page_ = std::make_unique<CTvWallSetDlg>(
        settings_, TvWallSetOptions{.tv_file = TvFile(), .clock = &clock_, .search = search});
    EXPECT_TRUE(page_->Create(host_.get()));
    page_->ShowWindow(SW_SHOW);
    test::ProcessEventsUntilIdle();
    return *page_;
  }
  // The middle of screen k of the preview.
  CPoint At(int k) const {
    // The centre of a cell never lies on a cell border, so HitTestScreen maps it back to k. For
    // example, with 100-pixel cells the centre of column 1 is at dx 150, and 150 % 100 is nonzero.
    const CRect cell = ScreenRect(page_->PreviewArea(), k, page_->side());
    return cell.CenterPoint();
  }
  // The move with the left button held comes before the release so the page sees the drag arrive
  // over screen k.
  void ReleaseOver(int k) {
    const CPoint p = At(k);
    test::MouseMove(page_->m_hWnd, p.x, p.y, MK_LBUTTON);
    test::MouseUp(page_->m_hWnd, p.x, p.y);
    test::ProcessEventsUntilIdle();
  }
  // Pressing on a layout button starts dragging that layout; releasing over screen k offers k as
  // the group's master.
  void PlaceLayout(int code, int k) {
    test::MouseDown(page_->layout_button(code).m_hWnd, 5, 5);
    ReleaseOver(k);
  }
  // x = 30 falls inside the first column; y is the middle of the row's bounds.
  CPoint RowPoint(int row) {
    RECT r{};
    page_->decoder_list().GetItemRect(row, &r, LVIR_BOUNDS);
    return CPoint(30, (r.top + r.bottom) / 2);
  }
  void DragDecoder(int row, int k) {
    const CPoint p = RowPoint(row);
    test::MouseDown(page_->decoder_list().m_hWnd, p.x, p.y);
    ReleaseOver(k);
  }
  // Reads the file back from disk with the page's current side. Equality with the page's image
  // shows the page saved after the change, and that the saved plan passed MakeSafe unchanged.
  TvFileImage Saved() const {
    TvFileImage image;
    EXPECT_TRUE(LoadTvFile(TvFile(), page_->side(), &image));
    return image;
  }
  // The raw record, read without the grid check that GroupMaster makes.
  const TvScreenRecord& Screen(int k) const {
    return page_->image().screens[static_cast<std::size_t>(k)];
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  // The page gets this clock by pointer, so its timing follows the test rather than real time.
  platform::win::VirtualTickClock clock_{100000};
  std::unique_ptr<Host> host_;
  std::unique_ptr<CTvWallSetDlg> page_;
};

TEST_F(TvWallPageTest, LayoutsArePlacedWhereTheyFitAndAreFree) {
  Open();
  PlaceLayout(kLayout2x2, 4);
  // On a 3 x 3 grid a 2 x 2 group at screen 4 covers screens 4, 5, 7 and 8, and every one of them
  // names 4 as master.
  for (int k : {4, 5, 7, 8}) EXPECT_EQ(GroupMaster(page_->image(), 3, k), 4) << k;
  EXPECT_EQ(Saved(), page_->image());

  PlaceLayout(kLayout2x2, 0);   // would share screen 4
  PlaceLayout(kLayout3x3, 1);   // leaves the grid
  PlaceLayout(kLayout1x2, 2);   // column 2 + 1 leaves the grid
  // None of the three refused drops changed a screen, so 0, 1, 2, 3 and 6 are still free. Screen 6
  // shows the 3 x 3 at 1 did not partly land.
  for (int k : {0, 1, 2, 3, 6}) EXPECT_EQ(GroupMaster(page_->image(), 3, k), -1) << k;
  PlaceLayout(kLayout2x1, 0);
  // A 2 x 1 group at 0 covers screens 0 and 3, both free, so screen 3 now names 0.
  EXPECT_EQ(GroupMaster(page_->image(), 3, 3), 0);
  EXPECT_EQ(Saved(), page_->image());

  // A release outside the grid places nothing.
  test::MouseDown(page_->layout_button(kLayout1x1).m_hWnd, 5, 5);
  // The release comes with no move over the grid and lands 20 pixels right of the preview.
  test::MouseUp(page_->m_hWnd, page_->PreviewArea().right + 20, 20);
  EXPECT_EQ(GroupMaster(page_->image(), 3, 1), -1);
}

TEST_F(TvWallPageTest, DecoderDraggedFromTheListIsBoundOnce) {
  Open();
  PlaceLayout(kLayout1x2, 0);
  PlaceLayout(kLayout1x1, 8);
  page_->AddDecoder("127.0.0.1", 171);
  page_->AddDecoder("127.0.0.2", 175);
  page_->AddDecoder("127.0.0.1", 171);
  // Adding the same address and type a second time does not add a row.
  ASSERT_EQ(page_->decoder_list().GetItemCount(), 2);
  EXPECT_EQ(page_->decoder_list().GetItemText(1, 0), "2");

  // Dropping on screen 1 binds the whole 1 x 2 group, screens 0 and 1, to the decoder.
  DragDecoder(0, 1);
  for (int k : {0, 1}) {
    EXPECT_EQ(Screen(k).decoder_bound, 1);
    EXPECT_EQ(TextOf(Screen(k).decoder_address), "127.0.0.1");
    EXPECT_EQ(Screen(k).decoder_type, 171);
  }
  EXPECT_EQ(Saved(), page_->image());
  // Listed again (by a new search), the bound decoder shows in the bound colours.
  page_->decoder_list().DeleteAllRows();
  page_->AddDecoder("127.0.0.2", 175);
  page_->AddDecoder("127.0.0.1", 171);
  test::ProcessEventsUntilIdle();
  const auto list = test::GrabWindow(page_->decoder_list().m_hWnd);
  // The pixel sampled 3 pixels above the row's middle shows the row background: palette entry 16
  // for the bound row and entry 0 for the free one.
  EXPECT_EQ(list.At(RowPoint(1).x, RowPoint(1).y - 3), CColorListCtrl::Colour(16));
  EXPECT_EQ(list.At(RowPoint(0).x, RowPoint(0).y - 3), CColorListCtrl::Colour(0));
  ASSERT_EQ(page_->decoder_list().GetItemText(1, 1), "127.0.0.1");

  // A bound decoder does not start a drag; nor does a row equal to the count.
  DragDecoder(1, 8);
  EXPECT_EQ(Screen(8).decoder_bound, 0);
  // With only rows 0 and 1 listed, this message names row 2, so no drag starts and the release
  // over screen 8 binds nothing.
  page_->SendMessage(WM_TREE_ITEM_CLICK, 0, 2);
  ReleaseOver(8);
  EXPECT_EQ(Screen(8).decoder_bound, 0);
  // A group that has a decoder keeps it.
  DragDecoder(0, 0);
  EXPECT_EQ(TextOf(Screen(0).decoder_address), "127.0.0.1");
}

TEST_F(TvWallPageTest, MovedDecoderKeepsItsOwnType) {
  Open();
  PlaceLayout(kLayout1x1, 0);
  PlaceLayout(kLayout1x1, 2);
  page_->AddDecoder("127.0.0.1", 171);
  page_->AddDecoder("127.0.0.2", 175);
  DragDecoder(0, 0);
  // The user picks the other decoder and lets go over the list.
  const CPoint row = RowPoint(1);
  // Selecting the 175 row makes the list selection differ from the decoder being moved. The move
  // must take its type from the screen record, not from the list.
  test::Click(page_->decoder_list().m_hWnd, row.x, row.y);
  test::ProcessEventsUntilIdle();

  // Press on the decoder's address in the middle of its group, let go over screen 2.
  const CPoint label = At(0);
  // Pressing at the group's middle, where its decoder address is drawn, drags the decoder rather
  // than the group.
  test::MouseDown(page_->m_hWnd, label.x, label.y);
  ReleaseOver(2);
  EXPECT_EQ(Screen(0).decoder_bound, 0);
  EXPECT_EQ(Screen(2).decoder_bound, 1);
  EXPECT_EQ(TextOf(Screen(2).decoder_address), "127.0.0.1");
  EXPECT_EQ(Screen(2).decoder_type, 171);
}

TEST_F(TvWallPageTest, MovedGroupTakesItsDecoderAndItsOwnMasterChangesNothing) {
  Open();
  PlaceLayout(kLayout1x2, 0);
  page_->AddDecoder("127.0.0.1", 176);
  DragDecoder(0, 0);
  // Press away from the address label, let go over screen 3.
  const CRect cell = ScreenRect(page_->PreviewArea(), 0, 3);
  test::MouseDown(page_->m_hWnd, cell.left + 5, cell.top + 5);
  ReleaseOver(3);
  // The 1 x 2 group moves from master 0 to master 3 and covers screens 3 and 4. Screen 0 is freed,
  // and the decoder address and type travel with the group.
  EXPECT_EQ(GroupMaster(page_->image(), 3, 0), -1);
  EXPECT_EQ(GroupMaster(page_->image(), 3, 4), 3);
  EXPECT_EQ(TextOf(Screen(4).decoder_address), "127.0.0.1");
  EXPECT_EQ(Screen(4).decoder_type, 176);

  // The file is removed, then the group is dropped on its own master. The file stays absent, so a
  // move that changes nothing is not saved.
  std::filesystem::remove(TvFile());
  test::MouseDown(page_->m_hWnd, At(3).x - 30, At(3).y - 30);
  ReleaseOver(3);
  EXPECT_FALSE(std::filesystem::exists(TvFile()));
  EXPECT_EQ(GroupMaster(page_->image(), 3, 4), 3);
}

TEST_F(TvWallPageTest, PopupRemovesTheGroupAndSendsTheResolution) {
  // A simulated decoder listens on the loopback address at the decoder port and acknowledges what
  // it receives.
  sim::SimDecoder decoder({"127.0.0.1", kDecoderPort, sim::SimDecoder::Mode::kAcknowledge});
  ASSERT_TRUE(decoder.listening());
  Open();
  PlaceLayout(kLayout1x1, 0);
  PlaceLayout(kLayout1x1, 1);
  page_->AddDecoder("127.0.0.1", 171);
  DragDecoder(0, 0);

  // The popup answer is queued before the right click, so the test hook picks that command from
  // the next menu shown.
  test::ChoosePopupItem(kFirstResolutionCommand + 2);
  test::RightClick(page_->m_hWnd, At(0).x, At(0).y);
  test::ProcessEventsUntilIdle();
  // Sending runs apart from the UI thread, so the sender is waited on before the decoder's
  // messages are checked.
  ASSERT_TRUE(page_->sender().WaitIdle(10s));
  ASSERT_TRUE(decoder.WaitForMessages(1, 10s));
  // The exact bytes the decoder received for the third resolution item.
  EXPECT_EQ(decoder.messages()[0].bytes, (std::vector<std::uint8_t>{107, 0, 2, 0, 6, 0}));
  ASSERT_FALSE(test::PopupMenus().empty());
  const auto& shown = test::PopupMenus().back();
  ASSERT_NE(shown.Find(kFirstResolutionCommand + 3), nullptr);
  EXPECT_EQ(shown.Find(kFirstResolutionCommand + 3)->text, "1920 * 1080");
  // The resolution went on a connection of its own, which is closed again.
  ASSERT_TRUE(decoder.WaitForClosed(1, 10s));

  // A group without a decoder offers only removal.
  test::ChoosePopupItem(0);
  test::RightClick(page_->m_hWnd, At(1).x, At(1).y);
  // Only the first resolution command is checked, as the sign that no resolution items were
  // offered for screen 1.
  EXPECT_EQ(test::PopupMenus().back().Find(kFirstResolutionCommand), nullptr);

  test::ChoosePopupItem(kDeleteGroupCommand);
  test::RightClick(page_->m_hWnd, At(0).x, At(0).y);
  test::ProcessEventsUntilIdle();
  // Deleting the group zeroes the record of screen 0.
  EXPECT_EQ(Screen(0), TvScreenRecord{});
  EXPECT_EQ(Saved(), page_->image());
  // The decoder can be bound again.
  DragDecoder(0, 1);
  EXPECT_EQ(Screen(1).decoder_bound, 1);
}

TEST_F(TvWallPageTest, NewGridSideClearsThePlanAndIsStored) {
  Open();
  PlaceLayout(kLayout2x2, 0);
  test::ChoosePopupItem(kSide4Command);
  test::Click(page_->GetDlgItem(kGridSideButton)->m_hWnd, 5, 5);
  test::ProcessEventsUntilIdle();
  // The menu was built while the side was still 3, so it shows 3 checked even though 4 was chosen.
  const auto& menu = test::PopupMenus().back();
  ASSERT_NE(menu.Find(kSide3Command), nullptr);
  EXPECT_TRUE(menu.Find(kSide3Command)->checked);
  EXPECT_EQ(page_->side(), 4);
  // Changing the side clears the plan in memory and on disk, and stores the new side both in
  // settings_ and in the settings file.
  EXPECT_EQ(page_->image(), TvFileImage{});
  EXPECT_EQ(Saved(), TvFileImage{});
  EXPECT_EQ(settings_.tv_show_model, 4);
  char value[16] = {};
  platform::win::GetPrivateProfileString("Model", "TvShowModel", "", value, sizeof value,
                                         Folder() + kSettingsFileName);
  EXPECT_STREQ(value, "4");
  PlaceLayout(kLayout3x3, 5);
  // On a 4 x 4 grid, a 3 x 3 at screen 5 (row 1, column 1) ends at 5 + 2*4 + 2 = 15.
  EXPECT_EQ(GroupMaster(page_->image(), 4, 15), 5);
}

TEST_F(TvWallPageTest, GridSideOfTheSettingsFileIsClamped) {
  // Sides outside 2..6 are clamped: 0 and -3 become 2, 9 becomes 6, and 5 stays 5.
  for (auto [model, side] : {std::pair{"0", 2}, {"9", 6}, {"-3", 2}, {"5", 5}}) {
    std::ofstream(Folder() + kSettingsFileName) << "[Model]\nTvShowModel=" << model << "\n";
    LoadConfig(settings_, Folder());
    Open();
    EXPECT_EQ(page_->side(), side) << model;
    // A 1 x 1 at the grid's last screen shows the page really uses that side; for side 6 this is
    // screen 35.
    PlaceLayout(kLayout1x1, side * side - 1);
    EXPECT_EQ(GroupMaster(page_->image(), side, side * side - 1), side * side - 1) << model;
  }
}

TEST_F(TvWallPageTest, ShownAgainItWorksOnTheFileAsItIsNow) {
  Open();
  PlaceLayout(kLayout1x1, 0);
  page_->ShowWindow(SW_HIDE);
  // Meanwhile the wall put a camera on the group.
  TvFileImage changed = Saved();
  // A camera address is written to the file behind the hidden page's back.
  engine::protocol::SetText(changed.screens[0].cameras[0].address, "10.9.9.9");
  ASSERT_TRUE(SaveTvFile(TvFile(), changed));
  page_->ShowWindow(SW_SHOW);
  test::ProcessEventsUntilIdle();
  PlaceLayout(kLayout1x1, 1);
  // Shown again, the page reread the file, so saving the new group at screen 1 keeps the camera on
  // screen 0.
  EXPECT_EQ(TextOf(Saved().screens[0].cameras[0].address), "10.9.9.9");
}

TEST_F(TvWallPageTest, SearchListsOnlyDecoders) {
  // The probe goes to its multicast group inside the test's own namespace.
  platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  sim::SimLanDevice decoder({.type_code = 171, .name = "DEC"});
  sim::SimLanDevice recorder({.type_code = 181, .name = "NVR"});
  ASSERT_TRUE(decoder.ready());
  ASSERT_TRUE(recorder.ready());
  Open(true);
  ASSERT_TRUE(page_->searching());
  // The wait also covers the recorder having received a probe, so its absence from the list is not
  // a matter of timing.
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return page_->decoder_list().GetItemCount() >= 1 && recorder.probes() >= 1; },
      10000));
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(page_->decoder_list().GetItemCount(), 1);
  EXPECT_EQ(page_->decoder_list().GetItemText(0, 2), "171");
  // Column 2 holds the type code and column 1 the address, which is a loopback address.
  EXPECT_EQ(page_->decoder_list().GetItemText(0, 1).rfind("127.", 0), 0u);
}

}  // namespace
}  // namespace center::tvwall
