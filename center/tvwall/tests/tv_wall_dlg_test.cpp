// The TV wall window against simulated decoders on the decoder port (the tests run in a private
// network namespace): what a drop or a popup command sends, byte for byte, what the plan and
// TvFile.cfg keep, and how the wall looks.

#include "center/tvwall/tv_wall_dlg.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "center/tvwall/tv_layout.h"
#include "center/tvwall/tv_wall_paint.h"
#include "platform/net/outbound_policy.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/decoder/sim_decoder.h"

namespace center::tvwall {
namespace {

namespace test = platform::ui::test;
using namespace std::chrono_literals;
using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using engine::protocol::TextOf;
using sim::SimDecoder;

constexpr int kWallSize = 600;

DeviceRecord Camera(const std::string& name, const std::string& address, int port = 5505) {
  DeviceRecord r;
  r.device_type = engine::protocol::kDeviceTypeIpCam;
  SetText(r.name, name);
  SetText(r.address, address);
  r.port = port;
  return r;
}

class Host : public CWnd {
 public:
  Host() { Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, kWallSize, kWallSize}, nullptr); }
};

class TvWallTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    settings_.tv_show_model = 3;
  }
  void TearDown() override {
    wall_.reset();
    host_.reset();
    ProgramFolderTest::TearDown();
  }

  std::filesystem::path TvFile() const { return folder() / kTvFileName; }

  // A plan of groups, each {code, master, decoder address, decoder type}; written to the file.
  struct Group {
    int code, master;
    std::string decoder;
    int type;
  };
  void WritePlan(const std::vector<Group>& groups) {
    TvFileImage image;
    const int side = ClampGridSide(settings_.tv_show_model);
    for (const Group& g : groups) {
      SetScreenLayout(image, side, g.code, g.master, 0, g.code);
      if (!g.decoder.empty()) BindDecoder(image, side, g.code, g.master, g.decoder, g.type);
    }
    ASSERT_TRUE(SaveTvFile(TvFile(), image));
  }

  CTvWallDlg& Open() {
    host_ = std::make_unique<Host>();
    wall_ = std::make_unique<CTvWallDlg>(
        settings_, TvWallOptions{.tv_file = TvFile(), .clock = &clock_});
    EXPECT_TRUE(wall_->Create(host_.get()));
    EXPECT_FALSE(wall_->IsWindowVisible());
    wall_->MoveWindow(0, 0, kWallSize, kWallSize);
    wall_->LoadTvFile();
    wall_->ShowWindow(SW_SHOW);
    test::ProcessEventsUntilIdle();
    return *wall_;
  }

  // The user clicked a camera in the tree and lets go of the button over the wall.
  void Drop(const DeviceRecord& camera, int x, int y) {
    clock_.Advance(CTvWallDlg::kRepeatGuardMs);
    wall_->StartDrag(camera);
    test::MouseMove(wall_->m_hWnd, x, y, MK_LBUTTON);
    test::MouseUp(wall_->m_hWnd, x, y);
    Settle();
  }
  // Everything queued went to the decoders and its answers were applied.
  void Settle() {
    ASSERT_TRUE(wall_->sender().WaitIdle(10s));
    test::ProcessEventsUntilIdle();
  }
  void Command(int x, int y, UINT command) {
    clock_.Advance(CTvWallDlg::kRepeatGuardMs);
    test::ChoosePopupItem(command);
    test::MouseDown(wall_->m_hWnd, x, y);
    test::MouseUp(wall_->m_hWnd, x, y);
    test::ProcessEventsUntilIdle();
    Settle();
  }
  const TvScreenRecord& Screen(int k) const {
    return wall_->image().screens[static_cast<std::size_t>(k)];
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  platform::win::VirtualTickClock clock_{1000};
  std::unique_ptr<Host> host_;
  std::unique_ptr<CTvWallDlg> wall_;
};

std::vector<std::uint8_t> Entry(const std::string& address, std::uint16_t port) {
  std::vector<std::uint8_t> b(68, 0);
  std::copy(address.begin(), address.end(), b.begin());
  b[64] = static_cast<std::uint8_t>(port);
  b[65] = static_cast<std::uint8_t>(port >> 8);
  return b;
}

TEST_F(TvWallTest, CameraDroppedOnAFourWindowGroupFillsTheQuarterHit) {
  SimDecoder decoder({"127.0.0.1", kDecoderPort, SimDecoder::Mode::kAcknowledge});
  ASSERT_TRUE(decoder.listening());
  WritePlan({{kLayout2x2, 4, "127.0.0.1", kFourWindowDecoder}, {kLayout1x1, 0, "", 0},
             {kLayout1x2, 1, "127.0.0.5", 175}, {kLayout2x1, 3, "", 0}});
  Open();
  Drop(Camera("gate", "10.9.0.3", 6000), 550, 550);  // lower-right quarter of screens 4,5,7,8

  ASSERT_TRUE(decoder.WaitForMessages(1, 10s));
  std::vector<std::uint8_t> expected = {105, 0, 0, 0, 0x16, 0x01};
  for (int w = 0; w < 3; ++w) expected.insert(expected.end(), 68, 0);
  const auto camera = Entry("10.9.0.3", 6001);
  expected.insert(expected.end(), camera.begin(), camera.end());
  EXPECT_EQ(decoder.messages()[0].bytes, expected);
  for (int k : {4, 5, 7, 8}) {
    EXPECT_EQ(TextOf(Screen(k).cameras[3].address), "10.9.0.3") << k;
    EXPECT_EQ(TextOf(Screen(k).camera_names[3]), "gate");
    EXPECT_EQ(Screen(k).camera_windows, 4);
  }
  TvFileImage saved;
  ASSERT_TRUE(LoadTvFile(TvFile(), 3, &saved));
  EXPECT_EQ(saved, wall_->image());
  EXPECT_FALSE(wall_->dragging());

  // The same camera is on the wall at most once; a second camera goes into its own quarter.
  Drop(Camera("gate", "10.9.0.3", 6000), 250, 250);
  Drop(Camera("yard", "10.9.0.4", 6000), 250, 250);
  ASSERT_TRUE(decoder.WaitForMessages(2, 10s));
  const auto received = decoder.messages();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(received[1].bytes.begin() + 6, received[1].bytes.begin() + 74),
            Entry("10.9.0.4", 6001));
  EXPECT_EQ(decoder.connections(), 1);
  EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u);
  // TVWALL_SCREENSHOT=FILE keeps the picture of the wall (the README's).
  if (const char* shot = std::getenv("TVWALL_SCREENSHOT")) {
    test::ProcessEventsUntilIdle();
    EXPECT_TRUE(test::GrabWindow(wall_->m_hWnd).SavePng(shot));
  }
}

// Two cameras on one address read apart on the wall: with the second one placed, the first's
// label grows by its port, read off the wall's pixels.
TEST_F(TvWallTest, CamerasSharingAnAddressShowTheirPorts) {
  SimDecoder decoder({"127.0.0.1", kDecoderPort, SimDecoder::Mode::kAcknowledge});
  ASSERT_TRUE(decoder.listening());
  WritePlan({{kLayout2x2, 4, "127.0.0.1", kFourWindowDecoder}});
  Open();
  // Window 0's label of the group over screens 4, 5, 7 and 8 (200..600 both ways) starts at
  // (240, 290); the four-window cross stands from x 398 on.
  const auto label_end = [&] {
    const auto pixels = test::GrabWindow(wall_->m_hWnd);
    int end = 0;
    for (int y = 290; y < 290 + kLabelHeight; ++y) {
      for (int x = 240; x < 395; ++x) {
        if (pixels.At(x, y) != LayoutColour(kLayout2x2)) end = std::max(end, x);
      }
    }
    return end;
  };
  Drop(Camera("gate", "127.0.0.1", 6000), 250, 250);
  const int alone = label_end();
  ASSERT_GT(alone, 240) << "no label drawn";
  Drop(Camera("yard", "127.0.0.1", 6002), 550, 550);
  ASSERT_EQ(TextOf(Screen(4).cameras[3].address), "127.0.0.1");
  // ":6000" is five characters more.
  EXPECT_GT(label_end(), alone + LabelWidth(3));
}

TEST_F(TvWallTest, SingleWindowDecoderGetsWindowZeroWhateverQuarter) {
  SimDecoder decoder({"127.0.0.2", kDecoderPort, SimDecoder::Mode::kNeverReply});
  ASSERT_TRUE(decoder.listening());
  WritePlan({{kLayout1x2, 0, "127.0.0.2", 175}, {kLayout1x1, 8, "", 0}});
  Open();
  Drop(Camera("door", "10.9.0.5"), 390, 190);  // lower-right quarter of the 1x2 group
  ASSERT_TRUE(decoder.WaitForMessages(1, 10s));
  std::vector<std::uint8_t> expected = {101, 0, 0, 0, 74, 0};
  const auto camera = Entry("10.9.0.5", 5506);
  expected.insert(expected.end(), camera.begin(), camera.end());
  EXPECT_EQ(decoder.messages()[0].bytes, expected);
  EXPECT_EQ(TextOf(Screen(1).cameras[0].address), "10.9.0.5");
  EXPECT_EQ(Screen(1).camera_windows, 1);

  // A group without a decoder, or a drop outside any group, sends nothing.
  Drop(Camera("other", "10.9.0.6"), 500, 500);
  Drop(Camera("other", "10.9.0.6"), 100, 300);
  EXPECT_EQ(decoder.messages().size(), 1u);
}

TEST_F(TvWallTest, UnreachableDecoderLeavesThePlanAsItWas) {
  WritePlan({{kLayout1x1, 0, "127.0.0.3", 175}});
  Open();
  const TvFileImage before = wall_->image();
  Drop(Camera("door", "10.9.0.5"), 100, 100);
  EXPECT_EQ(wall_->image(), before);
  EXPECT_EQ(wall_->sender().failed(), 1);
}

// The decoder closes its connection after every message: the next message still reaches it, on
// a new connection made once.
TEST_F(TvWallTest, DecoderThatClosedItsConnectionGetsTheNextMessage) {
  SimDecoder decoder({"127.0.0.1", kDecoderPort, SimDecoder::Mode::kCloseAfterFirst});
  ASSERT_TRUE(decoder.listening());
  WritePlan({{kLayout1x1, 0, "127.0.0.1", 175}, {kLayout1x1, 1, "127.0.0.1", 175}});
  Open();
  Drop(Camera("a", "10.9.1.1"), 100, 100);
  ASSERT_TRUE(decoder.WaitForMessages(1, 10s));
  ASSERT_TRUE(decoder.WaitForClosed(1, 10s));
  Drop(Camera("b", "10.9.1.2"), 300, 100);
  ASSERT_TRUE(decoder.WaitForMessages(2, 10s));
  const auto received = decoder.messages();
  EXPECT_EQ(received[1].connection, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(received[1].bytes.data() + 6)), "10.9.1.2");
  EXPECT_EQ(TextOf(Screen(1).cameras[0].address), "10.9.1.2");
}

TEST_F(TvWallTest, PopupClearsEnlargesAndRestoresWindows) {
  SimDecoder decoder({"127.0.0.1", kDecoderPort, SimDecoder::Mode::kAcknowledge});
  ASSERT_TRUE(decoder.listening());
  WritePlan({{kLayout2x2, 0, "127.0.0.1", kFourWindowDecoder}, {kLayout1x1, 8, "127.0.0.1", 176}});
  Open();
  Drop(Camera("w2", "10.9.2.2"), 100, 300);  // window 2, bottom-left
  Drop(Camera("w1", "10.9.2.1"), 300, 100);  // window 1, top-right
  ASSERT_TRUE(decoder.WaitForMessages(2, 10s));

  Command(100, 300, kDeleteWindowCommand);
  Command(300, 100, kEnlargeWindowCommand);
  Command(300, 300, kRestoreWindowsCommand);
  ASSERT_TRUE(decoder.WaitForMessages(5, 10s));
  const auto received = decoder.messages();
  ASSERT_EQ(received.size(), 5u);
  const auto& cleared = received[2].bytes;
  ASSERT_EQ(cleared.size(), 278u);
  EXPECT_EQ(std::vector<std::uint8_t>(cleared.begin() + 6 + 2 * 68, cleared.begin() + 6 + 3 * 68),
            std::vector<std::uint8_t>(68, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(cleared.begin() + 6 + 68, cleared.begin() + 6 + 2 * 68),
            Entry("10.9.2.1", 5506));
  EXPECT_EQ(received[3].bytes, (std::vector<std::uint8_t>{110, 0, 1, 0, 6, 0}));
  EXPECT_EQ(received[4].bytes, (std::vector<std::uint8_t>{110, 0, 255, 0, 6, 0}));
  for (int k : {0, 1, 3, 4}) EXPECT_EQ(TextOf(Screen(k).cameras[2].address), "") << k;
  TvFileImage saved;
  ASSERT_TRUE(LoadTvFile(TvFile(), 3, &saved));
  EXPECT_EQ(saved, wall_->image());

  // A single-window group has no popup.
  test::ChoosePopupItem(kEnlargeWindowCommand);
  const std::size_t shown = test::PopupMenus().size();
  test::Click(wall_->m_hWnd, 500, 500);
  EXPECT_EQ(test::PopupMenus().size(), shown);
}

TEST_F(TvWallTest, DragsCloserThanTheGuardAreOne) {
  WritePlan({});
  Open();
  clock_.Advance(CTvWallDlg::kRepeatGuardMs);
  wall_->StartDrag(Camera("a", "10.9.3.1"));
  EXPECT_TRUE(wall_->dragging());
  test::MouseUp(wall_->m_hWnd, 10, 10);
  EXPECT_FALSE(wall_->dragging());
  clock_.Advance(CTvWallDlg::kRepeatGuardMs - 1);
  wall_->StartDrag(Camera("b", "10.9.3.2"));
  EXPECT_FALSE(wall_->dragging());
  clock_.Advance(1);
  wall_->StartDrag(Camera("b", "10.9.3.2"));
  EXPECT_TRUE(wall_->dragging());
}

// Fill colours are COLORREF values: 0xFFFF00 is cyan on the screen, not yellow.
TEST_F(TvWallTest, GroupsShowInTheirColours) {
  WritePlan({{kLayout1x1, 0, "", 0}, {kLayout1x2, 1, "", 0}, {kLayout2x1, 3, "", 0},
             {kLayout2x2, 4, "", 0}});
  Open();
  const auto pixels = test::GrabWindow(wall_->m_hWnd);
  EXPECT_EQ(pixels.At(20, 20), RGB(0, 255, 255));     // 1x1 at 0
  EXPECT_EQ(pixels.At(220, 20), RGB(0, 0, 255));      // 1x2 at 1, across screens 1 and 2
  EXPECT_EQ(pixels.At(420, 20), RGB(0, 0, 255));
  EXPECT_EQ(pixels.At(20, 220), RGB(0, 255, 0));      // 2x1 at 3
  EXPECT_EQ(pixels.At(20, 420), RGB(0, 255, 0));
  EXPECT_EQ(pixels.At(220, 220), RGB(0x1A, 0x59, 0xFF));  // 2x2 at 4
  EXPECT_EQ(pixels.At(580, 580), RGB(0x1A, 0x59, 0xFF));
}

TEST_F(TvWallTest, GridSideFromTheSettingsIsClamped) {
  for (auto [model, side] : {std::pair{0, 2}, {1, 2}, {9, 6}, {-4, 2}, {5, 5}}) {
    settings_.tv_show_model = model;
    WritePlan({{kLayout1x1, 0, "", 0}});
    Open();
    EXPECT_EQ(wall_->side(), side) << model;
    test::MouseMove(wall_->m_hWnd, 10, 10);
    test::ProcessEventsUntilIdle();
  }
}

TEST_F(TvWallTest, DamagedFileLoadsSafely) {
  std::vector<std::uint8_t> bytes(kTvFileSize, 0xFF);
  bytes[4] = 14;  // a 3x3 group whose master is -1
  std::ofstream(TvFile(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Open();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(GroupMaster(wall_->image(), 3, k), -1);
  const auto pixels = test::GrabWindow(wall_->m_hWnd);
  EXPECT_EQ(pixels.At(100, 100), RGB(0x0A, 0x0A, 0x0A));
  // A window command with no group chosen yet does nothing.
  for (UINT command : {kDeleteWindowCommand, kEnlargeWindowCommand, kRestoreWindowsCommand}) {
    wall_->SendMessage(WM_COMMAND, command, 0);
  }
  EXPECT_TRUE(wall_->sender().WaitIdle(10s));
  EXPECT_EQ(wall_->sender().sent() + wall_->sender().failed(), 0);
}

}  // namespace
}  // namespace center::tvwall
