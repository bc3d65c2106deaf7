// The live view opening a camera by its long cloud ID when a device on the LAN answers for it,
// inside a private network namespace so the lookup's multicast never leaves it.

#include <gtest/gtest.h>

#include <optional>

#include "center/brief_model_dlg.h"
#include "center/tests/lan_id_responder.h"
#include "center/tests/live_view_check.h"
#include "engine/channel/stream_channel.h"
#include "platform/net/outbound_policy.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;

constexpr const char* kId = "CRN20260117C";

class LiveViewLanIdTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
    settings_.split = 2;
    settings_.record_folder = folder().string();
    parent_.CreateEx(0, "host", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 720, 600), nullptr);
  }
  void TearDown() override {
    view_.reset();
    parent_.DestroyWindow();
    ProgramFolderTest::TearDown();
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  engine::SharedAudioOutputs audio_;
  CWnd parent_;
  std::unique_ptr<CBriefModelDlg> view_;
};

// A recorder reached at the address that answered, yet kept under its ID: the tree finds its
// channel and closes it by the ID, and nothing is left behind.
TEST_F(LiveViewLanIdTest, ALongIdRecorderAnsweredOnTheLanOpensAndClosesByItsId) {
  auto camera = pane_check::StartStreamingDevice(1, 100, "secret");
  LanIdResponder responder(kId, LanIdResponder::Mode::kCorrect);
  LiveViewContext context;
  context.settings = &settings_;
  context.audio = &audio_;
  view_ = std::make_unique<CBriefModelDlg>(&parent_, std::move(context));
  ASSERT_TRUE(view_->Create());
  view_->SetPosition(CRect(0, 0, 704, 576), false, nullptr);
  view_->ShowWindow(SW_SHOW);
  test::ProcessEventsUntilIdle();

  proto::DeviceRecord record;
  record.device_type = proto::kDeviceTypeNvr;
  proto::SetText(record.name, "far");
  proto::SetText(record.address, kId);
  record.port = camera->port();
  proto::SetText(record.user, "admin");
  proto::SetText(record.password, "secret");
  proto::ChannelTable table;
  ASSERT_EQ(view_->ConnectDevice(record, 0, &table, false, nullptr), 1);
  EXPECT_GE(responder.requests(), 1);
  EXPECT_EQ(table.count, 1);
  ASSERT_EQ(view_->OpenDeviceChannels(record), 1);
  const int pane = 0;
  EXPECT_TRUE(pane_check::PaneShowsClip(*view_, pane, 100));
  EXPECT_NE(view_->FindChannel(1, KeyOf(record)), nullptr)
      << "the channel is found by the device's ID";
  const auto session = view_->FindDevice(kId, camera->port());
  ASSERT_NE(session, nullptr) << "the session is kept under its ID";
  EXPECT_EQ(session->GetCloudId(), std::string(kId));
  EXPECT_EQ(view_->FindDevice("127.0.0.1", camera->port()), nullptr);

  view_->CloseDevice(record);
  EXPECT_EQ(view_->FindDevice(kId, camera->port()), nullptr);
  EXPECT_EQ(view_->KindOf(pane), PaneKind::kEmpty);
  EXPECT_TRUE(view_->SnapshotChannels().empty()) << "nothing is orphaned";
}

}  // namespace
}  // namespace center
