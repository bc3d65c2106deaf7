// List records, list files and the client's own arithmetic (paths, frame delays).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clientsdk/file_stream_client.h"
#include "clientsdk/record_file_list.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a program folder from the base fixture. Lists are written under it as
// day/NN/filelist, and that folder plus "/" and the day are what SetSource receives.
class RecordFileListTest : public testing_support::ProgramFolderTest {
 protected:
  void WriteList(const std::string& day, int nn, const Bytes& bytes) {
    char name[8];
    // The folder name is two digits with zero padding. For example, 3 becomes "03", which the
    // first test expects at list index 2.
    std::snprintf(name, sizeof name, "%02d", nn);
    const fs::path dir = folder() / day / name;
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Load reads it.
    std::ofstream(dir / "filelist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Join(std::initializer_list<Bytes> records) {
    Bytes out;
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
  }
  // Follows pNext from the head and records each node's start and type. A null head gives an empty
  // vector.
  std::vector<std::pair<int, int>> Walk(_FI_INFO_NEW_* head) {
    std::vector<std::pair<int, int>> out;  // (start, type)
    for (auto* n = head; n != nullptr; n = n->pNext) out.push_back({StartOf(*n), n->byType});
    return out;
  }
};

// Overwrites byte 0, which the first test reads back as byType. Records left untouched come back
// as type 1.
Bytes Typed(Bytes record, std::uint8_t type) {
  record[0] = type;
  return record;
}

TEST_F(RecordFileListTest, SortsKeepsEqualStartsInFileOrderAndDropsBadRecords) {
  // Runs once per record width, 12 bytes and 24 bytes, with identical records and an identical
  // expected result.
  for (const bool wide : {false, true}) {
    const Bytes list = Join({
        sim::SimListRecord(9, 0, 0, 60, wide),
        Typed(sim::SimListRecord(8, 0, 0, 60, wide), 7),
        sim::SimListRecord(8, 30, 0, 0, wide),     // no length: dropped
        sim::SimListRecord(8, 40, 0, 3901, wide),  // too long: dropped
        sim::SimListRecord(8, 50, 0, 3900, wide),  // the longest kept
        // Times that are no time of day (they would sort apart from their start): dropped.
        sim::SimListRecord(8, 60, 0, 60, wide),
        sim::SimListRecord(7, 0, 60, 60, wide),
        sim::SimListRecord(24, 0, 0, 60, wide),
        Typed(sim::SimListRecord(8, 0, 0, 60, wide), 8),
        Bytes(5, 1),  // a partial record is ignored
    });
    WriteList("20261212", 3, list);
    CRecordFileList lists;
    // The first argument selects the record width: 1 for 24-byte records, 0 for 12-byte records.
    lists.SetSource(wide ? 1 : 0, folder().string() + "/", "20261212");
    lists.Load();
    // Results are sorted by start in seconds: 8:00 is 28800, 8:50 is 31800 and 9:00 is 32400. The
    // two 8:00 records keep file order, type 7 before type 8. The 9:00 record is first in the file
    // but comes last.
    const std::vector<std::pair<int, int>> expected = {
        {8 * 3600, 7}, {8 * 3600, 8}, {8 * 3600 + 50 * 60, 1}, {9 * 3600, 1}};
    EXPECT_EQ(Walk(lists.GetLists()[2]), expected) << (wide ? "24-byte" : "12-byte");
    for (int c = 0; c < kChannels; ++c) {
      if (c == 2) continue;
      EXPECT_EQ(lists.GetLists()[c], nullptr);
    }
  }
}

TEST_F(RecordFileListTest, DayWithoutFilesGivesEmptyListsAndBadDayTextsReadNothing) {
  WriteList("20261212", 1, sim::SimListRecord(9, 0, 0, 60, false));
  // Only 20261212 has a list. A day with no folder, a text with a parent step, a seven-digit text
  // and an empty text must each leave every channel empty.
  for (const char* day : {"20261213", "../20261212", "2026121", ""}) {
    CRecordFileList lists;
    lists.SetSource(0, folder().string() + "/", day);
    lists.Load();
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(lists.GetLists()[c], nullptr) << day;
  }
}

TEST(ListRecordTest, FieldsOfA24ByteRecord) {
  const Bytes r = sim::SimListRecord(23, 59, 58, 3600, true, 'D', 1, 0x123456789AULL);
  const _FI_INFO_NEW_ node = DecodeListRecord(r);
  EXPECT_EQ(node.byHour, 23);
  EXPECT_EQ(node.byMinute, 59);
  EXPECT_EQ(node.bySecond, 58);
  EXPECT_EQ(node.chDrive, 'D');
  EXPECT_EQ(node.byStorage, 1);
  EXPECT_EQ(node.wDuration, 3600);
  EXPECT_EQ(node.i64Offset, 0x123456789AULL);
  EXPECT_EQ(node.pNext, nullptr);
  // A 12-byte prefix decodes without the offset, so i64Offset comes from beyond the first 12
  // bytes.
  EXPECT_EQ(DecodeListRecord(Bytes(r.begin(), r.begin() + 12)).i64Offset, 0u);
}

// With storage 0, the path names a file whose camera number is the channel plus one, and the name
// carries the record's HHMMSS. With storage 1, the path is drive, day plus time, and then the byte
// offset.
TEST(RemotePathTest, FileAndRawStorageForms) {
  _FI_INFO_NEW_ node = DecodeListRecord(sim::SimListRecord(8, 5, 9, 60, true, 'C'));
  EXPECT_EQ(CRvFileStreamClient::RemotePath(node, "20261212", 2),
            "C:\\DVRfiles\\20261212\\camera 03\\20261212-080509-03.dvf");
  EXPECT_EQ(CRvFileStreamClient::RemotePath(node, "20261212", 2),
            sim::SimDvfPath('C', "20261212", 2, 8, 5, 9));
  node.byStorage = 1;
  node.i64Offset = 987654321012ULL;
  EXPECT_EQ(CRvFileStreamClient::RemotePath(node, "20261212", 2), "C:20261212080509:987654321012");
}

// Expected delays: in state 3 the delay is 40 divided by the speed (speed 4 gives 10, speed 8
// gives 5). In state 6 it is 40 times the speed (speed 2 gives 80, speed 4 gives 160). State 2
// stays at 40 for steps of 0, 40 and 500, and speed 0 also gives 40.
TEST(FrameDelayTest, DelayTable) {
  struct Case {
    int state;
    int speed;
    std::uint32_t step;
    int delay;
  } cases[] = {
      {2, 1, 40, 40}, {3, 4, 40, 10}, {6, 4, 40, 160}, {2, 1, 500, 40}, {2, 1, 0, 40},
      {3, 8, 40, 5},  {6, 2, 40, 80}, {6, 8, 60, 40},  {3, 0, 40, 40},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh client. The call at 1000 is discarded, and the checked call comes
    // c.step after it.
    CRvFileStreamClient client(nullptr, nullptr, nullptr, 0, "");
    client.SetPlayStateSpeed(c.state, c.speed);
    client.GetFrameDelay(1000);
    EXPECT_EQ(client.GetFrameDelay(1000 + c.step), c.delay)
        << "state " << c.state << " speed " << c.speed << " step " << c.step;
  }
}

}  // namespace
}  // namespace clientsdk
