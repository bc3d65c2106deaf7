/*
 * Holds the playback program's translated texts. LanguageTable starts from the English defaults in
 * kSlots, and LoadLanguage resets it and then reads the file that GetLanguageFilePath names for a
 * language index. ChooseLanguage takes that index from the stored setting, or else from a Windows
 * language id. SystemLanguageId gets that id from the locale environment variables through
 * LanguageIdOfLocale. SaveLanguage writes the index back to the same setting.
 */
#include "tools/playback/language_text.h"

#include <cstdlib>
#include <string_view>

#include "platform/win/gbk.h"
#include "platform/win/private_profile.h"

namespace playback {
namespace {

// Entries follow TextId's order one for one, because Text() and SlotOf index this array by the
// enum's value.
constexpr TextSlot kSlots[] = {
    {"LOGIN_TEXT", 32, "Login"},
    {"MIN_TEXT", 32, "Minimize"},
    {"ABOUT_TEXT", 32, "About"},
    {"EXIT_TEXT", 32, "Exit"},
    {"PREV_TEXT", 32, "Prev"},
    {"NEXT_TEXT", 32, "Next"},
    {"SHOW_MODE_TEXT", 32, "Show mode"},
    {"FULL_SCREEN_TEXT", 32, "Full screen"},
    {"PHOTO_TEXT", 32, "Photo"},
    {"PRINT_TEXT", 32, "Print"},
    {"PLAY_TEXT", 32, "Play"},
    {"PAUSE_TEXT", 32, "Pause"},
    {"FRAME_PLAY_TEXT", 32, "Frame play"},
    {"FORWARD_PLAY_TEXT", 32, "Forward play"},
    {"SLOW_PLAY_TEXT", 32, "Slow play"},
    {"JUMP_TEXT", 32, "Jump"},
    {"CHOOSE_TYPE_TEXT", 32, "Choose type:"},
    {"IP_ADDRESS_TEXT", 32, "IP address:"},
    {"PORT_TEXT", 32, "Port:"},
    {"USER_NAME_TEXT", 32, "User name:"},
    {"PASSWORD_TEXT", 32, "Password:"},
    {"LANGUAGE_TEXT", 32, "Language:"},
    {"CANCEL_TEXT", 32, "Cancel"},
    {"RECORD_SERVER_TEXT", 32, "Record server"},
    {"CONTROL_CENTER_TEXT", 32, "Control center"},
    {"ENGLISH_TEXT", 32, "English"},
    {"PORTUGUESE_TEXT", 32, "Portuguese"},
    {"SIMPLIFIED_TEXT", 48, "Simplified chinese"},
    {"TRADITIONAL_TEXT", 48, "Traditional chinese"},
};
// Adding a TextId without a slot, or a slot without a TextId, fails to compile.
static_assert(std::size(kSlots) == static_cast<std::size_t>(TextId::kCount));

// Indexed by the language index, 0 to 3, so this order must match kEnglishIndex through
// kTraditionalIndex.
constexpr const char* kLanguageNames[] = {"English", "Portuguese", "Simplified Chinese",
                                          "Traditional Chinese"};

// Length of the longest prefix of valid UTF-8 within limit bytes; npos when the text is not UTF-8.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
  // The whole text is checked even after limit is passed, so one bad byte anywhere selects GBK.
  // With "aé" and limit 2, 'a' ends at 1 and fits, but 'é' ends at 3, so the result is 1.
  std::size_t i = 0, fitting = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4, and any other byte is invalid.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::string_view::npos;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::string_view::npos;
    }
    i += n;
    // Only whole characters that end within limit count, so a cut never splits a character.
    if (i <= limit) fitting = i;
  }
  return fitting;
}

}  // namespace

const TextSlot& SlotOf(TextId id) { return kSlots[static_cast<int>(id)]; }

LanguageTable::LanguageTable() {
  // Every slot starts with its English text, so a table that is never loaded still has all its
  // texts.
  for (int i = 0; i < static_cast<int>(TextId::kCount); ++i) texts_[i] = kSlots[i].english;
}

void LanguageTable::LoadLanguageText(const std::filesystem::path& file) {
  for (int i = 0; i < static_cast<int>(TextId::kCount); ++i) {
    const TextSlot& slot = kSlots[i];
    // Read whole (a longer value than any slot), then cut in the file's encoding.
    char value[256] = {};
    platform::win::GetPrivateProfileString("TEXT", slot.key, slot.english, value, sizeof value,
                                           file);
    const std::string_view raw(value);
    // The slot's size includes a closing zero, so a slot of 32 keeps at most 31 bytes.
    const std::size_t limit = static_cast<std::size_t>(slot.size - 1);
    const std::size_t utf8 = Utf8PrefixLength(raw, limit);
    if (utf8 != std::string_view::npos) {
      texts_[i] = std::string(raw.substr(0, utf8));
    } else {
      // Not UTF-8: the value is cut at a GBK character boundary within the limit, and only that
      // prefix is converted.
      texts_[i] = platform::win::GbkToUtf8(raw.substr(0, platform::win::GbkPrefixLength(raw, limit)));
    }
  }
}

void LanguageTable::LoadLanguage(int index, const std::filesystem::path& programFolder) {
  *this = LanguageTable();
  LoadLanguageText(GetLanguageFilePath(index, programFolder));
}

std::filesystem::path GetLanguageFilePath(int index, const std::filesystem::path& programFolder) {
  // Index 0, negative and too large indexes all give English, so any int may be passed.
  const int known = index >= 1 && index <= 3 ? index : kEnglishIndex;
  return programFolder / "language" / kLanguageNames[known];
}

std::filesystem::path SettingsFile(const std::filesystem::path& programFolder) {
  return programFolder / "cfg";
}

int LanguageIdOfLocale(const std::string& locale) {
  // The name stops before any encoding or modifier part, so "pt_BR.UTF-8" becomes "pt_BR". With
  // neither character present, the whole string is kept.
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name == "zh_TW") return 1028;
  if (name == "zh_HK" || name == "zh_MO") return 3076;
  if (name == "zh_CN") return 2052;
  if (name == "zh_SG") return 4100;
  if (name == "pt_BR") return 1046;
  if (name == "pt_PT" || name == "pt") return 2070;
  return 1033;
}

int SystemLanguageId() {
  // LC_ALL has priority, then LC_MESSAGES, then LANG. A variable that is set but empty is skipped.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LanguageIdOfLocale(value);
  }
  return 1033;
}

int ChooseLanguage(const std::filesystem::path& programFolder, int systemLanguageId) {
  // 255 is returned when the key is missing, and like any value outside 0 to 3 it falls back to
  // the system language.
  const int stored =
      platform::win::GetPrivateProfileInt("system", "language", 255, SettingsFile(programFolder));
  if (stored >= 0 && stored <= 3) return stored;
  // Each id that LanguageIdOfLocale returns maps to one index. 1033 and any unknown id give
  // English.
  switch (systemLanguageId) {
    case 1028:
    case 3076:
      return kTraditionalIndex;
    case 1046:
    case 2070:
      return kPortugueseIndex;
    case 2052:
    case 4100:
      return kSimplifiedIndex;
    default:
      return kEnglishIndex;
  }
}

// Returns whether the write succeeded. OnOK in the login dialog ignores the result.
bool SaveLanguage(const std::filesystem::path& programFolder, int index) {
  return platform::win::WritePrivateProfileString("system", "language",
                                                  std::to_string(index).c_str(),
                                                  SettingsFile(programFolder));
}

}  // namespace playback
