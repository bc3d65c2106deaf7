#pragma once
// What the tests that run Center as a whole share: devices listed in DeviceFile.cfg, and Center's
// main window run with a driver inside it, then read back through the device tree.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "center/app_settings.h"
#include "center/brief_model_dlg.h"
#include "center/mainwin/center_dlg.h"
#include "engine/protocol/device_record.h"
#include "platform/win/tick_count.h"
#include "testing/sim/device/sim_device.h"

namespace center::run_check {

// A device on loopback at `port`, logged in as admin with password "secret".
engine::protocol::DeviceRecord Record(const char* name, int port, int type);

// A one-channel simulated device for such a record that reads a login and never answers it.
std::unique_ptr<sim::SimDevice> DeviceNeverAnsweringItsLogin();

// Runs Center with `driver` inside its main window, on the tick clock `ticks`; a login waits at
// most `login_wait` for a device's answer, a connect at most `connect_wait`. Fails the test when
// the driver never ran.
void RunCenter(AppSettings& settings, const platform::win::TickClock& ticks,
               std::chrono::milliseconds login_wait,
               const std::function<void(CCenterDlg&, CBriefModelDlg&)>& driver,
               std::chrono::milliseconds connect_wait = std::chrono::milliseconds(2000));

// The state image the device tree shows for `item`.
unsigned Image(CCenterDlg& main, HTREEITEM item);

// Processes window events until the device of the item `item` names reaches `state`; the item
// is looked up again each time, for one the tree may rebuild.
bool Reaches(CCenterDlg& main, const std::function<HTREEITEM()>& item, std::uint8_t state,
             int timeout_ms = 10000);
bool Reaches(CCenterDlg& main, HTREEITEM item, std::uint8_t state, int timeout_ms = 10000);

// Whether `folder` holds one recording, past the first refresh of its header made while it
// records.
bool RecordingUnderWay(const std::filesystem::path& folder);

// Checks that the one recording in `folder` was closed whole: its header holds the time of its
// last frame.
void ExpectOneRecordingClosedWhole(const std::filesystem::path& folder);

}  // namespace center::run_check
