#pragma once
// What the live-view tests share: simulated devices that stream numbered pictures, and reading
// back which picture a pane shows from the window's own pixels.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "center/brief_model_dlg.h"
#include "testing/sim/device/sim_device.h"

namespace center::pane_check {

// Pictures of the clips the simulated devices stream: 352 x 288, 25 of them, over and over.
inline constexpr int kClipWidth = 352;
inline constexpr int kClipHeight = 288;
inline constexpr int kClipLength = 25;

// The script of a device streaming the clip numbered from `first_number`, over and over.
sim::StreamScript LoopedClip(int first_number);

// A device on loopback with `channels` online channels, each streaming the clip numbered from
// `first_number` at 25 pictures a second; its stream port (command port + 1) is free. With a
// port given, the device comes up on that port (a restart of one that went away).
std::unique_ptr<sim::SimDevice> StartStreamingDevice(int channels, int first_number,
                                                     const std::string& password,
                                                     std::uint16_t port = 0);

// The frame number the pane shows now; empty while it shows no numbered picture.
std::optional<int> ShownFrameNumber(CBriefModelDlg& view, int pane);

// Processes window events until the pane shows a picture of the clip that starts at `first`.
bool PaneShowsClip(CBriefModelDlg& view, int pane, int first, int timeout_ms = 15000);

// A right click in the pane's cell, answered with `command` from the pane menu.
void PaneMenu(CBriefModelDlg& view, int pane, UINT command);

// A double click in the pane's cell.
void DoubleClickPane(CBriefModelDlg& view, int pane);

// The regular files under `folder` (and its subfolders) whose extension is `ext` (".dvf").
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder,
                                           const std::string& ext);

}  // namespace center::pane_check
