#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// What the stand-in program arg_recorder was started with.
struct ArgRecord {
  std::vector<std::string> arguments;            // without the program's own name
  std::string working_folder;
  std::map<std::string, std::optional<std::string>> environment;  // nullopt: not set
  std::vector<int> inherited_descriptors;        // beyond 0-2
};

// Prepares the environment variables through which the next started stand-in learns where to
// write and which variables to report (a list separated by ',').
void AimArgRecorder(const std::filesystem::path& out, const std::string& variables);

// Waits until the stand-in has written `out` (at most `limit`), then reads it.
std::optional<ArgRecord> WaitForArgRecord(const std::filesystem::path& out,
                                          std::chrono::milliseconds limit);

// The stand-in's executable.
std::filesystem::path ArgRecorderProgram();

}  // namespace testing_support
