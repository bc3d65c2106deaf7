/*
 * Each test gets a fresh temporary folder made with mkdtemp and named in the program-folder
 * variable; it is removed with its contents after the test.
 */
#include "testing/harness/program_folder_fixture.h"

#include <cstdlib>
#include <string>

#include "platform/win/module_path.h"

namespace testing_support {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // On failure path_ stays empty, which the assertion in SetUp catches and the destructor skips.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ProgramFolderTest::SetUp() {
  made_.emplace("suite-prog");
  folder_ = made_->path();
  ASSERT_FALSE(folder_.empty());
  setenv(platform::win::kProgramFolderVariable, folder_.c_str(), 1);
}

void ProgramFolderTest::TearDown() {
  unsetenv(platform::win::kProgramFolderVariable);
  made_.reset();
}

}  // namespace testing_support
