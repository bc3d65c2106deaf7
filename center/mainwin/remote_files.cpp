/*
 * Builds, from a device record, the start description for the recorder playback program and the
 * FTP address of a camera's memory card. Both paths go through SafeAddress, which passes the
 * record's address on only when common::IsSafeHostText accepts it, so an address failing that
 * check yields neither a program start nor a URL. StartPlayback fills the folders from the
 * installed location and any program-folder override, then hands the description to the shell.
 */
#include "center/mainwin/remote_files.h"

#include "common/host_text.h"
#include "common/password_handover.h"
#include "platform/win/gbk.h"
#include "platform/win/module_path.h"

namespace center {
namespace {

using engine::protocol::TextOf;

std::optional<std::string> SafeAddress(const engine::protocol::DeviceRecord& record) {
  const std::string_view address = TextOf(record.address);
  if (!common::IsSafeHostText(address)) return std::nullopt;
  return std::string(address);
}

}  // namespace

std::optional<platform::shell::ProgramStart> PlaybackProgramStart(
    const engine::protocol::DeviceRecord& record, const std::filesystem::path& program_folder,
    const std::filesystem::path& folder_override) {
  // A record that is not a network address, such as one reached by a cloud ID, is turned away
  // before its text is even checked.
  if (!engine::protocol::IsNetworkAddress(record)) return std::nullopt;
  const auto address = SafeAddress(record);
  if (!address) return std::nullopt;
  platform::shell::ProgramStart start;
  start.program = program_folder / "playback" / "Rewindra";
  start.working_folder = program_folder;
  start.arguments = {"-c", "1", *address, std::to_string(record.port),
                     platform::win::GbkToUtf8(TextOf(record.user))};
  // The password is converted from GBK like the user name, but it reaches the program only through
  // this environment variable, never among the arguments.
  start.environment = {
      {common::kPasswordVariable, platform::win::GbkToUtf8(TextOf(record.password))}};
  // An empty override adds no folder variable, so the playback program falls back to its own
  // default location.
  if (!folder_override.empty()) {
    start.environment.emplace_back(platform::win::kProgramFolderVariable,
                                   (folder_override / "playback").string());
  }
  return start;
}

bool StartPlayback(const engine::protocol::DeviceRecord& record) {
  const auto start =
      PlaybackProgramStart(record, platform::win::InstalledFolder("playback/Rewindra"),
                           platform::win::ProgramFolderOverride());
  return start && platform::shell::StartProgram(*start);
}

std::optional<std::string> SdCardUrl(const engine::protocol::DeviceRecord& record) {
  const auto address = SafeAddress(record);
  if (!address) return std::nullopt;
  return "ftp://" + *address + "/sdcard";
}

}  // namespace center
