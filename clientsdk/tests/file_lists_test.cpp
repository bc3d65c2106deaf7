// A playback session against the simulated recorder: login codes, the day's lists from both
// archive kinds and from per-channel lists, the record-day mask, unsafe archives, pushed lists.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "clientsdk/backup_server.h"
#include "clientsdk/file_stream_client_server.h"
#include "clientsdk/list_archive.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/scoped_variable.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The day the tests download unless they name another; the session's list folder is expected to
// hold a folder named with this same text.
constexpr const char* kDay = "20261212";

// Channel c holds segments at c minutes past 1, 2 and 3 o'clock, given out of order, plus
// records that are dropped; channel 0 also two segments with the same start.
sim::SimRecorderOptions SixtyFourChannels(bool wide) {
  // Each call builds fresh options, so a test may change its copy (archive kind, faults, more
  // days) without touching the others.
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.channels = 64;
  // The wide records go with device type 210, which the per-channel test expects to be served list
  // by list; the other type comes as an archive of the day's lists.
  o.device_type = wide ? 210 : 0;
  for (int c = 0; c < 64; ++c) {
    Bytes list;
    // Each channel's segments start at its own minute and second of the hour.
    const int m = c % 60, s = c / 60;
    // The hours are given as 3, 1, 2, and 2 comes three times with different fourth arguments;
    // ExpectSixtyFourChannels wants them back sorted 1, 2, 3, with one entry for 2 o'clock.
    for (const Bytes& r : {sim::SimListRecord(3, m, s, 60, wide), sim::SimListRecord(1, m, s, 60, wide),
                           sim::SimListRecord(2, m, s, 0, wide), sim::SimListRecord(2, m, s, 3901, wide),
                           sim::SimListRecord(2, m, s, 30, wide)}) {
      list.insert(list.end(), r.begin(), r.end());
    }
    if (c == 0) {
      Bytes a = sim::SimListRecord(1, 0, 0, 10, wide), b = a;
      // The first byte of a record is what comes back as byType, so these two records share
      // channel 0's first start but are typed 7 and 8, and both are expected to be kept after the
      // type-1 record.
      a[0] = 7;
      b[0] = 8;
      list.insert(list.end(), a.begin(), a.end());
      list.insert(list.end(), b.begin(), b.end());
    }
    list.insert(list.end(), {9, 9, 9});  // a partial record
    // Lists are keyed by day, then by zero-based channel.
    o.lists[kDay][c] = list;
  }
  // This exact value is expected back from GetRecordDayMask after a download of kDay.
  o.day_masks[kDay] = 0x00A00800;
  return o;
}

// Follows pNext until it meets nullptr, pairing each node's StartOf value (seconds from midnight,
// going by the expectations) with its byType; a null head gives an empty vector.
std::vector<std::pair<int, int>> Walk(_FI_INFO_NEW_* head) {
  std::vector<std::pair<int, int>> out;
  for (auto* n = head; n != nullptr; n = n->pNext) out.push_back({StartOf(*n), n->byType});
  return out;
}

// Plants a list as an earlier download would have left it, making the folders first; the temporary
// stream truncates any file already there.
void WriteList(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class FileListsTest : public testing_support::ProgramFolderTest {
 protected:
  // ASSERT_ here returns only from this helper, and the calling test continues with the failure
  // already recorded.
  void ExpectSixtyFourChannels(_FI_INFO_NEW_** lists) {
    ASSERT_NE(lists, nullptr);
    for (int c = 0; c < 64; ++c) {
      // Mirrors SixtyFourChannels: for channel 61, at = 1 * 60 + 1 = 61, giving {3661, 1}, {7261,
      // 1}, {10861, 1}.
      const int at = c % 60 * 60 + c / 60;
      std::vector<std::pair<int, int>> expected = {{3600 + at, 1}};
      // Channel 0's same-start records are expected in the order given, after the hour-1 record of
      // type 1.
      if (c == 0) expected = {{3600, 1}, {3600, 7}, {3600, 8}};
      expected.push_back({7200 + at, 1});
      expected.push_back({10800 + at, 1});
      ASSERT_EQ(Walk(lists[c]), expected) << "channel " << c;
    }
  }
  // The command byte of every request the recorder saw, in arrival order, so a test can check
  // which exchanges a session ran.
  std::vector<std::uint8_t> Commands(const sim::SimRecorder& recorder) {
    std::vector<std::uint8_t> out;
    for (const auto& r : recorder.Requests()) out.push_back(r.command);
    return out;
  }
};

// Four sessions cover four outcomes: calls with no link at all, a wrong password, the right one,
// and a port with no listener.
TEST_F(FileListsTest, ConnectAndLoginCodes) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  sim::SimRecorder recorder(o);
  CRvFileStreamClientServer unconnected;
  EXPECT_EQ(unconnected.Login(kDay), RV_NOT_CONNECTED);
  EXPECT_EQ(unconnected.GetClientId(64), -1);
  EXPECT_EQ(unconnected.GetClientPlayState(3), 5);
  // Seeded with nonzero values so the check below shows that the call clears dwTime on an
  // unconnected session rather than leaving it alone.
  _DATETIME t{1, 1};
  unconnected.GetClientPlayTime(3, &t);
  EXPECT_EQ(t.dwTime, 0u);

  CRvFileStreamClientServer wrong;
  // Connect succeeds even with a wrong password; the rejection is only expected at Login.
  ASSERT_EQ(wrong.Connect("127.0.0.1", recorder.port(), "admin", "nope"), RV_OK);
  EXPECT_EQ(wrong.Login(kDay), RV_LOGIN_REJECTED);
  wrong.Disconnect();

  CRvFileStreamClientServer right;
  ASSERT_EQ(right.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  EXPECT_EQ(right.Login(kDay), RV_OK);
  _DVR_INFO info;
  EXPECT_EQ(right.GetDeviceInfo(&info), RV_OK);
  // Default options give the recorder 4 channels.
  EXPECT_EQ(info.byChannelCount, 4);
  right.Disconnect();

  CRvFileStreamClientServer refused;
  // The port one above the recorder's is expected to have no listener; 10102 is the code Connect
  // is expected to return then.
  EXPECT_EQ(refused.Connect("127.0.0.1", recorder.port() + 1, "admin", "pw"), 10102);
}

// A playback or backup session whose login or day's list request the recorder never answers
// ends it at once when cancelled from another thread, with no lists; and none starts after.
TEST_F(FileListsTest, CancelEndsALoginOrAListFetchTheRecorderNeverAnswers) {
  // login_hangs picks which request stalls. When it is false the login is answered and the list
  // request is the one that stalls, because every case sets list_fault to kUnanswered.
  struct Case {
    const char* what;
    bool backup;
    bool login_hangs;
  } cases[] = {{"playback, login", false, true}, {"playback, list", false, false},
               {"backup, login", true, true},    {"backup, list", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRecorderOptions o = SixtyFourChannels(false);
    o.unanswered_login = c.login_hangs;
    o.list_fault = sim::SimListFault::kUnanswered;
    sim::SimRecorder recorder(o);
    CRvFileStreamClientServer playback;
    CRvFileBackupServer backup;
    // These are written on the waiting thread and read on this one after join. The defaults, RV_OK
    // and false, are what remain if Connect fails and the thread returns early.
    std::atomic<int> login{RV_OK};
    std::atomic<bool> lists{false};
    std::thread waiting([&] {
      if (c.backup) {
        if (backup.Connect("127.0.0.1", recorder.port(), "admin", "pw") != RV_OK) return;
        login = backup.Login();
        if (login != RV_OK) return;
        _FI_INFO_NEW_** day = backup.SetDate(kDay);
        lists = day != nullptr && day[0] != nullptr;
      } else {
        if (playback.Connect("127.0.0.1", recorder.port(), "admin", "pw") != RV_OK) return;
        login = playback.Login(kDay);
        lists = playback.GetFileLists() != nullptr && playback.GetFileLists()[0] != nullptr;
      }
    });
    // The login, and the list request when the login is answered.
    ASSERT_TRUE(recorder.WaitRequests(c.login_hangs ? 1 : 2, 10s));
    // The clock starts at Cancel, so the bound below measures only how long the blocked call takes
    // to give up.
    const auto cancelled = std::chrono::steady_clock::now();
    if (c.backup) {
      backup.Cancel();
    } else {
      playback.Cancel();
    }
    waiting.join();
    // SUITE_TIME_SCALE stretches the bound for slower builds of the suite.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2000ms * SUITE_TIME_SCALE);
    EXPECT_EQ(login.load() == RV_OK, !c.login_hangs);
    EXPECT_FALSE(lists.load());
    // A backup session whose login was answered is expected to report channel 0's list as never
    // received.
    if (!c.login_hangs && c.backup) {
      EXPECT_EQ(backup.GetListRefusal(0), RV_LIST_NOT_RECEIVED);
    }
    // Reusing the same object shows that a cancelled session stays cancelled: a fresh Connect on
    // it is expected to fail.
    const int again = c.backup ? backup.Connect("127.0.0.1", recorder.port(), "admin", "pw")
                               : playback.Connect("127.0.0.1", recorder.port(), "admin", "pw");
    EXPECT_NE(again, RV_OK);
  }
}

class ArchiveKindTest : public FileListsTest,
                        public ::testing::WithParamInterface<sim::SimArchiveKind> {};

TEST_P(ArchiveKindTest, ListsOfSixtyFourChannelsAndTheDayMask) {
  sim::SimRecorderOptions o = SixtyFourChannels(false);
  o.archive = GetParam();
  sim::SimRecorder recorder(o);
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  ExpectSixtyFourChannels(session.GetFileLists());
  EXPECT_EQ(session.GetRecordDayMask(), 0x00A00800u);
  session.ClearRecordDayMask();
  EXPECT_EQ(session.GetRecordDayMask(), 0u);
  // The playback login is expected to run exactly these three exchanges, in this order, whichever
  // archive kind the recorder packs.
  EXPECT_EQ(Commands(recorder), (std::vector<std::uint8_t>{0, 200, 202}));
  // Only the lists stay: no archive, no unpacking folder.
  for (const auto& e : fs::directory_iterator(session.ListFolder())) {
    EXPECT_EQ(e.path().filename(), kDay) << e.path();
  }
  session.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveKindTest,
                         ::testing::Values(sim::SimArchiveKind::k7z, sim::SimArchiveKind::kTarGz));

TEST_F(FileListsTest, PerChannelListsOfType210) {
  sim::SimRecorder recorder(SixtyFourChannels(true));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  ExpectSixtyFourChannels(session.GetFileLists());
  EXPECT_EQ(session.GetRecordDayMask(), 0x00A00800u);
  // With type 210 the lists come per channel under a single command, and no archive exchange
  // follows the login.
  EXPECT_EQ(Commands(recorder), (std::vector<std::uint8_t>{0, 205}));
}

// The lists are the user's alone however they arrive: folders 0700 and files 0600 whatever
// the umask, the archive's own modes, or the modes an older copy left on the day's folders.
TEST_F(FileListsTest, ListFoldersAndFilesArePrivateWhateverTheyCameWith) {
  struct Case {
    const char* what;
    bool wide;
    sim::SimArchiveKind archive;
  } cases[] = {
      {"a .7z", false, sim::SimArchiveKind::k7z},
      {"a .tar.gz", false, sim::SimArchiveKind::kTarGz},
      {"lists per channel", true, sim::SimArchiveKind::k7z},
  };
  // With a 022 umask, plain creation would give 0755 folders and 0644 files, so the 0700/0600
  // expected below must be set by the session itself.
  const mode_t umask_before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing but the copy planted below.
    fs::remove_all(folder() / "filelist");
    sim::SimRecorderOptions o = SixtyFourChannels(c.wide);
    o.archive = c.archive;
    sim::SimRecorder recorder(o);
    // What an older copy left: open folders and an open list.
    const fs::path old_day = folder() / "filelist" / ("127.0.0.1-" + std::to_string(recorder.port())) / kDay;
    WriteList(old_day / "01" / "filelist", sim::SimListRecord(1, 0, 0, 60, c.wide));
    // Opens every folder from 01 up to, but not including, folder() itself.
    for (fs::path p = old_day / "01"; p != folder(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    ::chmod((old_day / "01" / "filelist").c_str(), 0644);

    CRvFileStreamClientServer session;
    ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
    ASSERT_EQ(session.Login(kDay), RV_OK);
    ExpectSixtyFourChannels(session.GetFileLists());
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder() / "filelist")) {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      // Masking with 07777 also catches setuid, setgid and sticky bits, not just the read, write
      // and execute bits.
      EXPECT_EQ(st.st_mode & 07777, e.is_directory() ? 0700u : 0600u) << e.path();
      files += e.is_regular_file() ? 1 : 0;
    }
    // 64 channels give one list file each; the planted 01 list is replaced, not kept beside the
    // new one.
    EXPECT_EQ(files, 64);
    session.Disconnect();
  }
  ::umask(umask_before);
}

TEST_F(FileListsTest, AChannelListFor64EndsTheExchange) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.device_type = 210;
  o.lists[kDay][0] = sim::SimListRecord(1, 0, 0, 60, true);
  // channel_64 makes the recorder send a list for channel 64, which the session is expected to
  // take as the end of the exchange. Channel 0's list, sent before it, still arrives.
  o.channel_64 = true;
  o.day_masks[kDay] = 0xFF;
  sim::SimRecorder recorder(o);
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  EXPECT_NE(session.GetFileLists()[0], nullptr);
  EXPECT_EQ(session.GetRecordDayMask(), 0u);  // the end message was never read
}

TEST_F(FileListsTest, ArchiveWithLinksParentStepsOrAbsoluteNamesIsNotUnpacked) {
  for (const auto kind : {sim::SimArchiveKind::kTarGz, sim::SimArchiveKind::k7z}) {
    sim::SimRecorderOptions o = SixtyFourChannels(false);
    o.archive = kind;
    o.hostile_archive = true;
    sim::SimRecorder recorder(o);
    CRvFileStreamClientServer session;
    ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
    ASSERT_EQ(session.Login(kDay), RV_OK);
    // A refused archive leaves no list for any channel.
    for (int c = 0; c < 64; ++c) EXPECT_EQ(session.GetFileLists()[c], nullptr) << c;
    // Nothing appeared where the entries point, nor anywhere around the session folder.
    for (const auto& e : fs::recursive_directory_iterator(folder())) {
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
      EXPECT_NE(e.path().filename(), "escape") << e.path();
      EXPECT_NE(e.path().filename(), "absolute") << e.path();
    }
    // The recorder's own work folder is searched too, in case an absolute or parent-relative entry
    // landed on its side.
    for (const auto& e : fs::recursive_directory_iterator(recorder.WorkFolder())) {
      EXPECT_NE(e.path().filename(), "absolute") << e.path();
      EXPECT_NE(e.path().filename(), "escape") << e.path();
    }
    session.Disconnect();
  }
}

// An archive that lists anything besides the list folders and files, or a list over 4 MiB, is
// refused whole before it is unpacked: the lists of an earlier download stay.
TEST_F(FileListsTest, AnArchiveWithOtherEntriesOrAnOversizeListIsRefusedWhole) {
  for (const auto kind : {sim::SimArchiveKind::k7z, sim::SimArchiveKind::kTarGz}) {
    SCOPED_TRACE(kind == sim::SimArchiveKind::k7z ? ".7z" : ".tar.gz");
    sim::SimRecorderOptions o;
    o.password = "pw";
    o.archive = kind;
    o.lists[kDay][0] = sim::SimListRecord(1, 0, 0, 60, false);
    o.extra_archive_files = true;
    sim::SimRecorder recorder(o);
    const fs::path day =
        folder() / "filelist" / ("127.0.0.1-" + std::to_string(recorder.port())) / kDay;
    // Folder 05 is channel index 4, since the folders number channels from 01. Its start is 4 *
    // 3600 and is expected to survive the refusal.
    WriteList(day / "05" / "filelist", sim::SimListRecord(4, 0, 0, 60, false));
    CRvFileStreamClientServer session;
    ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
    ASSERT_EQ(session.Login(kDay), RV_OK);
    EXPECT_EQ(session.GetFileLists()[0], nullptr);
    ASSERT_NE(session.GetFileLists()[4], nullptr);
    EXPECT_EQ(StartOf(*session.GetFileLists()[4]), 4 * 3600);
    // None of the archive's folders may appear, not even 01, which holds a valid list: the refusal
    // covers the whole archive.
    EXPECT_FALSE(fs::exists(day / "99"));
    EXPECT_FALSE(fs::exists(day / "01"));
    EXPECT_FALSE(fs::exists(day / "03"));
    session.Disconnect();
  }
}

// Bytes this process and the children it has waited for have written so far.
std::uint64_t BytesWritten() {
  // wchar counts the bytes handed to write calls, whether or not they reach the disk, so it also
  // catches data written and then deleted.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  // A missing wchar field fails the test, and the 0 returned keeps the caller's subtraction
  // defined.
  ADD_FAILURE() << "no write count in /proc/self/io";
  return 0;
}

// A .tar.gz whose gzip trailer states 10 KiB while its .tar runs on with zeros past the cap is
// refused before any of the .tar is written: only the archive itself crosses the disk (a few
// MiB), the earlier lists stay, no unpacking folder is left, and the refusal is told.
TEST_F(FileListsTest, ATarGzWhoseTrailerUnderstatesItsSizeWritesNothingOfIt) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.archive = sim::SimArchiveKind::kTarGz;
  o.lists[kDay][0] = sim::SimListRecord(1, 0, 0, 60, false);
  // 64u << 20 is 64 MiB, so the zero tail runs well past the tar cap even though the gzip trailer
  // claims 10 KiB.
  o.tar_zero_tail = kMaxTarBytes + (64u << 20);
  sim::SimRecorder recorder(o);
  const fs::path session_folder =
      folder() / "filelist" / ("127.0.0.1-" + std::to_string(recorder.port()));
  WriteList(session_folder / kDay / "05" / "filelist", sim::SimListRecord(4, 0, 0, 60, false));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  // The refusal note goes to stderr, so it is captured to be checked.
  testing::internal::CaptureStderr();
  const std::uint64_t before = BytesWritten();
  ASSERT_EQ(session.Login(kDay), RV_OK);
  const std::uint64_t written = BytesWritten() - before;
  const std::string note = testing::internal::GetCapturedStderr();
  // 16u << 20 is 16 MiB: room for the archive of a few MiB, but far below the tar's real size.
  EXPECT_LT(written, 16u << 20);
  EXPECT_NE(note.find("list archive of " + std::string(kDay) + " refused"), std::string::npos)
      << note;
  EXPECT_EQ(session.GetFileLists()[0], nullptr);
  ASSERT_NE(session.GetFileLists()[4], nullptr);
  EXPECT_EQ(StartOf(*session.GetFileLists()[4]), 4 * 3600);
  // Only the day folder may remain in the session folder; an unpacking folder left behind would
  // show up here.
  for (const auto& e : fs::directory_iterator(session_folder)) {
    EXPECT_EQ(e.path().filename(), kDay) << e.path();
  }
  session.Disconnect();
}

TEST(ArchiveListingTest, OnlyTheLayoutOfItsKindWithinTheSizeCaps) {
  // Builds one entry as key = value lines ended by a blank line, in the same shape as the listing
  // CheckListing reads from the stream.
  const auto entry = [](const std::string& path, const std::string& mode, std::uintmax_t size) {
    return "Path = " + path + "\nSize = " + std::to_string(size) + "\nAttributes = A " + mode +
           "\n\n";
  };
  const std::string folder = "drwxr-xr-x", file = "-rw-r--r--";
  // The per-list cap is inclusive: the first case accepts a list of exactly cap bytes, and the
  // "over 4 MiB" case refuses cap + 1.
  const std::uintmax_t cap = kMaxListFileBytes;
  using enum ListRefusal;
  struct Case {
    const char* what;
    int kind;
    std::string listing;
    ListRefusal refusal;
  };
  const Case cases[] = {
      {".7z: NN folders with their lists at the top", kArchive7z,
       entry("01", folder, 0) + entry("01/filelist", file, 12) + entry("64/filelist", file, cap),
       kNone},
      {".7z: the day folder on top is another layout", kArchive7z,
       entry(kDay, folder, 0) + entry(std::string(kDay) + "/01/filelist", file, 12), kBadEntry},
      {".tar: DAY/NN/filelist", kArchiveTarGz,
       entry(kDay, folder, 0) + entry(std::string(kDay) + "/01", folder, 0) +
           entry(std::string(kDay) + "/01/filelist", file, 12),
       kNone},
      {".tar: another day", kArchiveTarGz, entry("20261211/01/filelist", file, 12), kBadEntry},
      {"a list over 4 MiB", kArchive7z, entry("01/filelist", file, cap + 1), kTooLarge},
      {"the same list named twice, together over 256 MiB", kArchive7z,
       [&] {
         std::string l;
         for (int i = 0; i < 65; ++i) l += entry("01/filelist", file, cap);
         return l;
       }(),
       kTooLarge},
      {"an entry besides the lists outweighs a list over 4 MiB", kArchive7z,
       entry("01/filelist", file, cap + 1) + entry("01/notes", file, 3), kBadEntry},
      {"channel 65", kArchive7z, entry("65/filelist", file, 12), kBadEntry},
      {"another file", kArchive7z, entry("01/filelist", file, 12) + entry("01/notes", file, 3),
       kBadEntry},
      {"a link in a list's place", kArchive7z, entry("01/filelist", "lrwxrwxrwx", 11), kBadEntry},
      {"a parent step", kArchive7z, entry("../01/filelist", file, 12), kBadEntry},
      {"an absolute name", kArchive7z, entry("/01/filelist", file, 12), kBadEntry},
      {"a size that is no number", kArchive7z,
       "Path = 01/filelist\nSize = -1\nAttributes = A -rw-r--r--\n", kBadEntry},
      {"nothing", kArchive7z, "", kUnreadable},
      {".7z made on Windows: attribute letters only", kArchive7z,
       "Path = 01\nSize = 0\nAttributes = D\n\nPath = 01/filelist\nSize = 12\nAttributes = A\n",
       kNone},
      {".7z made on Windows: a folder named as a list", kArchive7z,
       "Path = 01/filelist\nSize = 0\nAttributes = D\n", kBadEntry},
      {"a device", kArchiveTarGz,
       "Path = " + std::string(kDay) + "/01/filelist\nFolder = -\nSize = 0\nMode = crw-r--r--\n",
       kBadEntry},
  };
  for (const Case& c : cases) {
    std::istringstream listing(c.listing);
    // kDay is passed so the .tar case can require its top folder to be the requested day and
    // refuse another day.
    EXPECT_EQ(CheckListing(listing, c.kind, kDay), c.refusal) << c.what;
  }
}

// Per-channel lists over 4 MiB are refused as they come; the others and the mask still arrive.
TEST_F(FileListsTest, AnOversizeChannelListIsRefusedAndTheExchangeGoesOn) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.device_type = 210;
  o.lists[kDay][0] = sim::SimListRecord(1, 0, 0, 60, true);
  // 24 bytes over the cap, filled with 1s, for channel index 1.
  o.lists[kDay][1] = Bytes(kMaxListFileBytes + 24, 1);
  o.lists[kDay][2] = sim::SimListRecord(3, 0, 0, 60, true);
  o.day_masks[kDay] = 0x30;
  sim::SimRecorder recorder(o);
  const fs::path day =
      folder() / "filelist" / ("127.0.0.1-" + std::to_string(recorder.port())) / kDay;
  // Folder 02 is channel index 1, the oversize one: the test expects this earlier list to be kept
  // in its place.
  WriteList(day / "02" / "filelist", sim::SimListRecord(4, 0, 0, 60, true));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  _FI_INFO_NEW_** lists = session.GetFileLists();
  EXPECT_EQ(Walk(lists[0]), (std::vector<std::pair<int, int>>{{3600, 1}}));
  // The refused list leaves the earlier download in place, while channels 0 and 2 get the fresh
  // lists.
  EXPECT_EQ(Walk(lists[1]), (std::vector<std::pair<int, int>>{{4 * 3600, 1}}));
  EXPECT_EQ(Walk(lists[2]), (std::vector<std::pair<int, int>>{{3 * 3600, 1}}));
  EXPECT_EQ(session.GetRecordDayMask(), 0x30u);
}

// A day without recordings is answered with the size 0: that exchange ends, the link and the
// session go on (the month's mask arrives, a later day downloads).
TEST_F(FileListsTest, ADayWithoutRecordingsEndsOnlyItsOwnExchange) {
  sim::SimRecorder recorder(SixtyFourChannels(false));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  // 20261213 has no lists in the options, so the recorder answers with size 0.
  ASSERT_EQ(session.Login("20261213"), RV_OK);
  for (int c = 0; c < 64; ++c) EXPECT_EQ(session.GetFileLists()[c], nullptr) << c;
  EXPECT_EQ(session.GetRecordDayMask(), 0x00A00800u);
  session.SetDate(kDay);
  ExpectSixtyFourChannels(session.GetFileLists());
  // Each day repeats the same pair of exchanges, and the login's link serves the later day too.
  EXPECT_EQ(Commands(recorder), (std::vector<std::uint8_t>{0, 200, 202, 200, 202}));
}

// One recorder may pack one day as .7z and another as .tar.gz.
TEST_F(FileListsTest, BothArchiveKindsFromOneSession) {
  sim::SimRecorderOptions o = SixtyFourChannels(false);
  // The same lists are copied to the day before; archive_of_day packs only that day as .tar.gz,
  // while kDay keeps the default kind.
  o.lists["20261211"] = o.lists[kDay];
  o.archive_of_day["20261211"] = sim::SimArchiveKind::kTarGz;
  sim::SimRecorder recorder(o);
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  ExpectSixtyFourChannels(session.GetFileLists());
  // Going back to kDay after the .tar.gz day shows that one download does not spoil the next.
  for (const char* day : {"20261211", kDay}) {
    SCOPED_TRACE(day);
    session.SetDate(day);
    ExpectSixtyFourChannels(session.GetFileLists());
  }
}

// 7-Zip runs as the user: one planted where another user could write (the data folder, a PATH
// folder open to others or below one, a 7zz open to others, the current folder) is never run,
// for the playback session nor the backup session; the system's unpacks the day's lists. The
// recorder packs a .tar.gz, so that only the sessions look for 7-Zip.
TEST_F(FileListsTest, SevenZipPlantedWhereOthersCouldWriteIsNeverRun) {
  const fs::path marker = folder() / "planted-7zip-ran";
  const auto plant = [&](const fs::path& file, fs::perms mode) {
    fs::create_directories(file.parent_path());
    // A planted copy that runs appends its own path and arguments to the marker and fails, so the
    // marker's existence shows a planted copy was run and its text shows which one.
    std::ofstream(file) << "#!/bin/sh\necho \"$0 $*\" >> '" << marker.string() << "'\nexit 1\n";
    fs::permissions(file, mode);
  };
  const auto open_folder = [](const fs::path& f) {
    fs::create_directories(f);
    fs::permissions(f, fs::perms::all);
  };
  const std::string path = std::getenv("PATH");
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* what;
    std::function<std::string(const fs::path&)> plant;  // the PATH to run with
  } cases[] = {
      {"the data folder",
       [&](const fs::path&) {
         // Both names are planted, so the session cannot fall back from one of them to the other
         // within the data folder.
         for (const char* name : {"7zz", "7z"}) plant(folder() / "7zip" / name, fs::perms(0755));
         return path;
       }},
      {"a PATH folder anyone may write",
       [&](const fs::path& at) {
         // all gives the folder 0777, so any user could have written the 7zz in it.
         open_folder(at);
         plant(at / "7zz", fs::perms(0755));
         return at.string() + ":" + path;
       }},
      {"a PATH folder below one anyone may write",
       [&](const fs::path& at) {
         open_folder(at);
         plant(at / "bin" / "7zz", fs::perms(0755));
         // bin itself is the user's, at 0755, but it lies below a folder anyone may write, who
         // could replace bin.
         fs::permissions(at / "bin", fs::perms(0755));
         return (at / "bin").string() + ":" + path;
       }},
      {"a 7zz anyone may write in a PATH folder of the user's",
       [&](const fs::path& at) {
         // Here the folder is the user's (0755), but the file itself is writable by anyone.
         plant(at / "7zz", fs::perms::all);
         fs::permissions(at, fs::perms(0755));
         return at.string() + ":" + path;
       }},
      {"the current folder",
       [&](const fs::path& at) {
         plant(at / "7zz", fs::perms(0755));
         fs::current_path(at);
         // The PATH entry "." resolves to the plant folder only while the current folder is that
         // folder.
         return ".:" + path;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool backup : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (backup ? ", backup session" : ", playback session"));
      // ++n gives each case and session kind its own folder, 10 in all, so no earlier plant is
      // reused.
      const fs::path at = folder() / ("plant-" + std::to_string(++n));
      // PATH is set from what the case returns for this pass only.
      const testing_support::ScopedVariable search("PATH", c.plant(at));
      sim::SimRecorderOptions o;
      o.password = "pw";
      o.archive = sim::SimArchiveKind::kTarGz;
      o.lists[kDay][0] = sim::SimListRecord(1, 2, 3, 60, false);
      sim::SimRecorder recorder(o);
      _FI_INFO_NEW_** lists = nullptr;
      CRvFileStreamClientServer playback;
      CRvFileBackupServer backup_session;
      if (backup) {
        ASSERT_EQ(backup_session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
        ASSERT_EQ(backup_session.Login(), RV_OK);
        lists = backup_session.SetDate(kDay);
      } else {
        ASSERT_EQ(playback.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
        ASSERT_EQ(playback.Login(kDay), RV_OK);
        lists = playback.GetFileLists();
      }
      // The current folder is restored before any assertion, because a failing ASSERT returns from
      // the test and would otherwise leave the process in the plant folder.
      fs::current_path(cwd);
      EXPECT_FALSE(fs::exists(marker)) << std::ifstream(marker).rdbuf();
      ASSERT_NE(lists, nullptr);
      ASSERT_NE(lists[0], nullptr);
      // SimListRecord(1, 2, 3, ...) starts at 3600 + 2 * 60 + 3 = 3723.
      EXPECT_EQ(StartOf(*lists[0]), 3600 + 2 * 60 + 3);
      // Cleared so the next pass starts with no marker and no planted 7-Zip in the data folder.
      fs::remove(marker);
      fs::remove_all(folder() / "7zip");
    }
  }
}

TEST_F(FileListsTest, AZeroSizeLeavesTheListsOfAnEarlierDownload) {
  sim::SimRecorderOptions o;
  o.password = "pw";
  // The recorder sends the size as the text "0".
  o.size_text = "0";
  sim::SimRecorder recorder(o);
  WriteList(folder() / "filelist" / ("127.0.0.1-" + std::to_string(recorder.port())) / kDay /
                "05" / "filelist",
            sim::SimListRecord(4, 0, 0, 60, false));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  ASSERT_NE(session.GetFileLists()[4], nullptr);
  EXPECT_EQ(StartOf(*session.GetFileLists()[4]), 4 * 3600);
  // A zero size is expected to leave no kDay.7z behind in the list folder.
  EXPECT_FALSE(fs::exists(fs::path(session.ListFolder()) / (std::string(kDay) + ".7z")));
}

TEST_F(FileListsTest, PushedListsAreInstalledOnTheHostThreadAndOldNodesOutliveThem) {
  platform::ui::test::UiTestScope ui;
  sim::SimRecorder recorder(SixtyFourChannels(false));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  // Kept so that the node can be read again after a push has replaced it.
  _FI_INFO_NEW_* old_head = session.GetFileLists()[5];
  ASSERT_NE(old_head, nullptr);

  ASSERT_TRUE(recorder.PushDayMask(0x77));
  // Pushed values are installed only while the test processes the UI events, so the test pumps
  // them until the mask shows up.
  ASSERT_TRUE(platform::ui::test::ProcessEventsUntil([&] { return session.GetRecordDayMask() == 0x77u; }));
  ASSERT_TRUE(recorder.PushFileList(kDay));
  ASSERT_TRUE(platform::ui::test::ProcessEventsUntil(
      [&] { return session.GetFileLists()[5] != old_head; }, 20'000));
  ExpectSixtyFourChannels(session.GetFileLists());
  // The replaced generation is still readable (freed one generation late).
  EXPECT_EQ(StartOf(*old_head), 3600 + 5 * 60);
}

// A date change runs on the host's date thread while pushed lists are installed on its window
// thread: the session's lists are replaced one at a time (tsan watches the overlap).
TEST_F(FileListsTest, ADateChangeAndPushedListsReplaceTheListsOneAtATime) {
  platform::ui::test::UiTestScope ui;
  sim::SimRecorder recorder(SixtyFourChannels(false));
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", recorder.port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session.Login(kDay), RV_OK);
  std::atomic<bool> changed{false};
  std::thread date([&] {
    // Three date changes give the pushes several chances to overlap a replacement.
    for (int i = 0; i < 3; ++i) session.SetDate(kDay);
    changed = true;
  });
  while (!changed) {
    recorder.PushFileList(kDay);
    // Pumps events for a fixed time, since the predicate is never true, so each push can be
    // installed while SetDate runs on the other thread.
    platform::ui::test::ProcessEventsUntil([] { return false; }, 100);
    // Reads the lists on this thread while the date thread may be replacing them.
    session.GetFileLists();
  }
  date.join();
  // One more pump installs any pushes still queued before the final check.
  platform::ui::test::ProcessEventsUntil([] { return false; }, 300);
  ExpectSixtyFourChannels(session.GetFileLists());
  session.Disconnect();
}

// The simulated recorder's program, as the sessions start it: recordings on its day and on the
// day before; any other day has none (size "0") and the session goes on.
TEST_F(FileListsTest, TheRecorderProgramServesItsDayAndTheDayBefore) {
  // The program picks its own ports and says which once it listens: ports chosen here and
  // handed over could be taken by another test's listener in between.
  int said_fds[2];
  // The child writes its "port N" line into this pipe, and the parent reads it from the other end.
  ASSERT_EQ(::pipe(said_fds), 0);
  struct Fd {
    int fd;
    // Closes its end on every exit path, including the early return of a failed ASSERT.
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } said_read{said_fds[0]}, said_write{said_fds[1]};
  // Made before the fork: the child only starts the program.
  std::string password = "SIM_DEVICE_PASSWORD=pw";
  std::vector<char*> environment;
  // The child's environment is the test's own with the password appended, and it ends with the
  // null that execve requires.
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(password.data());
  environment.push_back(nullptr);
  // Port 0 lets the program choose its own ports, as the comment above the pipe explains.
  std::string program = SIM_RECORDER_PATH, port_switch = "--port", port_text = "0",
              day_switch = "--day", day = "20270101";
  char* arguments[] = {program.data(), port_switch.data(), port_text.data(), day_switch.data(),
                       day.data(), nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child points its stdout at the pipe before exec; _exit(127) ends a child whose exec failed
  // without running the parent's destructors or exit handlers.
  if (pid == 0) {
    ::dup2(said_fds[1], STDOUT_FILENO);
    ::execve(program.c_str(), arguments, environment.data());
    ::_exit(127);
  }
  ::close(said_write.fd);
  // With the parent's write end closed just above, read returns 0 once the child ends instead of
  // blocking; -1 keeps Fd from closing it again.
  said_write.fd = -1;
  struct Ender {
    pid_t pid;
    // Stops and reaps the child on every exit path, so a failed assertion leaves no recorder
    // running.
    ~Ender() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{pid};
  // "sim-recorder: 127.0.0.1 port N (files on N + 2), ..."
  std::string said;
  std::uint16_t port = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (port == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "the recorder did not come up: " << said;
    pollfd readable{said_read.fd, POLLIN, 0};
    // A timeout or an interrupted poll goes around again, and the deadline check above then ends
    // the wait.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char text[256];
    const ssize_t n = ::read(said_read.fd, text, sizeof text);
    ASSERT_GT(n, 0) << "the recorder ended: " << said;
    said.append(text, static_cast<std::size_t>(n));
    const auto at = said.find(" port ");
    // Waiting for the newline makes sure the number was not cut off between two reads; the + 6
    // skips the six characters of " port ".
    if (at != std::string::npos && said.find('\n', at) != std::string::npos) {
      port = static_cast<std::uint16_t>(std::atoi(said.c_str() + at + 6));
      ASSERT_NE(port, 0) << said;
    }
  }
  CRvFileStreamClientServer session;
  ASSERT_EQ(session.Connect("127.0.0.1", port, "admin", "pw"), RV_OK);
  const std::vector<std::pair<int, int>> segments = {
      {8 * 3600, 1}, {8 * 3600 + 30, 1}, {12 * 3600, 1}};
  ASSERT_EQ(session.Login("20270101"), RV_OK);
  // The program serves four channels with these three segments each: 8:00, 8:00:30 and 12:00.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Walk(session.GetFileLists()[c]), segments) << c;
  EXPECT_EQ(session.GetFileLists()[4], nullptr);
  EXPECT_EQ(session.GetRecordDayMask(), 1u);
  // The day before the program's day carries the same segments, and its month gives a different
  // mask.
  session.SetDate("20261231");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Walk(session.GetFileLists()[c]), segments) << c;
  EXPECT_EQ(session.GetRecordDayMask(), 1u << 30);
  // 20261230 lies in the same month as 20261231, so the mask stays the same even though this day
  // has no lists.
  session.SetDate("20261230");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(session.GetFileLists()[c], nullptr) << c;
  EXPECT_EQ(session.GetRecordDayMask(), 1u << 30);
  session.Disconnect();
}

}  // namespace
}  // namespace clientsdk
