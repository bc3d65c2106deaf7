/*
 * Helpers shared by tests that run Center as a whole. They build device records and a simulated
 * device that stalls at login, run the application with a driver inside its modal main window, and
 * then read results back from the device tree and from recorded files. RunCenter registers the
 * driver with DriveModal before InitInstance, so it runs once the main window opens. The driver
 * ends that window, which lets ExitInstance follow. Reaches and Image are called from inside a
 * driver; the recording checks read .dvf files.
 */
#include "center/tests/center_run_check.h"

#include <gtest/gtest.h>

#include "center/center_app.h"
#include "center/center_windows.h"
#include "center/container_live_view.h"
#include "center/mainwin/center_resources.h"
#include "center/tests/live_view_check.h"
#include "engine/record/tests/dvf_test_support.h"
#include "platform/ui/test_hooks.h"

namespace center::run_check {

namespace test = platform::ui::test;
namespace proto = engine::protocol;

proto::DeviceRecord Record(const char* name, int port, int type) {
  proto::DeviceRecord r;
  r.device_type = type;
  proto::SetText(r.name, name);
  proto::SetText(r.address, "127.0.0.1");
  r.port = port;
  proto::SetText(r.user, "admin");
  proto::SetText(r.password, "secret");
  return r;
}

std::unique_ptr<sim::SimDevice> DeviceNeverAnsweringItsLogin() {
  sim::SimDeviceOptions options;
  options.password = "secret";
  options.channels = 1;
  auto device = std::make_unique<sim::SimDevice>(options);
  EXPECT_TRUE(device->listening());
  // The fault is set only after listening is confirmed, so login requests are read but never
  // answered.
  device->SetFault(proto::kCmdLogin, sim::ReplyFault::kNeverAnswer);
  return device;
}

void RunCenter(AppSettings& settings, const platform::win::TickClock& ticks,
               std::chrono::milliseconds login_wait,
               const std::function<void(CCenterDlg&, CBriefModelDlg&)>& driver,
               std::chrono::milliseconds connect_wait) {
  bool driven = false;
  test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog& dialog) {
    auto& main = dynamic_cast<CCenterDlg&>(dialog);
    auto* live = dynamic_cast<ContainerLiveView*>(main.live_view());
    ASSERT_NE(live, nullptr);
    driver(main, live->container());
    driven = true;
    // Ending the dialog lets the modal run inside InitInstance return.
    main.EndDialog(IDOK);
  });
  LiveViewContext base;
  base.device_timeouts.connect = connect_wait;
  base.device_timeouts.io = login_wait;
  base.ticks = &ticks;
  // A short retry period keeps reconnects well inside the tests' polling timeouts.
  base.reconnect_period = std::chrono::milliseconds(20);
  CCenterApp app(settings, MakeCenterWindows(base));
  app.InitInstance();
  app.ExitInstance({});
  EXPECT_TRUE(driven);
}

unsigned Image(CCenterDlg& main, HTREEITEM item) {
  // The state image index sits in bits 12 to 15 of the item state, so a state of 0x3000 gives
  // image 3.
  return main.tree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
}

bool Reaches(CCenterDlg& main, const std::function<HTREEITEM()>& item, std::uint8_t state,
             int timeout_ms) {
  return test::ProcessEventsUntil(
      [&] {
        const DeviceTreeItemData* d = main.ItemData(item());
        return d != nullptr && d->state == state;
      },
      timeout_ms);
}

bool Reaches(CCenterDlg& main, HTREEITEM item, std::uint8_t state, int timeout_ms) {
  // Wraps the fixed handle so both overloads share one polling loop.
  return Reaches(main, [item] { return item; }, state, timeout_ms);
}

bool RecordingUnderWay(const std::filesystem::path& folder) {
  const auto files = pane_check::FilesIn(folder, ".dvf");
  // Size above the header means frames were written. A duration over 2500 ms shows the header was
  // refreshed while recording.
  return files.size() == 1 &&
         std::filesystem::file_size(files[0]) > engine::record::kDvfHeaderSize &&
         dvf_test::ReadAll(files[0].string()).header.description.duration_ms > 2500;
}

void ExpectOneRecordingClosedWhole(const std::filesystem::path& folder) {
  const auto files = pane_check::FilesIn(folder, ".dvf");
  ASSERT_EQ(files.size(), 1u);
  const dvf_test::ReadBack back = dvf_test::ReadAll(files[0].string());
  EXPECT_TRUE(back.clean_end);
  ASSERT_FALSE(back.frames.empty());
  // A whole close writes the last frame's time into the header; for example, a last frame at 4000
  // ms needs a duration of 4000.
  EXPECT_EQ(static_cast<std::uint32_t>(back.header.description.duration_ms),
            back.frames.back().timestamp_ms);
}

}  // namespace center::run_check
