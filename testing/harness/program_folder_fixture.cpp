#include "testing/harness/program_folder_fixture.h"

#include <cstdlib>
#include <string>

#include "platform/win/module_path.h"

namespace testing_support {

void ProgramFolderTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-prog-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  setenv(platform::win::kProgramFolderVariable, folder_.c_str(), 1);
}

void ProgramFolderTest::TearDown() {
  unsetenv(platform::win::kProgramFolderVariable);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace testing_support
