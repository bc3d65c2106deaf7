/*
 * Tests LanguageTable and the language helpers against files written into the fixture's program
 * folder. Missing keys and missing files fall back to English. Values are cut to their slot
 * without splitting a two-byte GBK character. The stored cfg choice, or else the system language
 * id, picks the index. Locale names map to ids, and every shipped file names every key. Write
 * creates the parent folders and writes the bytes in binary mode, so GBK text reaches the disk as
 * given.
 */
#include "tools/playback/language_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "platform/win/gbk.h"
#include "platform/win/private_profile.h"
#include "testing/harness/program_folder_fixture.h"

namespace playback {
namespace {

using Languages = testing_support::ProgramFolderTest;

void Write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The file sets only two keys; every other text keeps its English default.
TEST_F(Languages, MissingKeysKeepTheEnglishDefaults) {
  Write(folder() / "language" / "Portuguese", "[TEXT]\nPLAY_TEXT=Reproduzir\nLOGIN_TEXT=Entrar\n");
  LanguageTable table;
  table.LoadLanguage(kPortugueseIndex, folder());
  EXPECT_EQ(table.Text(TextId::kPlay), "Reproduzir");
  EXPECT_EQ(table.Text(TextId::kLogin), "Entrar");
  EXPECT_EQ(table.Text(TextId::kPause), "Pause");
  EXPECT_EQ(table.Text(TextId::kSlowPlay), "Slow play");
  EXPECT_EQ(table.Text(TextId::kTraditional), "Traditional chinese");
}

// The 48-byte ASCII value comes back as 47 bytes, so that slot holds 47 bytes and a closing zero.
// The file is converted to GBK, while Text is compared with UTF-8 literals.
TEST_F(Languages, ValuesAreCutToTheirSlotOnACharacterBoundary) {
  const std::string long_ascii(48, 'x');
  // 16 two-byte GBK characters = 32 bytes: 15 fit in a 32-byte slot with its closing zero.
  std::string chinese;
  for (int i = 0; i < 16; ++i) chinese += "中";
  Write(folder() / "language" / "Simplified Chinese",
        platform::win::Utf8ToGbk("[TEXT]\nSIMPLIFIED_TEXT=" + long_ascii + "\nPLAY_TEXT=" + chinese +
                                 "\nPAUSE_TEXT=暂停\n"));
  LanguageTable table;
  table.LoadLanguage(kSimplifiedIndex, folder());
  EXPECT_EQ(table.Text(TextId::kSimplified), std::string(47, 'x'));
  EXPECT_EQ(table.Text(TextId::kPause), "暂停");
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "中";
  EXPECT_EQ(table.Text(TextId::kPlay), fifteen);
}

TEST_F(Languages, AMissingFileGivesEnglish) {
  LanguageTable table;
  table.LoadLanguage(kTraditionalIndex, folder());
  EXPECT_EQ(table.Text(TextId::kFullScreen), "Full screen");
  // Index 7 is outside the shipped languages and still maps to the English file.
  EXPECT_EQ(GetLanguageFilePath(7, folder()), folder() / "language" / "English");
  EXPECT_EQ(GetLanguageFilePath(3, folder()), folder() / "language" / "Traditional Chinese");
}

// One run of LanguageChoice: the cfg value to write, the system language id, and the index
// ChooseLanguage must return.
struct ChoiceCase {
  const char* stored;  // null: no "cfg"
  int system_id;
  int expected;
};

// Names the case in test listings by its values rather than by its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << "stored " << (c.stored != nullptr ? c.stored : "none") << ", system " << c.system_id;
}

class LanguageChoice : public testing_support::ProgramFolderTest,
                       public testing::WithParamInterface<ChoiceCase> {};

// With no stored value the cfg file is not written at all, so only the system id can decide.
TEST_P(LanguageChoice, StoredIndexOrTheSystemLanguage) {
  if (GetParam().stored != nullptr) {
    Write(folder() / "cfg", std::string("[system]\nlanguage=") + GetParam().stored + "\n");
  }
  EXPECT_EQ(ChooseLanguage(folder(), GetParam().system_id), GetParam().expected);
}

// The cases cover a stored value together with a system id, and the system id alone with no cfg.
// Without cfg, 1028 and 3076 give Traditional, 1046 gives Portuguese and 1033 gives English.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageChoice,
                         testing::Values(ChoiceCase{"7", 2070, kPortugueseIndex},
                                         ChoiceCase{"2", 1033, kSimplifiedIndex},
                                         ChoiceCase{nullptr, 1028, kTraditionalIndex},
                                         ChoiceCase{nullptr, 3076, kTraditionalIndex},
                                         ChoiceCase{nullptr, 1046, kPortugueseIndex},
                                         ChoiceCase{"-1", 4100, kSimplifiedIndex},
                                         ChoiceCase{nullptr, 1033, kEnglishIndex}));

// The encoding after the dot does not matter, and the C locale maps to 1033, the id of the English
// case above.
TEST(LanguageIds, LocaleNamesMapToTheirLanguageIds) {
  EXPECT_EQ(LanguageIdOfLocale("pt_PT.UTF-8"), 2070);
  EXPECT_EQ(LanguageIdOfLocale("pt_BR"), 1046);
  EXPECT_EQ(LanguageIdOfLocale("zh_TW.UTF-8"), 1028);
  EXPECT_EQ(LanguageIdOfLocale("zh_CN.GBK"), 2052);
  EXPECT_EQ(LanguageIdOfLocale("C.UTF-8"), 1033);
}

TEST(ShippedLanguages, EveryFileNamesEveryKey) {
  for (int index = 0; index < 4; ++index) {
    // REWINDRA_LANGUAGES names the language folder, so its parent serves as the program folder
    // that GetLanguageFilePath appends "language" to.
    const auto file = GetLanguageFilePath(index, std::filesystem::path(REWINDRA_LANGUAGES).parent_path());
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    LanguageTable table;
    table.LoadLanguageText(file);
    for (int i = 0; i < static_cast<int>(TextId::kCount); ++i) {
      // Each key is read raw with an empty default, and only its first byte is checked, so 8 bytes
      // are enough to tell a present key from a missing one.
      char value[8] = {};
      platform::win::GetPrivateProfileString("TEXT", SlotOf(static_cast<TextId>(i)).key, "",
                                             value, sizeof value, file);
      EXPECT_NE(value[0], '\0') << file << " " << SlotOf(static_cast<TextId>(i)).key;
    }
    // One translated value per non-English file checks that the table loaded that file and not the
    // defaults.
    if (index == kSimplifiedIndex) {
      EXPECT_EQ(table.Text(TextId::kPlay), "播放");
    }
    if (index == kTraditionalIndex) {
      EXPECT_EQ(table.Text(TextId::kPause), "暫停");
    }
    if (index == kPortugueseIndex) {
      EXPECT_EQ(table.Text(TextId::kForwardPlay), "Avançar");
    }
  }
}

}  // namespace
}  // namespace playback
