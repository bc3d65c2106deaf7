// How the base services compare with the plain operations they stand on: an INI lookup with an
// in-memory map, a profile read from the file with the parsed lookup, GBK conversion with a copy.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/ratio_report.h"
#include "platform/win/gbk.h"
#include "platform/win/ini_document.h"
#include "platform/win/private_profile.h"

namespace {

using platform::win::IniDocument;

// A settings file shaped like the programs' own: a few sections of a few keys each.
struct Settings {
  std::string text;
  std::vector<std::pair<std::string, std::string>> names;  // section, key as callers spell them
};

const Settings& TheSettings() {
  static const Settings settings = [] {
    Settings s;
    const char* sections[] = {"path", "stream", "Model", "useset", "trans"};
    for (const char* section : sections) {
      s.text += std::string("[") + section + "]\n";
      for (int k = 0; k < 6; ++k) {
        const std::string key = "Key" + std::to_string(k);
        s.text += key + " = value" + std::to_string(k) + "\n";
        s.names.emplace_back(section, key);
      }
    }
    return s;
  }();
  return settings;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void BM_IniFind(benchmark::State& state) {
  const Settings& s = TheSettings();
  const IniDocument doc = IniDocument::Parse(s.text);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [section, key] = s.names[i++ % s.names.size()];
    benchmark::DoNotOptimize(doc.Find(section, key));
  }
}
BENCHMARK(BM_IniFind);

// The reference: the same names in a map, folded to lower case on every lookup as the INI
// lookup folds them.
void BM_MapFind(benchmark::State& state) {
  const Settings& s = TheSettings();
  std::map<std::pair<std::string, std::string>, std::string> map;
  for (const auto& [section, key] : s.names) map[{Lower(section), Lower(key)}] = "value";
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [section, key] = s.names[i++ % s.names.size()];
    benchmark::DoNotOptimize(map.find({Lower(section), Lower(key)}));
  }
}
BENCHMARK(BM_MapFind);

void BM_GetPrivateProfileString(benchmark::State& state) {
  const Settings& s = TheSettings();
  const auto file = std::filesystem::temp_directory_path() /
                    ("bench-profile-" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file) << s.text;
  char buffer[260];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [section, key] = s.names[i++ % s.names.size()];
    benchmark::DoNotOptimize(platform::win::GetPrivateProfileString(
        section.c_str(), key.c_str(), "", buffer, sizeof buffer, file));
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_GetPrivateProfileString);

std::string ChannelNames() {
  std::string utf8;
  for (int i = 0; i < 64; ++i) utf8 += "通道" + std::to_string(i) + " 摄像机;";
  return utf8;
}

void BM_Utf8ToGbk(benchmark::State& state) {
  const std::string utf8 = ChannelNames();
  for (auto _ : state) benchmark::DoNotOptimize(platform::win::Utf8ToGbk(utf8));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToGbk);

// The reference: copying the same bytes into a new string, the least any conversion does.
void BM_CopyText(benchmark::State& state) {
  const std::string utf8 = ChannelNames();
  for (auto _ : state) {
    std::string copy(utf8.size(), '\0');
    std::memcpy(copy.data(), utf8.data(), utf8.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_CopyText);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"INI lookup vs std::map", "BM_IniFind", "BM_MapFind"},
                               {"profile read from the file vs parsed lookup",
                                "BM_GetPrivateProfileString", "BM_IniFind"},
                               {"UTF-8 to GBK vs plain copy", "BM_Utf8ToGbk", "BM_CopyText"}});
}
