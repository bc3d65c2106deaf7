#include "platform/win/private_profile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/atomic_file.h"
#include "platform/win/ini_document.h"

namespace platform::win {
namespace {

// Serialises every read and read-modify-write of profile files in this process, so two threads
// writing different keys of one file never lose each other's change.
std::mutex g_profile_mutex;

// Empty when the file exists but cannot be read: a writer must not replace what it never saw.
std::optional<IniDocument> Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) return std::nullopt;
    return IniDocument{};
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return IniDocument::Parse(text);
}

IniDocument LoadForReading(const std::filesystem::path& file) {
  return Load(file).value_or(IniDocument{});
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::uint32_t CopyText(std::string_view text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Names or entries as consecutive zero-terminated texts closed by one more zero.
template <typename Items>
std::uint32_t CopyList(const Items& items, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string list;
  for (const auto& item : items) {
    // An empty name would read as the end of the list and hide everything after it.
    if (std::string_view(item).empty()) continue;
    list.append(item);
    list.push_back('\0');
  }
  if (list.empty()) {
    // Two zeros here too, so a reader looking for the closing pair stops at once.
    buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    return 0;
  }
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<std::uint32_t>(list.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Unsigned arithmetic, so an over-long number wraps instead of overflowing.
int ParseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                      const char* default_value, char* buffer, std::uint32_t size,
                                      const std::filesystem::path& file) {
  std::lock_guard lock(g_profile_mutex);
  const IniDocument doc = LoadForReading(file);
  if (section == nullptr) return CopyList(doc.SectionNames(), buffer, size);
  if (key == nullptr) return CopyList(doc.KeyNames(section), buffer, size);
  if (const auto value = doc.Find(section, key)) return CopyText(Unquote(*value), buffer, size);
  return CopyText(TrimTrailingBlanks(default_value ? default_value : ""), buffer, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                         const std::filesystem::path& file) {
  if (section == nullptr || key == nullptr) return default_value;
  std::lock_guard lock(g_profile_mutex);
  const IniDocument doc = LoadForReading(file);
  const auto value = doc.Find(section, key);
  if (!value) return default_value;
  const std::string_view text = Unquote(*value);
  if (text.empty()) return default_value;
  return ParseLeadingInt(text);
}

std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const std::filesystem::path& file) {
  std::lock_guard lock(g_profile_mutex);
  if (section == nullptr) return CopyList(std::vector<std::string>{}, buffer, size);
  return CopyList(LoadForReading(file).SectionEntries(section), buffer, size);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::filesystem::path& file) {
  if (section == nullptr) return false;
  std::lock_guard lock(g_profile_mutex);
  std::optional<IniDocument> loaded = Load(file);
  if (!loaded) return false;
  IniDocument& doc = *loaded;
  const std::string before = doc.Serialize();
  if (key == nullptr) {
    doc.EraseSection(section);
  } else if (value == nullptr) {
    doc.EraseKey(section, key);
  } else if (!doc.Set(section, key, value)) {
    return false;
  }
  const std::string after = doc.Serialize();
  // Deleting what is not there leaves the file (or its absence) alone.
  if (after == before && (key == nullptr || value == nullptr)) return true;
  return ReplaceFileContents(file, after, 0600);
}

}  // namespace platform::win
