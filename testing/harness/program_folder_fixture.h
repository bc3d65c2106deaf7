#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// A fresh folder in the temporary folder, its name made from `prefix`, removed with all it holds
// when the object goes. Its path is empty when none could be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh temporary folder that the programs take as their own folder for the duration of a test
// (through the program-folder environment override); removed afterwards.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::optional<TempFolder> made_;
  std::filesystem::path folder_;
};

}  // namespace testing_support
