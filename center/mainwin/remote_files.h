#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/protocol/device_record.h"
#include "platform/shell/process.h"

namespace center {

// How the playback program is started for a recorder: "playback/Rewindra" in the program
// folder, run there, with "-c 1 <address> <port> <user>" and the password handed over in the
// environment. Under a program-folder override (`folder_override` not empty) the playback
// program gets its "playback" folder as its own; without one it keeps its files in the user's
// folders. Nothing for a cloud ID or an address that is not a plain host text.
std::optional<platform::shell::ProgramStart> PlaybackProgramStart(
    const engine::protocol::DeviceRecord& record, const std::filesystem::path& program_folder,
    const std::filesystem::path& folder_override);

// Starts the playback program for the recorder; false when it was not started.
bool StartPlayback(const engine::protocol::DeviceRecord& record);

// The camera's memory-card folder on its FTP service; nothing for an unsafe address.
std::optional<std::string> SdCardUrl(const engine::protocol::DeviceRecord& record);

}  // namespace center
