#include "testing/tools/arg_recorder/arg_record.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace testing_support {

// Removing the old file keeps WaitForArgRecord from returning an earlier run's record.
void AimArgRecorder(const std::filesystem::path& out, const std::string& variables) {
  std::filesystem::remove(out);
  ::setenv("ARG_RECORDER_OUT", out.c_str(), 1);
  ::setenv("ARG_RECORDER_ENV", variables.c_str(), 1);
}

std::optional<ArgRecord> WaitForArgRecord(const std::filesystem::path& out,
                                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(out)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(out, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ArgRecord record;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    const std::string entry = all.substr(at, end - at);
    // A final entry without a trailing NUL is still read.
    at = end == std::string::npos ? all.size() : end + 1;
    if (entry.starts_with("arg=")) {
      record.arguments.push_back(entry.substr(4));
    } else if (entry.starts_with("cwd=")) {
      record.working_folder = entry.substr(4);
    } else if (entry.starts_with("fd=")) {
      record.inherited_descriptors.push_back(std::atoi(entry.c_str() + 3));
    } else if (entry.starts_with("env:")) {
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos) {
        // The "env:NAME!" form marks an unset variable; the substring drops both the prefix and
        // the "!", so "env:HOME!" gives "HOME".
        record.environment[entry.substr(4, entry.size() - 5)] = std::nullopt;
      } else {
        record.environment[entry.substr(4, eq - 4)] = entry.substr(eq + 1);
      }
    }
  }
  return record;
}

std::filesystem::path ArgRecorderProgram() { return ARG_RECORDER_PROGRAM; }

}  // namespace testing_support
