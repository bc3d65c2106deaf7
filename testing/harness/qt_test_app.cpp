#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Tests that draw text or show windows need one Qt application on the main thread for the
// whole run (the test harness sets QT_QPA_PLATFORM=offscreen).
class QtApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "suite-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
