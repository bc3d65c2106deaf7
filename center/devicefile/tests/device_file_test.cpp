/*
 * Tests the device file's codec and its disk handling. The codec tests cover field offsets, zeroed
 * unused entries, byte-exact round trips, clamping of damaged counts and the cutting of
 * unterminated text. The remaining tests cover carriage-return stripping, file permissions, failed
 * saves and group-name cutting. Offsets are computed by hand: a 4-byte group count, then 16 groups
 * of 7976 bytes. Each group is a 36-byte name, a 4-byte count and 64 records of 124 bytes. The
 * disk tests work in the fixture's program folder and compare the raw bytes read back with
 * Encode's output.
 */
#include "center/devicefile/device_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/gbk.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using engine::protocol::TextOf;

// Offsets written out by hand, apart from the codec, so a misplaced field is caught.
constexpr std::size_t GroupAt(std::size_t g) { return 4 + g * 7976; }
// Example: record 2 of group 1 starts at 4 + 7976 + 40 + 2 × 124 = 8268.
constexpr std::size_t RecordAt(std::size_t g, std::size_t d) { return GroupAt(g) + 40 + d * 124; }

// Writes low byte first, the order GetI32 reads back.
void PutI32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
// Copies the bytes without a terminator, so a text that fills its field stays unterminated.
void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), s.size());
}
// p[3] is widened to unsigned before the shift so a set top bit does not shift into an int's sign
// bit.
std::int32_t GetI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

// The password holds a newline and a 0x1A byte. Port 6666 is 0x1A0A, stored as 0A 1A, which are
// the bytes a text-mode stream treats specially.
DeviceRecord Camera(const std::string& name, const std::string& address, std::int32_t port) {
  DeviceRecord r;
  r.device_type = engine::protocol::kDeviceTypeIpCam;
  SetText(r.name, name);
  SetText(r.address, address);
  r.port = port;
  SetText(r.user, "admin");
  SetText(r.password, "pw\nwith\x1a");
  return r;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(DeviceFileCodec, FieldsLandAtTheirFileOffsets) {
  DeviceFileImage image;
  image.group_count = 2;
  SetText(image.groups[1].name, "lobby");
  image.groups[1].count = 3;
  image.groups[1].devices[2] = Camera("door", "127.0.0.1", 6666);

  const auto bytes = Encode(image);
  // 4 + 16 × 7976 = 127620, whatever the group count.
  ASSERT_EQ(bytes->size(), 127620u);
  const std::uint8_t* p = bytes->data();
  EXPECT_EQ(GetI32(p), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + GroupAt(1))), "lobby");
  EXPECT_EQ(GetI32(p + GroupAt(1) + 36), 3);
  const std::uint8_t* rec = p + RecordAt(1, 2);
  // kDeviceTypeIpCam is stored as 1.
  EXPECT_EQ(GetI32(rec), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 4)), "door");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 40)), "127.0.0.1");
  // The port's low byte comes first: 6666 gives 0A then 1A.
  EXPECT_EQ(rec[76], 0x0A);
  EXPECT_EQ(rec[77], 0x1A);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 80)), "admin");
}

TEST(DeviceFileCodec, UnusedGroupsAndRecordsAreAllZero) {
  DeviceFileImage image;
  image.group_count = 1;
  image.groups[0].count = 1;
  image.groups[0].devices[0] = Camera("door", "127.0.0.1", 6666);
  const auto bytes = Encode(image);
  const std::size_t used_end = RecordAt(0, 1);
  // The used record keeps DeviceRecord's default protocol of 1, yet every byte after that record
  // must be zero, through all unused records and groups.
  ASSERT_EQ(GetI32(bytes->data() + RecordAt(0, 0) + 108), 1);  // the used record's protocol
  const auto first_set = std::find_if(bytes->begin() + static_cast<long>(used_end), bytes->end(),
                                      [](std::uint8_t b) { return b != 0; });
  EXPECT_EQ(first_set, bytes->end())
      << "byte " << (first_set - bytes->begin()) << " of an unused entry is set";
}

TEST(DeviceFileCodec, SoundImageDecodesToTheSameBytes) {
  // Bytes behind a terminator, padding and reserved bytes are kept: other copies of the
  // program may read them.
  std::vector<std::uint8_t> bytes(kDeviceFileSize);
  // The i * 7 pattern fills every byte, including those behind terminators and in padding, so any
  // byte the codec drops or rewrites shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Counts at their maxima pass clamping unchanged.
  PutI32(bytes, 0, 16);
  for (std::size_t g = 0; g < kMaxGroups; ++g) {
    // Each text gets one zero inside its field: the group name at byte 20, name and address at 30
    // of 36, user and password at 5 of 13.
    bytes[GroupAt(g) + 20] = 0;
    PutI32(bytes, GroupAt(g) + 36, 64);
    for (std::size_t d = 0; d < kMaxGroupDevices; ++d) {
      for (std::size_t at : {4u, 40u}) bytes[RecordAt(g, d) + at + 30] = 0;
      for (std::size_t at : {80u, 93u}) bytes[RecordAt(g, d) + at + 5] = 0;
    }
  }
  const auto image = DecodeDeviceFileImage(bytes);
  const auto back = Encode(*image);
  EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin()));
}

// A value for every damaged count field and what the decoder must clamp it to; all 16 groups get
// the same device count.
struct DamagedCount {
  const char* what;
  std::int32_t groups;
  std::int32_t devices;
  std::size_t want_groups;
  std::size_t want_devices;
};

class DeviceFileCounts : public testing::TestWithParam<DamagedCount> {};

TEST_P(DeviceFileCounts, AreClampedToTheFormat) {
  std::vector<std::uint8_t> bytes(kDeviceFileSize);
  PutI32(bytes, 0, GetParam().groups);
  // Groups past the group count are written too, and their counts must be clamped as well.
  for (std::size_t g = 0; g < kMaxGroups; ++g) PutI32(bytes, GroupAt(g) + 36, GetParam().devices);
  const auto image = DecodeDeviceFileImage(bytes);
  EXPECT_EQ(image->GroupCount(), GetParam().want_groups);
  EXPECT_EQ(static_cast<std::size_t>(image->group_count), GetParam().want_groups);
  for (const DeviceGroup& group : image->groups) {
    EXPECT_EQ(static_cast<std::size_t>(group.count), GetParam().want_devices);
  }
}

// Negative counts clamp to 0, and anything above the limits clamps to 16 groups and 64 devices.
INSTANTIATE_TEST_SUITE_P(
    Damaged, DeviceFileCounts,
    testing::Values(DamagedCount{"in_range", 3, 5, 3, 5}, DamagedCount{"full", 16, 64, 16, 64},
                    DamagedCount{"one_over", 17, 65, 16, 64},
                    DamagedCount{"negative", -1, -7, 0, 0},
                    DamagedCount{"huge", 0x7FFFFFFF, 1 << 30, 16, 64}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(DeviceFileCodec, UnterminatedTextsAreTerminatedOnACharacterBoundary) {
  std::vector<std::uint8_t> bytes(kDeviceFileSize);
  PutI32(bytes, 0, 1);
  PutI32(bytes, GroupAt(0) + 36, 1);
  // 34 ASCII bytes and a double-byte character across the last byte of the field.
  const std::string gbk_pair = platform::win::Utf8ToGbk("中");
  ASSERT_EQ(gbk_pair.size(), 2u);
  // The 36-byte name field holds no zero. Keeping 35 bytes would split the character, so only the
  // 34 ASCII bytes remain.
  PutText(bytes, GroupAt(0), std::string(34, 'g') + gbk_pair);
  // A full 36-byte name or address keeps 35 bytes, and a full 13-byte user or password keeps 12,
  // leaving room for a terminator.
  PutText(bytes, RecordAt(0, 0) + 4, std::string(36, 'n'));
  PutText(bytes, RecordAt(0, 0) + 40, std::string(36, '1'));
  PutText(bytes, RecordAt(0, 0) + 80, std::string(13, 'u'));
  PutText(bytes, RecordAt(0, 0) + 93, std::string(13, 'p'));

  const auto image = DecodeDeviceFileImage(bytes);
  EXPECT_EQ(TextOf(image->groups[0].name), std::string(34, 'g'));
  const DeviceRecord& r = image->groups[0].devices[0];
  EXPECT_EQ(TextOf(r.name), std::string(35, 'n'));
  EXPECT_EQ(TextOf(r.address), std::string(35, '1'));
  EXPECT_EQ(TextOf(r.user), std::string(12, 'u'));
  EXPECT_EQ(TextOf(r.password), std::string(12, 'p'));
}

TEST(DeviceFileCodec, ShortInputFillsOnlyItsOwnLength) {
  // 44 bytes: the group count, group 0's name and its count, and no byte of any record.
  std::vector<std::uint8_t> bytes(GroupAt(0) + 40);
  PutI32(bytes, 0, 1);
  PutText(bytes, GroupAt(0), "front");
  PutI32(bytes, GroupAt(0) + 36, 2);
  const auto image = DecodeDeviceFileImage(bytes);
  EXPECT_EQ(image->group_count, 1);
  EXPECT_EQ(TextOf(image->groups[0].name), "front");
  EXPECT_EQ(image->groups[0].count, 2);
  // Records past the input's end stay at their defaults, so the first name reads empty.
  EXPECT_EQ(TextOf(image->groups[0].devices[0].name), "");
}

struct CarriageCase {
  const char* what;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
};

class CarriageReturns : public testing::TestWithParam<CarriageCase> {};

TEST_P(CarriageReturns, OnlyPairsLoseTheirFirstByte) {
  EXPECT_EQ(RemoveCarriageReturns(GetParam().in), GetParam().out);
}

// Only a 0D directly before 0A is dropped. A lone 0D stays, and in 0D 0D 0A only the second 0D
// goes.
INSTANTIATE_TEST_SUITE_P(
    TextMode, CarriageReturns,
    testing::Values(CarriageCase{"pair", {1, 0x0D, 0x0A, 2}, {1, 0x0A, 2}},
                    CarriageCase{"lone_cr", {0x0D, 5, 0x0D}, {0x0D, 5, 0x0D}},
                    CarriageCase{"double_cr", {0x0D, 0x0D, 0x0A}, {0x0D, 0x0A}},
                    CarriageCase{"bare_lf", {0x0A, 0x1A, 0x0A}, {0x0A, 0x1A, 0x0A}},
                    CarriageCase{"empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

using DeviceFileOnDisk = testing_support::ProgramFolderTest;

// Returns the permission bits, with setuid, setgid and sticky included.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Group 0's name goes through GroupNameForFile so it is stored as GBK. Ports 6666 (0A 1A) and 2570
// (0A 0A) put newline bytes into the encoded records.
DeviceFileImage TwoGroups() {
  DeviceFileImage image;
  image.group_count = 2;
  SetText(image.groups[0].name, GroupNameForFile("大门"));
  image.groups[0].count = 1;
  image.groups[0].devices[0] = Camera("gate", "127.0.0.1", 6666);
  SetText(image.groups[1].name, "yard");
  image.groups[1].count = 2;
  image.groups[1].devices[0] = Camera("east", "127.0.0.2", 5505);
  image.groups[1].devices[1] = Camera("west", "ABCDEFGHJ", 2570);  // port bytes 0A 0A
  return image;
}

TEST_F(DeviceFileOnDisk, SaveAndLoadRoundTripWithNewlineBytes) {
  const auto path = folder() / kDeviceFileName;
  const DeviceFileImage image = TwoGroups();
  ASSERT_TRUE(SaveDeviceFile(path, image));
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), kDeviceFileSize);
  // After saving, only the owner may read and write the file.
  EXPECT_EQ(ModeOf(path), 0600u);

  const auto loaded = LoadDeviceFile(path);
  ASSERT_TRUE(loaded);
  // Re-encoding the loaded image must give exactly the bytes on disk.
  const auto again = Encode(*loaded);
  EXPECT_TRUE(std::equal(again->begin(), again->end(), bytes.begin()));
  EXPECT_EQ(loaded->groups[0].devices[0].port, 6666);
  EXPECT_EQ(platform::win::GbkToUtf8(TextOf(loaded->groups[0].name)), "大门");
}

TEST_F(DeviceFileOnDisk, TextModeFormLoadsAsTheImage) {
  const DeviceFileImage image = TwoGroups();
  const auto bytes = Encode(image);
  std::vector<std::uint8_t> text_mode;
  std::size_t added = 0;
  // Inserts a 0D before each 0A, as a text-mode writer would; loading must strip them and give
  // back the binary image.
  for (std::uint8_t b : *bytes) {
    if (b == 0x0A) {
      text_mode.push_back(0x0D);
      ++added;
    }
    text_mode.push_back(b);
  }
  // Makes sure the fixture contains 0A bytes at all; without them the file would be unchanged and
  // prove nothing.
  ASSERT_GT(added, 0u);
  ASSERT_EQ(text_mode.size(), kDeviceFileSize + added);
  WriteBytes(DeviceFilePath(), text_mode);

  const auto loaded = LoadDeviceFile(DeviceFilePath());
  ASSERT_TRUE(loaded);
  const auto again = Encode(*loaded);
  EXPECT_TRUE(std::equal(again->begin(), again->end(), bytes->begin()));
}

TEST_F(DeviceFileOnDisk, MissingFileGivesNothingAndCreatesNothing) {
  EXPECT_EQ(LoadDeviceFile(DeviceFilePath()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(DeviceFilePath()));
}

TEST_F(DeviceFileOnDisk, SaveTightensAnOpenFileToTheOwner) {
  const auto path = DeviceFilePath();
  // A short file at mode 0644 must end up 0600 and at full size after a save over it.
  WriteBytes(path, std::vector<std::uint8_t>(10, 1));
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(SaveDeviceFile(path, TwoGroups()));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadBytes(path).size(), kDeviceFileSize);
}

TEST_F(DeviceFileOnDisk, FailedSaveIsReportedAndLeavesNoTemporary) {
  // A folder in the file's place cannot be replaced, not even by root.
  const auto path = DeviceFilePath();
  std::filesystem::create_directory(path);
  std::ofstream(path / "inside") << "kept";
  EXPECT_FALSE(SaveDeviceFile(path, TwoGroups()));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  int entries = 0;
  // Only the directory itself may remain in the folder, so the failed save left no temporary file
  // behind.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(DeviceFileOnDisk, SaveIntoMissingFolderFails) {
  EXPECT_FALSE(SaveDeviceFile(folder() / "absent" / kDeviceFileName, TwoGroups()));
}

struct NameCase {
  const char* what;
  std::string utf8;
  std::size_t gbk_bytes;
};

class GroupNames : public testing::TestWithParam<NameCase> {};

TEST_P(GroupNames, AreCutToTheNameLimitOnACharacterBoundary) {
  const std::string gbk = GroupNameForFile(GetParam().utf8);
  EXPECT_EQ(gbk.size(), GetParam().gbk_bytes);
  // The cut must end on a character boundary, so GbkPrefixLength over the whole string must return
  // its whole length.
  EXPECT_EQ(platform::win::GbkPrefixLength(gbk, gbk.size()), gbk.size());
  // rfind at position 0 checks that the decoded name is a prefix of the input.
  EXPECT_EQ(GetParam().utf8.rfind(platform::win::GbkToUtf8(gbk), 0), 0u);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit is 35 bytes. 18 two-byte characters (36 bytes) lose one character and leave 34. "a"
// plus 17 characters (35 bytes) fits. "ab" plus 17 characters (36 bytes) drops its last character
// and leaves 34.
INSTANTIATE_TEST_SUITE_P(
    Limit, GroupNames,
    testing::Values(NameCase{"short", "yard", 4}, NameCase{"ascii_at_limit", std::string(35, 'a'), 35},
                    NameCase{"ascii_over", std::string(40, 'a'), 35},
                    NameCase{"wide_even", Repeat("门", 18), 34},
                    NameCase{"wide_after_odd", "a" + Repeat("门", 17), 35},
                    NameCase{"wide_straddling", "ab" + Repeat("门", 17), 34}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace center
