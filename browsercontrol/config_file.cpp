/*
 * Reads and writes the control's INI settings through the private-profile functions, keeping UTF-8
 * inside and GBK in the file. Every write goes through WriteStringAnsi, which refuses when the
 * path is empty and creates the settings folder first; reads convert back and cut to the caller's
 * size. Static helpers parse reservespace values into drive letters and megabytes, and the free
 * functions turn server names into INI keys and folder names.
 */
#include "browsercontrol/config_file.h"

#include <cstdio>
#include <fstream>

#include "browsercontrol/vantor_folders.h"
#include "common/path_helpers.h"
#include "engine/record/dvf_writer.h"
#include "platform/com/com_types.h"
#include "platform/win/gbk.h"
#include "platform/win/private_profile.h"

namespace vantor {
namespace {

constexpr std::uint32_t kReadSize = 260;

}  // namespace

CConfigFile::CConfigFile() : CConfigFile(SettingsFolder()) {}

CConfigFile::CConfigFile(const std::filesystem::path& folder)
    : path_(folder.empty() ? folder : folder / "dvrcfg.ini") {}

bool CConfigFile::WriteString(const char* section, const char* key, const std::u16string& text) {
  return WriteStringAnsi(section, key, platform::com::Utf16ToUtf8(text));
}

bool CConfigFile::WriteStringAnsi(const char* section, const char* key, const std::string& text) {
  if (path_.empty()) return false;
  // The control's own folder, private as everything the suite keeps for the user.
  common::CreateDirectoryChain(path_.parent_path().string());
  return platform::win::WritePrivateProfileString(section, key, platform::win::Utf8ToGbk(text).c_str(), path_);
}

bool CConfigFile::ReadString(const char* section, const char* key, std::string* text,
                             std::size_t size) const {
  char buffer[kReadSize * 2];
  const auto n = platform::win::GetPrivateProfileString(section, key, "", buffer, sizeof buffer, path_);
  std::string value = platform::win::GbkToUtf8(std::string_view(buffer, n));
  // Cut to the caller's size in whole characters.
  if (size > 0 && value.size() > size - 1) {
    // With size 4 and "abé" (bytes a, b, 0xC3, 0xA9), cut starts at 3, a continuation byte, so it
    // falls back to 2 and the value becomes "ab".
    std::size_t cut = size - 1;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.resize(cut);
  }
  *text = value;
  // The caller's text is set even when the key is missing; the result only tells whether it is
  // non-empty.
  return !value.empty();
}

bool CConfigFile::ReadStringRaw(const char* section, const char* key, std::u16string* text,
                                std::size_t size) const {
  std::string utf8;
  // Reads up to 779 UTF-8 bytes, then cuts the UTF-16 text to size - 1 units; the result reports
  // the read, not the cut.
  const bool found = ReadString(section, key, &utf8, kReadSize * 3);
  std::u16string wide = platform::com::Utf8ToUtf16(utf8);
  if (size > 0 && wide.size() > size - 1) wide.resize(size - 1);
  *text = wide;
  return found;
}

int CConfigFile::ReadInt(const char* section, const char* key, int default_value) const {
  return platform::win::GetPrivateProfileInt(section, key, default_value, path_);
}

std::vector<std::string> CConfigFile::ReadSection(const char* section) const {
  std::vector<char> buffer(32 * 1024);
  const auto n = platform::win::GetPrivateProfileSection(section, buffer.data(),
                                                         static_cast<std::uint32_t>(buffer.size()), path_);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The section comes as zero-terminated lines ending in an empty one, so the loop stops at the
  // first empty string or at the returned count.
  while (at < n && buffer[at] != '\0') {
    std::string line(buffer.data() + at);
    at += line.size() + 1;
    lines.push_back(platform::win::GbkToUtf8(line));
  }
  return lines;
}

bool CConfigFile::Exists() const {
  std::ifstream in(path_);
  return static_cast<bool>(in);
}

void CConfigFile::WriteDefaults() {
  const char drive = DefaultDrive();
  const std::string root = std::string(1, drive) + ":\\";
  WriteStringAnsi("setting", "atuoplay", "1");
  WriteStringAnsi("setting", "freespace", "0");
  WriteStringAnsi("record", "reocrdsavedir", root + "DVF Media");
  WriteStringAnsi("record", "reservespace", root + "500M;");
  WriteStringAnsi("record", "recordtime", "60");
  WriteStringAnsi("record", "recorddrive", root + ";");
  WriteStringAnsi("record", "defaultspace", "500");
}

bool CConfigFile::AddToRecordServerList(const std::string& server, int camera) {
  // For camera 7 the entry is "Cam 07;"; a value already holding it is left as it is and reported
  // as success, otherwise the entry is appended.
  const std::string key = SanitiseServerName(server);
  char entry[16];
  std::snprintf(entry, sizeof entry, "Cam %02d;", camera);
  std::string value;
  ReadString("recordserver", key.c_str(), &value, 4096);
  if (value.find(entry) != std::string::npos) return true;
  return WriteStringAnsi("recordserver", key.c_str(), value + entry);
}

bool CConfigFile::WriteHistoryEntry(int index, const std::string& address, const std::string& port) {
  // Only slots 0 to 19; the && chain stops at the first failed write.
  if (index < 0 || index >= 20) return false;
  const std::string n = std::to_string(index);
  // The history never holds credentials in a form that can be turned back into them.
  return WriteStringAnsi("server", ("server" + n).c_str(), address + ":" + port) &&
         WriteStringAnsi("server", ("user" + n).c_str(), "") &&
         WriteStringAnsi("server", ("password" + n).c_str(), "");
}

std::optional<std::uint32_t> CConfigFile::ParseSizeMb(const std::string& text) {
  std::size_t at = 0;
  std::uint64_t whole = 0;
  std::size_t digits = 0;
  // At most nine whole digits are read, so whole times 1024 cannot overflow 64 bits; a tenth digit
  // is left unread and fails the end check.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
    whole = whole * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  int hundredths = -1;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::string part;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && part.size() < 2) part.push_back(text[at++]);
    if (part.empty()) return std::nullopt;
    // One fraction digit counts as tenths: ".5" becomes 50 hundredths.
    if (part.size() == 1) part.push_back('0');
    hundredths = std::stoi(part);
  }
  char unit = 'G';
  if (at < text.size() && (text[at] == 'G' || text[at] == 'M')) unit = text[at++];
  if (at != text.size()) return std::nullopt;
  std::uint64_t mb = unit == 'G' ? whole * 1024 : whole;
  // The fraction only counts for gigabytes: "1.5G" gives 1024 + 50 * 1024 / 100 = 1536, while
  // "1.5M" gives 1.
  if (unit == 'G' && hundredths >= 0) mb += static_cast<std::uint64_t>(hundredths) * 1024 / 100;
  if (mb > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(mb);
}

std::vector<std::pair<char, std::uint32_t>> CConfigFile::ParseReserveSpace(const std::string& value) {
  std::vector<std::pair<char, std::uint32_t>> out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t end = value.find(';', at);
    if (end == std::string::npos) break;  // an entry ends with ';'
    const std::string entry = value.substr(at, end - at);
    at = end + 1;
    // An entry needs a drive character, ":\" and a size, as in "c:\300M"; malformed entries are
    // skipped without failing the rest.
    if (entry.size() < 4 || entry[1] != ':' || entry[2] != '\\') continue;
    if (auto mb = ParseSizeMb(entry.substr(3))) out.emplace_back(entry[0], *mb);
  }
  return out;
}

std::string SanitiseServerName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "_";
  std::string out = name;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so multibyte GBK or UTF-8 names keep their characters.
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '=' || c == '[' || c == ']') c = '_';
  }
  return out;
}

std::string ServerFolderName(const std::string& server) {
  return CDvfFileWriter::FolderNameOf(SanitiseServerName(server));
}

}  // namespace vantor
