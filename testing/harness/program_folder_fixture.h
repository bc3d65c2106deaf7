#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace testing_support {

// A fresh temporary folder that the programs take as their own folder for the duration of a test
// (through the program-folder environment override); removed afterwards.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace testing_support
