/*
 * Checks how a recorder's record becomes a start of the playback program and an SD-card URL. One
 * fixture test really starts a process: it links the argument-recording program under the playback
 * program's name and reads back what that program received. The other tests only inspect the
 * values that PlaybackProgramStart and SdCardUrl return, for a set of installation folders and
 * addresses.
 */
#include "center/mainwin/remote_files.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/password_handover.h"
#include "platform/win/gbk.h"
#include "platform/win/module_path.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/tools/arg_recorder/arg_record.h"

namespace center {
namespace {

using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using namespace std::chrono_literals;

// The default password "pw 1" is the text the address test searches for, to show it never appears
// among the arguments.
DeviceRecord Recorder(const std::string& address, int port = 5500, const std::string& user = "admin",
                      const std::string& password = "pw 1") {
  DeviceRecord r;
  r.device_type = engine::protocol::kDeviceTypeDvr;
  SetText(r.address, address);
  r.port = port;
  SetText(r.user, user);
  SetText(r.password, password);
  return r;
}

using PlaybackStart = testing_support::ProgramFolderTest;

// The password contains ';', a space and '$', and must arrive unchanged through the environment
// variable rather than the argument list. The user is passed in GBK and expected back as UTF-8
// text in fifth place. The working folder must be the program folder itself.
TEST_F(PlaybackStart, StartsTheProgramWithArgumentsAndThePasswordApart) {
  const auto playback = folder() / "playback";
  std::filesystem::create_directory(playback);
  std::filesystem::create_symlink(testing_support::ArgRecorderProgram(), playback / "Rewindra");
  testing_support::AimArgRecorder(folder() / "record", common::kPasswordVariable);

  const std::string user_gbk = platform::win::Utf8ToGbk("管理");
  ASSERT_TRUE(StartPlayback(Recorder("127.0.0.1", 5500, user_gbk, "se;cret $x")));
  const auto record = testing_support::WaitForArgRecord(folder() / "record", 10s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments,
            (std::vector<std::string>{"-c", "1", "127.0.0.1", "5500", "管理"}));
  EXPECT_EQ(record->environment.at(common::kPasswordVariable), "se;cret $x");
  EXPECT_EQ(std::filesystem::path(record->working_folder), folder());
}

// No playback folder was created in this fixture's folder, so the start has to fail.
TEST_F(PlaybackStart, MissingProgramIsReported) {
  EXPECT_FALSE(StartPlayback(Recorder("127.0.0.1")));
}

TEST(PlaybackProgramFolders, OnlyAnOverrideFolderIsHandedOnToThePlaybackProgram) {
  // Returns an empty string when the start carries no program-folder variable, so an empty result
  // also covers an absent entry.
  auto folder_given = [](const std::optional<platform::shell::ProgramStart>& start) {
    std::string given;
    for (const auto& [name, value] : start->environment) {
      if (name == platform::win::kProgramFolderVariable) given = value;
    }
    return given;
  };
  // Installed: the playback program beside Center keeps its files in the user's own folders.
  const auto installed = PlaybackProgramStart(Recorder("127.0.0.1"), "/usr/lib/suite/center", {});
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->program, std::filesystem::path("/usr/lib/suite/center/playback/Rewindra"));
  EXPECT_EQ(folder_given(installed), "");
  // A session's folder: the playback program gets its part of it.
  const auto session =
      PlaybackProgramStart(Recorder("127.0.0.1"), "/usr/lib/suite/center", "/home/u/session");
  ASSERT_TRUE(session);
  EXPECT_EQ(folder_given(session), "/home/u/session/playback");
}

// `playback` says whether PlaybackProgramStart should give a start, and `sd_card` whether
// SdCardUrl should give a URL.
struct AddressCase {
  const char* what;
  std::string address;
  bool playback;
  bool sd_card;
};

class RecordAddresses : public testing::TestWithParam<AddressCase> {};

// The address is expected third among the arguments, after "-c" and "1", as in the started process
// above.
TEST_P(RecordAddresses, AreCheckedBeforeTheyBecomeArgumentsOrUrls) {
  const DeviceRecord r = Recorder(GetParam().address);
  const auto start = PlaybackProgramStart(r, "/opt/center", {});
  EXPECT_EQ(start.has_value(), GetParam().playback);
  if (start) {
    EXPECT_EQ(start->program, std::filesystem::path("/opt/center/playback/Rewindra"));
    EXPECT_EQ(start->arguments.at(2), GetParam().address);
    for (const std::string& a : start->arguments) EXPECT_EQ(a.find("pw 1"), std::string::npos);
  }
  const auto url = SdCardUrl(r);
  EXPECT_EQ(url.has_value(), GetParam().sd_card);
  if (url) {
    EXPECT_EQ(*url, "ftp://" + GetParam().address + "/sdcard");
  }
}

// A cloud ID gets an SD-card URL but no playback start. A leading dash, a path, an '@', a space or
// an empty address is refused for both.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RecordAddresses,
    testing::Values(AddressCase{"dotted", "127.0.0.1", true, true},
                    AddressCase{"host_name", "nvr.local", true, true},
                    AddressCase{"cloud_id", "ABCDEFGHJ", false, true},
                    AddressCase{"switch", "-oProxyCommand.x", false, false},
                    AddressCase{"path", "127.0.0.1/../etc", false, false},
                    AddressCase{"url_parts", "a.b@evil.example", false, false},
                    AddressCase{"blank", "127.0.0.1 -x", false, false},
                    AddressCase{"empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace center
