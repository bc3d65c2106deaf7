/*
 * Tests DvfReader on small files built in memory: a zeroed header with marker byte 1 and one index
 * entry pointing at the first frame, followed by raw frames. Each case checks whether Open accepts
 * the file and which NextFrame results follow it. The cases cover truncated headers, frames cut
 * short, length fields that run past the data, and a payload length over the reader's cap. A
 * second test checks that the index count stops at the first empty entry.
 */
#include "engine/record/dvf_reader.h"

#include <gtest/gtest.h>

#include "engine/record/tests/dvf_test_support.h"

namespace {

using engine::record::DvfReader;
using engine::record::kDvfHeaderSize;
using engine::record::MemorySource;

// Index entries are 8 bytes each from offset 32: the frame offset, then the time at +4. So entry 0
// (32/36) points just past the header, at the first frame, or at the end when there are no frames.
std::vector<std::uint8_t> FileWith(std::vector<std::vector<std::uint8_t>> frames) {
  std::vector<std::uint8_t> file(kDvfHeaderSize, 0);
  file[0] = 1;
  dvf_test::Put32(file, 32, kDvfHeaderSize);  // one index entry
  for (const auto& f : frames) file.insert(file.end(), f.begin(), f.end());
  return file;
}

// Calls NextFrame at most 10 times and stops after the first result that is not kFrame, so the
// vector ends with the terminal result. It is empty when Open fails.
std::vector<DvfReader::Next> ReadSteps(const std::vector<std::uint8_t>& file, bool* opened) {
  DvfReader reader;
  *opened = reader.Open(MemorySource(file.data(), file.size()));
  std::vector<DvfReader::Next> steps;
  if (!*opened) return steps;
  for (int i = 0; i < 10; ++i) {
    engine::protocol::FrameHeader frame;
    std::vector<std::uint8_t> payload;
    steps.push_back(reader.NextFrame(&frame, &payload));
    if (steps.back() != DvfReader::Next::kFrame) break;
  }
  return steps;
}

TEST(DvfReader, EveryLengthIsChecked) {
  using N = DvfReader::Next;
  dvf_test::Frame frame;
  frame.payload.assign(40, 7);
  const auto good = dvf_test::Long(frame);
  auto lying = good;
  // The length field at 6 claims 41 payload bytes where 40 follow. As the last frame of a file it
  // asks for one byte more than remains.
  dvf_test::Put32(lying, 6, 41);
  auto huge = good;
  // A payload length the reader's cap refuses.
  dvf_test::Put32(huge, 6, 0x18C001);
  std::vector<std::uint8_t> huge_file = FileWith({huge});
  // Pads the file so the claimed payload bytes really exist. kBad can then come only from the cap,
  // not from a short read.
  huge_file.resize(huge_file.size() + 0x18C001);  // enough bytes: the cap alone refuses it

  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    bool opens;
    std::vector<N> steps;
  };
  auto bad_marker = FileWith({});
  // Marker byte 2 instead of 1: Open must refuse the file.
  bad_marker[0] = 2;
  auto cut_header = FileWith({});
  // One byte short of kDvfHeaderSize, so the file header itself is incomplete.
  cut_header.pop_back();
  const Case cases[] = {
      {"no frames", FileWith({}), true, {N::kEnd}},
      {"two frames", FileWith({good, good}), true, {N::kFrame, N::kFrame, N::kEnd}},
      {"header cut short", cut_header, false, {}},
      {"not a file header", bad_marker, false, {}},
      {"frame header cut", FileWith({{good.begin(), good.begin() + 10}}), true, {N::kBad}},
      {"length past the end", FileWith({good, lying}), true, {N::kFrame, N::kBad}},
      {"payload over the cap", huge_file, true, {N::kBad}},
  };
  for (const Case& c : cases) {
    bool opened = false;
    EXPECT_EQ(ReadSteps(c.file, &opened), c.steps) << c.what;
    EXPECT_EQ(opened, c.opens) << c.what;
  }
}

TEST(DvfReader, IndexCountEndsAtTheFirstEmptyEntry) {
  auto file = FileWith({});
  // Entry 1 (offset at 40, time at 44). Together with entry 0 from FileWith, this gives a count of
  // 2.
  dvf_test::Put32(file, 40, 20000);
  dvf_test::Put32(file, 44, 3000);
  // Entry 3. Entry 2 at 48 stays zero, so counting ends before this one.
  dvf_test::Put32(file, 56, 30000);  // after a gap: not counted
  DvfReader reader;
  ASSERT_TRUE(reader.Open(MemorySource(file.data(), file.size())));
  EXPECT_EQ(reader.header().index_count, 2u);
  EXPECT_EQ(reader.header().index[1].offset, 20000u);
  EXPECT_EQ(reader.header().index[1].time_ms, 3000);
}

}  // namespace
