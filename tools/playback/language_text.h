#pragma once
// The translated texts of the playback program: 29 slots read from section "TEXT" of a language
// file in the folder "language" of the program folder, chosen by [system] language of the
// settings file "cfg". Texts are UTF-8 inside; a file is read as UTF-8 when it is valid UTF-8,
// else as GBK (the files the Chinese editions ship), and a slot keeps at most its size less one
// byte of the file's own encoding, cut on a character boundary.

#include <array>
#include <filesystem>
#include <string>

namespace playback {

enum class TextId {
  kLogin, kMin, kAbout, kExit, kPrev, kNext, kShowMode, kFullScreen, kPhoto, kPrint, kPlay,
  kPause, kFramePlay, kForwardPlay, kSlowPlay, kJump, kChooseType, kIpAddress, kPort, kUserName,
  kPassword, kLanguage, kCancel, kRecordServer, kControlCenter, kEnglish, kPortuguese,
  kSimplified, kTraditional, kCount
};

inline constexpr int kEnglishIndex = 0;
inline constexpr int kPortugueseIndex = 1;
inline constexpr int kSimplifiedIndex = 2;
inline constexpr int kTraditionalIndex = 3;

struct TextSlot {
  const char* key;
  int size;  // bytes, the closing zero included
  const char* english;
};
const TextSlot& SlotOf(TextId id);

class LanguageTable {
 public:
  LanguageTable();
  const std::string& Text(TextId id) const { return texts_[static_cast<int>(id)]; }
  // Reads the file's texts; missing keys (or a missing file) keep the English defaults.
  void LoadLanguageText(const std::filesystem::path& file);
  // Replaces the table with that language's texts from the program folder.
  void LoadLanguage(int index, const std::filesystem::path& programFolder);

 private:
  std::array<std::string, static_cast<int>(TextId::kCount)> texts_;
};

// "<folder>/language/<name>"; indexes other than 1, 2 and 3 give English.
std::filesystem::path GetLanguageFilePath(int index, const std::filesystem::path& programFolder);

// The settings file that keeps the chosen language.
std::filesystem::path SettingsFile(const std::filesystem::path& programFolder);

// The Windows language id of a locale name such as "pt_BR.UTF-8" (1033 when not one we know).
int LanguageIdOfLocale(const std::string& locale);
// The system's language id, from LC_ALL, LC_MESSAGES or LANG.
int SystemLanguageId();

// [system] language of "cfg" when it is 0 to 3, else the one the system language id suggests.
int ChooseLanguage(const std::filesystem::path& programFolder, int systemLanguageId);
bool SaveLanguage(const std::filesystem::path& programFolder, int index);

}  // namespace playback
