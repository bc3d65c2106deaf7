/*
 * Fills the three folders from the platform's settings, data and install folders.
 */
#include "tools/common/program_folders.h"

#include "platform/win/module_path.h"

namespace tools {

ProgramFolders ProgramFolders::OfThisProgram(const std::filesystem::path& installed_marker) {
  return {platform::win::SettingsFolder(), platform::win::DataFolder(),
          platform::win::InstalledFolder(installed_marker)};
}

}  // namespace tools
