/*
 * Tests how the settings file is loaded and written, using a fixture's own program folder. It
 * covers defaults when the file is missing and how numbers, flags, folders, account names and
 * endpoints are read and bounded. It also covers the notes LoadConfig returns and the password
 * hashes with auto-login. Table tests use member pointers, so one body can check many fields, and
 * every file is written first and then read back.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "center/app_settings.h"
#include "center/password_hash.h"
#include "platform/win/private_profile.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

class CenterFileTest : public testing_support::ProgramFolderTest {
 protected:
  // The trailing slash matters: LoadConfig gets the folder in this form, and the expected paths
  // join names straight onto it.
  std::string Folder() const { return folder().string() + "/"; }
  std::string CfgPath() const { return Folder() + kSettingsFileName; }
  void WriteCfg(const std::string& text) const { std::ofstream(CfgPath()) << text; }
  std::string ReadKey(const char* section, const char* key) const {
    char buffer[512];
    // The default marks a missing key, so it can be told apart from a key written empty.
    platform::win::GetPrivateProfileString(section, key, "<absent>", buffer, sizeof buffer,
                                           CfgPath());
    return buffer;
  }
  // Returns LoadConfig's notes about values it replaced or rewrote; the tests below count them.
  std::vector<std::string> Load() { return LoadConfig(settings_, Folder()); }

  AppSettings settings_;
};

TEST_F(CenterFileTest, MissingFileGivesEveryDefaultAndCreatesNoFile) {
  EXPECT_TRUE(Load().empty());
  EXPECT_EQ(settings_.settings_path, CfgPath());
  EXPECT_EQ(settings_.photo_folder, Folder() + "photo");
  EXPECT_EQ(settings_.record_folder, Folder() + "record");
  // Loading makes both media folders even when there is no file to read.
  struct stat st {};
  EXPECT_EQ(stat(settings_.photo_folder.c_str(), &st), 0);
  EXPECT_EQ(stat(settings_.record_folder.c_str(), &st), 0);
  EXPECT_EQ(settings_.stream_type, 0);
  EXPECT_FALSE(settings_.ipc_stream_cif);
  EXPECT_EQ(settings_.roll_interval, 5);
  EXPECT_EQ(settings_.manage_mode, 0);
  EXPECT_TRUE(settings_.auto_play);
  EXPECT_TRUE(settings_.associate_dvr);
  EXPECT_FALSE(settings_.picture_16_9);
  EXPECT_EQ(settings_.split, 2);
  EXPECT_EQ(settings_.listened_pane.load(), -1);
  EXPECT_EQ(settings_.tv_show_model, 4);
  EXPECT_TRUE(settings_.auto_login);
  EXPECT_EQ(settings_.user, "admin");
  EXPECT_EQ(settings_.auto_login_user, "admin");
  EXPECT_EQ(settings_.support_private, 1);
  EXPECT_EQ(settings_.support_onvif, 0);
  // The built-in default password, held as a hash only.
  EXPECT_TRUE(IsPasswordHash(settings_.password));
  EXPECT_TRUE(CheckPassword(settings_, "vorex"));
  EXPECT_FALSE(CheckPassword(settings_, "Vorex"));
  EXPECT_TRUE(IsAutoLoginValid(settings_));  // a fresh installation logs in by itself
  // No built-in service host; the ports of the services are the known ones.
  EXPECT_EQ(settings_.endpoints.relay_server, "");
  EXPECT_EQ(settings_.endpoints.relay_port, 10086);
  EXPECT_EQ(settings_.endpoints.lookup_group, "225.0.0.10");
  EXPECT_EQ(settings_.endpoints.lookup_port, 10010);
  // Defaults are not written back: the file still does not exist after the load.
  EXPECT_FALSE(std::filesystem::exists(CfgPath()));
}

struct NumberCase {
  const char* line;  // "[section]\nkey=value"
  // A member pointer, so one test body can check whichever int field the row names.
  int AppSettings::*field;
  int expected;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }


class NumberKeys : public CenterFileTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(NumberKeys, ReadAsTheProgramAlwaysDid) {
  WriteCfg(GetParam().line);
  Load();
  // The row's text goes into the failure message.
  EXPECT_EQ(settings_.*(GetParam().field), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberKeys,
    testing::Values(NumberCase{"[Model]\nModeShow=0", &AppSettings::split, 2},
                    NumberCase{"[Model]\nModeShow=9", &AppSettings::split, 2},
                    NumberCase{"[Model]\nModeShow=abc", &AppSettings::split, 2},
                    NumberCase{"[Model]\nModeShow=-3", &AppSettings::split, 2},
                    NumberCase{"[Model]\nModeShow=8", &AppSettings::split, 8},
                    NumberCase{"[Model]\nModeShow=1", &AppSettings::split, 1},
                    NumberCase{"[Model]\nModeShow=3x", &AppSettings::split, 3},
                    NumberCase{"[Model]\nModeShow=99999999999999", &AppSettings::split, 2},
                    NumberCase{"[stream]\nstreamtype=2", &AppSettings::stream_type, 2},
                    NumberCase{"[stream]\nstreamtype=junk", &AppSettings::stream_type, 0},
                    NumberCase{"[Model]\nmanagemodel=1", &AppSettings::manage_mode, 1},
                    NumberCase{"[Model]\nTvShowModel=9", &AppSettings::tv_show_model, 9},
                    NumberCase{"[Model]\nTvShowModel=", &AppSettings::tv_show_model, 0},
                    NumberCase{"[inter]\ninter=30", &AppSettings::roll_interval, 30},
                    NumberCase{"[inter]\ninter=120", &AppSettings::roll_interval, 120},
                    // Out of range would spin the rolling thread or stall it for good.
                    NumberCase{"[inter]\ninter=0", &AppSettings::roll_interval, 5},
                    NumberCase{"[inter]\ninter=abc", &AppSettings::roll_interval, 5},
                    NumberCase{"[inter]\ninter=121", &AppSettings::roll_interval, 5},
                    NumberCase{"[trans]\nSupportonvif=1", &AppSettings::support_onvif, 1},
                    NumberCase{"[trans]\nSupportprivate=0", &AppSettings::support_private, 0}));

struct FlagCase {
  const char* line;
  bool AppSettings::*field;
  bool expected;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }


class FlagKeys : public CenterFileTest, public testing::WithParamInterface<FlagCase> {};

TEST_P(FlagKeys, AnyNonZeroNumberIsTrue) {
  WriteCfg(GetParam().line);
  Load();
  EXPECT_EQ(settings_.*(GetParam().field), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagKeys,
    testing::Values(FlagCase{"[Model]\nbAutoPlay=7", &AppSettings::auto_play, true},
                    FlagCase{"[Model]\nbAutoPlay=0", &AppSettings::auto_play, false},
                    FlagCase{"[Model]\nbAutoPlay=no", &AppSettings::auto_play, false},
                    FlagCase{"[Model]\nbAutoPlay=", &AppSettings::auto_play, false},
                    FlagCase{"[Model]\nAssociateDVR=0", &AppSettings::associate_dvr, false},
                    FlagCase{"[Model]\n16And9Picture=1", &AppSettings::picture_16_9, true},
                    FlagCase{"[Model]\nbAutoLogin=0", &AppSettings::auto_login, false},
                    FlagCase{"[stream]\nipcstreamtype=1", &AppSettings::ipc_stream_cif, true}));

TEST_F(CenterFileTest, FoldersLongerThanTheirFieldFallBackToTheDefaultWithANote) {
  // "/tmp/" plus 122 characters gives 127 bytes, the longest folder kept. The other string is one
  // byte longer and falls back to the default.
  const std::string fits = "/tmp/" + std::string(127 - 5, 'a');
  const std::string too_long = "/tmp/" + std::string(128 - 5, 'b');
  WriteCfg("[path]\nphoto=" + fits + "\nrecord=" + too_long + "\n");
  const auto notes = Load();
  EXPECT_EQ(settings_.photo_folder, fits);
  EXPECT_EQ(settings_.record_folder, Folder() + "record");
  ASSERT_EQ(notes.size(), 1u);
  // The note names the key whose value it replaced.
  EXPECT_NE(notes[0].find("record"), std::string::npos);
  // That folder was made under /tmp, outside the fixture's folder, so it is removed here.
  std::filesystem::remove(fits);
}

TEST_F(CenterFileTest, FoldersFromTheFileAreCreated) {
  const std::string photo = Folder() + "shots/today";
  WriteCfg("[path]\nphoto=" + photo + "\n");
  Load();
  EXPECT_EQ(settings_.photo_folder, photo);
  // A nested folder is made as a whole path.
  EXPECT_TRUE(std::filesystem::is_directory(photo));
}

// A relative folder lies below the media folder, as the default ones do, for photos and
// recordings alike, and is made there.
TEST_F(CenterFileTest, RelativeFoldersLieBelowTheMediaFolder) {
  WriteCfg("[path]\nphoto=shots\nrecord=takes/today\n");
  Load();
  EXPECT_EQ(settings_.photo_folder, Folder() + "shots");
  EXPECT_EQ(settings_.record_folder, Folder() + "takes/today");
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "shots"));
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "takes/today"));
}

TEST_F(CenterFileTest, FirstSettingsPutTheDefaultMediaFoldersInTheDataFolderAndReadBack) {
  const std::string data = Folder() + "data/";
  // The third argument is where the default media folders go; the settings file stays in the
  // program folder.
  LoadConfig(settings_, Folder(), data);
  EXPECT_EQ(settings_.photo_folder, data + "photo");
  EXPECT_EQ(settings_.record_folder, data + "record");
  EXPECT_TRUE(std::filesystem::is_directory(data + "record"));
  settings_.split = 4;
  // The first write stores the folders as well, so the defaults chosen now are what later starts
  // read.
  ASSERT_TRUE(WriteFirstSettings(settings_));
  struct stat st {};
  ASSERT_EQ(stat(CfgPath().c_str(), &st), 0);
  // No access for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadKey("path", "record"), data + "record");

  // A later start reads them, whatever its own default folder.
  AppSettings again;
  LoadConfig(again, Folder(), Folder() + "elsewhere/");
  EXPECT_EQ(again.photo_folder, data + "photo");
  EXPECT_EQ(again.split, 4);
  EXPECT_TRUE(again.auto_login);
}

TEST_F(CenterFileTest, AccountNamesAreCutToElevenBytes) {
  // Sixteen bytes are cut to the first eleven, while a name that fits is kept whole.
  WriteCfg("[useset]\nuser=abcdefghijklmnop\nautologinuser=operator\n");
  Load();
  EXPECT_EQ(settings_.user, "abcdefghijk");
  EXPECT_EQ(settings_.auto_login_user, "operator");
}

TEST_F(CenterFileTest, ClearPasswordsOfAnOlderFileAreAcceptedOnceAndRewrittenAsHashes) {
  WriteCfg("[useset]\npwd=secret1\nautologinpwd=secret1\n");
  const auto notes = Load();
  // One note for each clear password that was rewritten.
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_TRUE(CheckPassword(settings_, "secret1"));
  EXPECT_FALSE(CheckPassword(settings_, "vorex"));
  // Both came in as the same clear text, so auto-login stays valid once each one is hashed.
  EXPECT_TRUE(IsAutoLoginValid(settings_));
  const std::string pwd = ReadKey("useset", "pwd");
  EXPECT_TRUE(IsPasswordHash(pwd));
  // The stored value holds no trace of the clear text.
  EXPECT_EQ(pwd.find("secret1"), std::string::npos);
  EXPECT_TRUE(IsPasswordHash(ReadKey("useset", "autologinpwd")));
  struct stat st {};
  ASSERT_EQ(stat(CfgPath().c_str(), &st), 0);

  // The next start finds only hashes, keeps them, and still knows the password.
  AppSettings again;
  EXPECT_TRUE(LoadConfig(again, Folder()).empty());
  // A stored hash is kept as written, not hashed again.
  EXPECT_EQ(again.password, pwd);
  EXPECT_TRUE(CheckPassword(again, "secret1"));
  EXPECT_TRUE(IsAutoLoginValid(again));
}

TEST_F(CenterFileTest, ClearPasswordLongerThanTheFieldKeepsWhatTheOldProgramRead) {
  WriteCfg("[useset]\npwd=abcdefghijklmno\n");
  Load();
  // Only the first eleven characters were kept, the same cut as for account names.
  EXPECT_TRUE(CheckPassword(settings_, "abcdefghijk"));
  EXPECT_FALSE(CheckPassword(settings_, "abcdefghijklmno"));
}

TEST_F(CenterFileTest, AMalformedHashMatchesNoPassword) {
  WriteCfg(std::string("[useset]\npwd=") + std::string(kPasswordHashMarker) + "zz$00$11\n");
  Load();
  // Not even an empty password matches a hash that cannot be parsed.
  EXPECT_FALSE(CheckPassword(settings_, ""));
  EXPECT_FALSE(CheckPassword(settings_, "vorex"));
}

// A stored hash is PBKDF2-HMAC-SHA256 over its own salt and round count (here a published
// vector: "password", salt "salt", 4096 rounds); a new one takes 100,000 rounds.
TEST_F(CenterFileTest, HashesArePbkdf2Sha256OfTheirSaltAndRounds) {
  WriteCfg(std::string("[useset]\npwd=") + std::string(kPasswordHashMarker) +
           "4096$73616c74$c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a\n");
  Load();
  EXPECT_TRUE(CheckPassword(settings_, "password"));
  EXPECT_FALSE(CheckPassword(settings_, "passwore"));
  WriteCfg("[useset]\npwd=secret1\n");
  AppSettings fresh;
  LoadConfig(fresh, Folder());
  // A hash made now records 100000 as its round count right after the marker.
  EXPECT_TRUE(fresh.password.starts_with(std::string(kPasswordHashMarker) + "100000$"));
  EXPECT_TRUE(CheckPassword(fresh, "secret1"));
}

struct AutoLoginCase {
  const char* cfg;
  bool valid;
};
void PrintTo(const AutoLoginCase& c, std::ostream* os) { *os << '"' << c.cfg << '"'; }


class AutoLoginDecision : public CenterFileTest,
                          public testing::WithParamInterface<AutoLoginCase> {};

TEST_P(AutoLoginDecision, MatchesOnlyTheApplicationAccount) {
  WriteCfg(GetParam().cfg);
  Load();
  // Auto-login must be on, and the auto-login account and password must match the application's
  // own.
  EXPECT_EQ(settings_.auto_login && IsAutoLoginValid(settings_), GetParam().valid)
      << GetParam().cfg;
}

// The user name comparison is case-sensitive, so "Admin" is not "admin". A pwd set alone no longer
// matches the auto-login password left at its default, while two empty passwords match each other.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoLoginDecision,
    testing::Values(AutoLoginCase{"", true},
                    AutoLoginCase{"[Model]\nbAutoLogin=0\n", false},
                    AutoLoginCase{"[useset]\npwd=abc\nautologinpwd=abd\n", false},
                    AutoLoginCase{"[useset]\npwd=abc\nautologinpwd=abc\n", true},
                    AutoLoginCase{"[useset]\npwd=abc\n", false},
                    AutoLoginCase{"[useset]\nautologinuser=Admin\n", false},
                    AutoLoginCase{"[useset]\nuser=op\nautologinuser=op\n", true},
                    AutoLoginCase{"[useset]\npwd=\nautologinpwd=\n", true}));

TEST_F(CenterFileTest, ChangedPasswordReplacesTheOldOneAndKeepsAutoLoginWhenAsked) {
  Load();
  // The third argument keeps the auto-login password in step with the new one, and the change
  // reaches the file, as the second load shows.
  ASSERT_TRUE(ChangePassword(settings_, "n3w-pass", true));
  EXPECT_TRUE(CheckPassword(settings_, "n3w-pass"));
  EXPECT_FALSE(CheckPassword(settings_, "vorex"));
  EXPECT_TRUE(IsAutoLoginValid(settings_));
  AppSettings again;
  LoadConfig(again, Folder());
  EXPECT_TRUE(CheckPassword(again, "n3w-pass"));
  EXPECT_TRUE(IsAutoLoginValid(again));

  ASSERT_TRUE(ChangePassword(settings_, "other", false));
  // Without that flag, the auto-login password stays behind until SetAutoLoginAccount sets a
  // matching one.
  EXPECT_FALSE(IsAutoLoginValid(settings_));
  // The admin name together with the current password makes auto-login valid again.
  ASSERT_TRUE(SetAutoLoginAccount(settings_, "admin", "other"));
  EXPECT_TRUE(IsAutoLoginValid(settings_));
}

TEST_F(CenterFileTest, EndpointSectionIsReadWithCheckedPorts) {
  WriteCfg("[endpoint]\nrelayserver=127.0.0.9\nrelayport=20086\nlookupgroup=239.1.2.3\n"
           "lookupport=99999\n");
  const auto notes = Load();
  EXPECT_EQ(settings_.endpoints.relay_server, "127.0.0.9");
  EXPECT_EQ(settings_.endpoints.relay_port, 20086);
  EXPECT_EQ(settings_.endpoints.lookup_group, "239.1.2.3");
  // 99999 is above the highest TCP/UDP port, so the default stays, and it gives the one note
  // counted below.
  EXPECT_EQ(settings_.endpoints.lookup_port, 10010);
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(CenterFileTest, WrittenNumbersAndFlagsReadBack) {
  Load();
  ASSERT_TRUE(WriteSetting(settings_, "Model", "ModeShow", 5));
  // A flag key is written as a number, and 0 reads back as false.
  ASSERT_TRUE(WriteSetting(settings_, "Model", "bAutoPlay", 0));
  EXPECT_EQ(ReadKey("Model", "ModeShow"), "5");
  struct stat st {};
  ASSERT_EQ(stat(CfgPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds the password hashes
  AppSettings again;
  LoadConfig(again, Folder());
  EXPECT_EQ(again.split, 5);
  EXPECT_FALSE(again.auto_play);
}

}  // namespace
}  // namespace center
