/*
 * Tests CDvfFileWriter against a scratch record folder, with a local clock the test sets by hand.
 * The cases cover file and folder naming, address sanitising, refusal of relative record folders,
 * suffixes for names taken in the same second, and never writing through a symlink. They also
 * cover header contents, timestamp rebasing, length checks, key-frame indexing and its cap, the
 * fixed audio record shape, header refresh during recording, and Reopen. Last come failures when a
 * FullDisk runs out of room mid-frame or before a header. Every file is checked by reading it back
 * with ReadAll.
 */
#include "engine/record/dvf_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine/log/log_file.h"
#include "engine/record/tests/dvf_test_support.h"

namespace {

using dvf_test::Frame;
using dvf_test::FullDisk;
using dvf_test::Long;
using dvf_test::ReadAll;
using engine::protocol::DateTime;
using engine::record::kDvfHeaderSize;
using Result = CDvfFileWriter::WriteResult;

// The clock lambda reads now on every call, so a test moves time by assigning now before Create or
// Reopen.
struct Fixture : testing::Test {
  dvf_test::ScratchFolder root;
  DateTime now{2014, 7, 9, 13, 5, 59};

  std::unique_ptr<CDvfFileWriter> Writer(int camera = 3, std::string address = "192.168.1.20",
                                         std::shared_ptr<engine::record::DvfFileSystem> fs = {}) {
    // Pane 0 throughout. With no file system given, the writer uses its default one.
    return std::make_unique<CDvfFileWriter>(0, camera, std::move(address), root.path(),
                                            [this] { return now; }, std::move(fs));
  }
  // Always long headers, stream version 104.
  static Result Write(CDvfFileWriter& w, const Frame& f) {
    const auto bytes = Long(f);
    return w.WriteFrame(bytes.data(), bytes.size(), 104);
  }
  // Type 0x20 for other frames, 0x10 for key frames. With the default 100-byte payload, a frame
  // takes 118 bytes on disk, the unit the FullDisk budgets below count in.
  static Frame Video(std::uint32_t timestamp, bool key = false, std::size_t size = 100) {
    Frame f;
    f.type = key ? 0x10 : 0x20;
    f.timestamp = timestamp;
    f.payload.assign(size, static_cast<std::uint8_t>(timestamp));
    return f;
  }
};

using DvfWriter = Fixture;

TEST_F(DvfWriter, NamesFilesAndFoldersFromTheLocalTime) {
  struct Case {
    DateTime when;
    int camera;
    std::string address;
    std::string relative;
  };
  // Folder and file names come from now, zero-padded. The camera number appears both in the folder
  // and as the name's suffix.
  const Case cases[] = {
      {{2014, 7, 9, 13, 5, 59}, 3, "192.168.1.20", "192.168.1.20/20140709/camera 03/20140709-130559-03.dvf"},
      {{2009, 1, 2, 3, 4, 5}, 12, "cam.example", "cam.example/20090102/camera 12/20090102-030405-12.dvf"},
      // Addresses never climb out of the record folder or add folders.
      {{2014, 7, 9, 0, 0, 0}, 1, "../../etc", ".._.._etc/20140709/camera 01/20140709-000000-01.dvf"},
      {{2014, 7, 9, 0, 0, 0}, 1, "..", "__/20140709/camera 01/20140709-000000-01.dvf"},
      {{2014, 7, 9, 0, 0, 0}, 1, "a/b\\c d", "a_b_c_d/20140709/camera 01/20140709-000000-01.dvf"},
  };
  for (const Case& c : cases) {
    now = c.when;
    auto writer = Writer(c.camera, c.address);
    ASSERT_TRUE(writer->Create()) << c.address;
    EXPECT_EQ(writer->path(), root.path() + "/" + c.relative);
    EXPECT_TRUE(std::filesystem::is_regular_file(writer->path())) << c.address;
    // Create already writes the full header, so a new file is exactly kDvfHeaderSize bytes.
    EXPECT_EQ(std::filesystem::file_size(writer->path()), kDvfHeaderSize);
  }
}

TEST_F(DvfWriter, RecordFolderMustBeAbsolute) {
  // Anything not starting with '/' is refused, including the empty string, a drive path and
  // "./rec". Create fails and nothing is left open.
  for (const char* folder : {"", "records", "C:\\records", "./rec"}) {
    CDvfFileWriter writer(0, 1, "10.0.0.1", folder, [this] { return now; });
    EXPECT_FALSE(writer.Create()) << folder;
    EXPECT_FALSE(writer.IsOpen());
  }
}

TEST_F(DvfWriter, SameSecondGetsASuffixInsteadOfLosingTheRecording) {
  // Three writers for the same camera in the same second share one base name.
  auto first = Writer(), second = Writer(), third = Writer();
  ASSERT_TRUE(first->Create());
  ASSERT_TRUE(second->Create());
  ASSERT_TRUE(third->Create());
  const std::string stem = root.path() + "/192.168.1.20/20140709/camera 03/20140709-130559-03";
  EXPECT_EQ(first->path(), stem + ".dvf");
  EXPECT_EQ(second->path(), stem + "_1.dvf");
  EXPECT_EQ(third->path(), stem + "_2.dvf");
  // The frame goes to the second writer's own file, not to the first file of that name.
  EXPECT_EQ(Write(*second, Video(1, true)), Result::kWritten);
  second->Close();
  EXPECT_EQ(ReadAll(stem + "_1.dvf").frames.size(), 1u);
  EXPECT_EQ(ReadAll(stem + ".dvf").frames.size(), 0u);
}

TEST_F(DvfWriter, ExistingLinkIsNeverFollowed) {
  const std::string folder = root.path() + "/192.168.1.20/20140709/camera 03";
  std::filesystem::create_directories(folder);
  const std::string victim = root.path() + "/victim";
  std::ofstream(victim) << "keep";
  // A link sits at the exact name the writer would choose.
  std::filesystem::create_symlink(victim, folder + "/20140709-130559-03.dvf");
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  // The writer treats the link as a taken name and moves to the suffix; the link's target keeps
  // its 4 bytes.
  EXPECT_EQ(writer->path(), folder + "/20140709-130559-03_1.dvf");
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}

TEST_F(DvfWriter, HeaderHoldsTheStreamDescription) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  writer->SetPictureSize(704, 576);
  writer->SetCodec(1);
  // The header is written again in place, now with 704x576 and codec 1.
  ASSERT_TRUE(writer->UpdateHeader());
  ASSERT_EQ(Write(*writer, Video(5000, true)), Result::kWritten);
  writer->Close();
  std::ifstream in(writer->path(), std::ios::binary);
  std::vector<std::uint8_t> bytes(kDvfHeaderSize);
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  // Byte 0 is the file marker, byte 3 the stream version, 8 and 12 the little-endian width and
  // height, 26 the codec.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[3], 104);
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 704);
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 576);
  EXPECT_EQ(bytes[26], 1);
  // One index entry: the first frame at 16,032, time 0.
  EXPECT_EQ(bytes[32] | bytes[33] << 8 | bytes[34] << 16, 16032);
  // Entry 1 is empty, so the index holds just the one entry.
  EXPECT_EQ(bytes[40], 0);
}

TEST_F(DvfWriter, TimeStampsAreRebasedToFileTime) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> stamps;
    std::vector<std::uint32_t> stored;
  };
  // The first video frame is stored at 0, and later ones add their step from the previous raw
  // stamp. As the cases show, a backward step or a jump over 10 s advances the stored time by 40
  // ms instead.
  const Case cases[] = {
      {"steady", {5000, 5040, 5080}, {0, 40, 80}},
      {"clock goes back", {5000, 5040, 4000, 4040}, {0, 40, 80, 120}},
      {"jump over 10 s", {5000, 5040, 60000, 60040}, {0, 40, 80, 120}},
      {"zero stamp takes the last", {5000, 5040, 0, 5120}, {0, 40, 80, 160}},
      {"wraps past 2^32", {0xFFFFFFF0u, 0x18, 0x40}, {0, 40, 80}},
      {"10 s exactly is kept", {1000, 11000}, {0, 10000}},
  };
  for (const Case& c : cases) {
    auto writer = Writer();
    ASSERT_TRUE(writer->Create());
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      ASSERT_EQ(Write(*writer, Video(c.stamps[i], i == 0)), Result::kWritten) << c.what;
    }
    writer->Close();
    const auto back = ReadAll(writer->path());
    ASSERT_EQ(back.frames.size(), c.stored.size()) << c.what;
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(back.frames[i].timestamp_ms, c.stored[i]) << c.what << " frame " << i;
    }
    // The header duration equals the stored time of the last frame.
    EXPECT_EQ(static_cast<std::uint32_t>(back.header.description.duration_ms), c.stored.back()) << c.what;
    EXPECT_TRUE(back.clean_end);
    std::filesystem::remove(writer->path());
  }
}

TEST_F(DvfWriter, ShortHeadersAreWidenedAndFieldsKept) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  Frame f = Video(7000, true, 300);
  // Any packed value will do: the writer only copies it through.
  f.date_time = 14 | 7 << 6 | 9 << 10 | 13u << 15 | 5u << 20 | 59u << 26;
  f.milliseconds = 321;
  const auto bytes = dvf_test::Short(f);
  // Version 103 tells the writer the 16-byte form is coming.
  ASSERT_EQ(writer->WriteFrame(bytes.data(), bytes.size(), 103), Result::kWritten);
  writer->Close();
  const auto back = ReadAll(writer->path());
  ASSERT_EQ(back.frames.size(), 1u);
  EXPECT_EQ(back.frames[0].payload_length, 300u);
  EXPECT_EQ(back.frames[0].packed_date_time, f.date_time);
  EXPECT_EQ(back.frames[0].milliseconds, 321);
  // Short headers carry no stream field, so the widened header holds 0.
  EXPECT_EQ(back.frames[0].stream_bits, 0);
  EXPECT_EQ(back.payloads[0], f.payload);
  EXPECT_EQ(back.header.description.stream_version, 104);  // the file holds 18-byte headers
}

TEST_F(DvfWriter, FramesWhoseLengthLiesAreRejected) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  auto good = Long(Video(1000, true, 50));
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t length;
  };
  // The frame carries 50 payload bytes. Each case breaks the agreement between the length field
  // and the size passed, by one.
  const Case cases[] = {{"shorter than a header", 17, 50},
                        {"length says more", good.size(), 51},
                        {"length says less", good.size(), 49}};
  for (const Case& c : cases) {
    auto bytes = good;
    dvf_test::Put32(bytes, 6, c.length);
    EXPECT_EQ(writer->WriteFrame(bytes.data(), c.size, 104), Result::kRejected) << c.what;
  }
  // An empty frame is skipped rather than rejected. Across all these calls nothing past the header
  // reaches the file.
  EXPECT_EQ(writer->WriteFrame(good.data(), 0, 104), Result::kSkipped);
  EXPECT_EQ(std::filesystem::file_size(writer->path()), kDvfHeaderSize);
}

TEST_F(DvfWriter, KeyFramesMoreThanTwoSecondsApartAreIndexed) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  // 25 frames a second, a key frame every second, for 10 seconds.
  for (std::uint32_t i = 0; i < 250; ++i) {
    // A key frame every 25 frames, i.e. every 1000 ms of the 40 ms steps.
    ASSERT_EQ(Write(*writer, Video(1000 + i * 40, i % 25 == 0, 20)), Result::kWritten);
  }
  writer->Close();
  const auto back = ReadAll(writer->path());
  // Only key frames more than 2 s after the last indexed one are indexed. The 1000 and 2000 ms
  // gaps are passed over, and 3000 is taken, four times in all.
  ASSERT_EQ(back.header.index_count, 4u);
  const std::int32_t times[] = {0, 3000, 6000, 9000};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.header.index[i].time_ms, times[i]);
    // Every frame is 40 ms after the previous one from stored time 0, so time / 40 is the frame's
    // position in the file.
    const std::size_t frame = static_cast<std::size_t>(times[i] / 40);
    EXPECT_EQ(back.header.index[i].offset, back.offsets[frame]) << i;
  }
}

TEST_F(DvfWriter, IndexStopsAt2000Entries) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  for (std::uint32_t i = 0; i < 2010; ++i) {
    // Each key frame is 2100 ms after the previous one, so every one qualifies for the index.
    ASSERT_EQ(Write(*writer, Video(i * 2100, true, 4)), Result::kWritten);
  }
  writer->Close();
  const auto back = ReadAll(writer->path());
  EXPECT_EQ(back.frames.size(), 2010u);
  // Indexing stops at the cap, but the last 10 frames are still written and still counted in the
  // duration.
  EXPECT_EQ(back.header.index_count, 2000u);
  EXPECT_EQ(back.header.index[1999].time_ms, 1999 * 2100);
  EXPECT_EQ(back.header.description.duration_ms, 2009 * 2100);
}

// Six records of 1,024 bytes for every audio frame: a longer payload loses its excess (and says
// so in the log) rather than the frame its shape.
TEST_F(DvfWriter, AudioIsStoredAsSixZeroFilledRecordsOf1024Bytes) {
  struct Case {
    std::size_t payload;
    std::size_t records;
    bool logged;
  };
  const std::string log_path = root.path() + "/dvf.log";
  engine::CLogFile log;
  ASSERT_EQ(log.Open(log_path), 0);
  // 6144 bytes is exactly six records. Longer payloads are cut and logged; shorter ones are
  // zero-padded.
  for (const Case& c : {Case{1008, 6, false}, Case{6144, 6, false}, Case{7000, 6, true},
                        Case{20000, 6, true}, Case{10, 6, false}}) {
    // Emptying the log before each case means the search for "audio" sees only this case's
    // message.
    std::filesystem::resize_file(log_path, 0);
    auto writer = Writer();
    writer->SetLog(&log);
    ASSERT_TRUE(writer->Create());
    Frame audio;
    audio.type = 0x01;
    audio.timestamp = 777;
    // Payload bytes run 1..251 and are never zero, so the zero padding cannot be mistaken for
    // data.
    for (std::size_t i = 0; i < c.payload; ++i) audio.payload.push_back(static_cast<std::uint8_t>(i % 251 + 1));
    ASSERT_EQ(Write(*writer, audio), Result::kWritten);
    writer->Close();
    const auto back = ReadAll(writer->path());
    ASSERT_EQ(back.frames.size(), c.records) << c.payload;
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < c.records; ++i) {
      EXPECT_EQ(back.frames[i].frame_type, 0x01);
      EXPECT_EQ(back.frames[i].payload_length, 1024u);
      // No video frame came first, and the records keep the raw stamp 777.
      EXPECT_EQ(back.frames[i].timestamp_ms, 777u);
      joined.insert(joined.end(), back.payloads[i].begin(), back.payloads[i].end());
    }
    std::vector<std::uint8_t> expected = audio.payload;
    expected.resize(c.records * 1024, 0);
    EXPECT_EQ(joined, expected) << c.payload;
    std::ifstream in(log_path);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("audio") != std::string::npos, c.logged) << logged;
    std::filesystem::remove(writer->path());
  }
}

TEST_F(DvfWriter, HeaderIsRefreshedWhileRecordingSoACrashLeavesAReadableFile) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  // Key frames at 0 and 4000 ms of stored time. Their gap exceeds 2 s, so both are indexed.
  for (std::uint32_t i = 0; i < 200; ++i) {  // 8 seconds, a key frame every 4 seconds
    ASSERT_EQ(Write(*writer, Video(i * 40, i % 100 == 0, 30)), Result::kWritten);
  }
  // Read while the writer is still open, as after a crash.
  const auto back = ReadAll(writer->path());
  EXPECT_EQ(back.frames.size(), 200u);
  EXPECT_EQ(back.header.index_count, 2u);
  // The last frame is stored at 7960. The bound lets the header on disk lag it by up to 2 s.
  EXPECT_GE(back.header.description.duration_ms, 7960 - 2000);
  EXPECT_TRUE(back.clean_end);
}

TEST_F(DvfWriter, ReopenStartsANewFileAndFinishesTheOld) {
  auto writer = Writer();
  ASSERT_TRUE(writer->Create());
  ASSERT_EQ(Write(*writer, Video(100, true)), Result::kWritten);
  ASSERT_EQ(Write(*writer, Video(140)), Result::kWritten);
  const std::string first = writer->path();
  // A later clock gives Reopen a name of its own.
  now.hour = 14;
  now.minute = 0;
  now.second = 1;
  ASSERT_TRUE(writer->Reopen());
  EXPECT_NE(writer->path(), first);
  ASSERT_EQ(Write(*writer, Video(9000, true)), Result::kWritten);
  ASSERT_EQ(Write(*writer, Video(9040)), Result::kWritten);
  writer->Close();
  // Reopen finished the first file: 100 and 140 give a duration of 40.
  EXPECT_EQ(ReadAll(first).header.description.duration_ms, 40);
  const auto second = ReadAll(writer->path());
  ASSERT_EQ(second.frames.size(), 2u);
  EXPECT_EQ(second.frames[0].timestamp_ms, 0u);  // a new time base
  // The new file's index starts with its own first frame, directly after the header.
  EXPECT_EQ(second.header.index[0].offset, kDvfHeaderSize);
}

// A write that fails halfway through a frame closes the file whole: the torn frame is cut off
// and the header is rewritten over the frames before it, so every reader finds a clean end and
// the index and duration of what is there. Recording has stopped and says why.
TEST_F(DvfWriter, AFailingWriteClosesTheFileWhole) {
  // Room for the header, five frames of 118 bytes and 40 bytes of the sixth.
  auto disk = std::make_shared<FullDisk>(kDvfHeaderSize + 5 * 118 + 40);
  // Frames 0 to 4 fit whole, and frame 5 gets only 40 of its 118 bytes.
  auto writer = Writer(3, "192.168.1.20", disk);
  ASSERT_TRUE(writer->Create());
  std::vector<Result> results;
  // Key frames at stored 0 and 120 ms. The second is under 2 s after the first, so the index keeps
  // one entry.
  for (std::uint32_t i = 0; i < 10; ++i) results.push_back(Write(*writer, Video(i * 40, i % 3 == 0)));
  const auto first_failure = std::find(results.begin(), results.end(), Result::kFailed);
  // The first kFailed is frame 5, and every later call fails too because the file is closed.
  ASSERT_EQ(first_failure - results.begin(), 5);
  EXPECT_TRUE(std::all_of(first_failure, results.end(), [](Result r) { return r == Result::kFailed; }));
  EXPECT_TRUE(writer->failed());
  EXPECT_EQ(writer->error(), ENOSPC);
  EXPECT_FALSE(writer->IsOpen());
  // The 40 torn bytes are cut off, leaving the five whole frames.
  EXPECT_EQ(std::filesystem::file_size(writer->path()), kDvfHeaderSize + 5 * 118);
  EXPECT_EQ(disk->budget(), 40u) << "the torn frame's bytes are given back";
  const auto back = ReadAll(writer->path());
  EXPECT_TRUE(back.clean_end);
  ASSERT_EQ(back.frames.size(), 5u);
  EXPECT_EQ(back.frames.back().timestamp_ms, 160u);
  EXPECT_EQ(back.header.description.duration_ms, 160) << "the duration of the frames in the file";
  EXPECT_EQ(back.header.index_count, 1u);
  EXPECT_EQ(back.header.index[0].offset, kDvfHeaderSize);
}

// The .dvf files under a folder, by name.
std::vector<std::filesystem::path> DvfFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().extension() == ".dvf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A file whose header cannot be written is no recording: it does not stay behind, and the writer
// names no file.
TEST_F(DvfWriter, ACreateThatCannotWriteItsHeaderFails) {
  // A budget of 100 bytes is smaller than the header, so Create cannot write it.
  auto writer = Writer(3, "192.168.1.20", std::make_shared<FullDisk>(100));
  EXPECT_FALSE(writer->Create());
  EXPECT_TRUE(writer->failed());
  EXPECT_EQ(writer->error(), ENOSPC);
  EXPECT_EQ(writer->path(), "");
  // The partial file is removed rather than left behind.
  EXPECT_TRUE(DvfFiles(root.path()).empty());
}

// A new file that cannot write its header never takes the place of the last real one: after a
// failed write closed the file, a new file (at the hour, or once room was reported) that fails
// too leaves the path on the closed file, which is there, whole, and alone.
TEST_F(DvfWriter, ANewFileThatFailsLeavesThePathOnTheLastRealFile) {
  // Two whole frames, then 40 bytes of the third. Cutting the torn frame returns those 40, which
  // is still less than a header needs.
  auto disk = std::make_shared<FullDisk>(kDvfHeaderSize + 2 * 118 + 40);
  auto writer = Writer(3, "192.168.1.20", disk);
  ASSERT_TRUE(writer->Create());
  const std::string first = writer->path();
  Result result = Result::kWritten;
  for (std::uint32_t i = 0; i < 10 && result != Result::kFailed; ++i) {
    result = Write(*writer, Video(i * 40, i == 0));
  }
  ASSERT_EQ(result, Result::kFailed);
  // Create and Reopen are each tried through a member pointer; both must fail the same way.
  for (const auto& begin : {&CDvfFileWriter::Create, &CDvfFileWriter::Reopen}) {
    ++now.minute;  // each new file has a name of its own
    EXPECT_FALSE(((*writer).*begin)());
    EXPECT_EQ(writer->error(), ENOSPC);
    EXPECT_EQ(writer->path(), first);
  }
  // Neither failed attempt leaves a file; only the first one remains.
  EXPECT_EQ(DvfFiles(root.path()), std::vector<std::filesystem::path>{first});
  const auto back = ReadAll(first);
  EXPECT_TRUE(back.clean_end);
  EXPECT_EQ(back.frames.size(), 2u);
}

}  // namespace
