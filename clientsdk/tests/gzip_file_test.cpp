// Inflating a .gz within a cap: what comes out, what is refused, and that a trailer stating a
// small size never lets more than the cap onto the disk.

#include "clientsdk/gzip_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/recorder/gzip_bomb.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A windowBits of 16 + MAX_WBITS makes zlib wrap the output in a gzip header and trailer, so each
// call yields one complete gzip member.
Bytes Gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(::deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
            Z_OK);
  // The buffer is sized from deflateBound plus slack so that one Z_FINISH call can finish the
  // stream. The expectation on Z_STREAM_END catches a buffer that was too small.
  Bytes out(::deflateBound(&z, text.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  // Trimming to total_out drops the unused slack, leaving exactly one member.
  out.resize(z.total_out);
  ::deflateEnd(&z);
  return out;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Drops the last `tail` bytes, so `tail` must not exceed the size. Cutting 3 bytes from a member
// leaves its 8-byte trailer incomplete.
Bytes Cut(Bytes a, std::size_t tail) {
  a.resize(a.size() - tail);
  return a;
}

// XORs one byte, counted from the end, with 0x55. In a gzip trailer the CRC-32 fills the last 8 to
// 5 bytes and the input size the last 4, so from_end 8 spoils the check sum and 4 spoils the size
// field.
Bytes Flip(Bytes a, std::size_t from_end) {
  a[a.size() - from_end] ^= 0x55;
  return a;
}

struct Case {
  const char* name;
  Bytes gz;
  std::uintmax_t cap;
  GzOutcome outcome;
  std::string out;  // what the file holds afterwards when it is done
};

class InflateGzTest : public testing_support::ProgramFolderTest {
 protected:
  // The outcome and what was written.
  std::pair<GzOutcome, std::string> Inflate(const Bytes& gz, std::uintmax_t cap) {
    const fs::path in = folder() / "in.gz", out = folder() / "out";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
    std::FILE* file = std::fopen(out.c_str(), "wb");
    const GzOutcome outcome = InflateGz(in, cap, file);
    // The FILE is closed before the output is read back, so that its buffered writes reach the
    // disk first.
    std::fclose(file);
    std::ifstream written(out, std::ios::binary);
    return {outcome, std::string(std::istreambuf_iterator<char>(written), {})};
  }
};

TEST_F(InflateGzTest, MembersWithinTheCapComeOutAndAnythingElseIsRefused) {
  const Bytes hello = Gzip("hello "), world = Gzip("world");
  const Bytes bomb = sim::SimGzipWithStatedSize({'t', 'a', 'r'}, 4096, 10);
  // "hello " (6 bytes) and "world" (5 bytes) join to 11 bytes, so a cap of 11 passes and a cap of
  // 10 is one byte short.
  const Case cases[] = {
      {"one member", hello, 100, GzOutcome::kDone, "hello "},
      {"two members in a row", Join(hello, world), 100, GzOutcome::kDone, "hello world"},
      {"exactly the cap", Join(hello, world), 11, GzOutcome::kDone, "hello world"},
      {"one byte past the cap", Join(hello, world), 10, GzOutcome::kTooLarge, ""},
      {"cut inside the trailer", Cut(hello, 3), 100, GzOutcome::kBroken, ""},
      {"wrong check sum", Flip(hello, 8), 100, GzOutcome::kBroken, ""},
      {"wrong size field", Flip(hello, 4), 100, GzOutcome::kBroken, ""},
      {"bytes after the last member", Join(hello, {'x', 'y'}), 100, GzOutcome::kBroken, ""},
      {"not gzip", {'7', 'z', 0, 0}, 100, GzOutcome::kBroken, ""},
      {"empty", {}, 100, GzOutcome::kBroken, ""},
      {"stated size below the real one", bomb, 1 << 20, GzOutcome::kBroken, ""},
      {"stated size below the real one, past the cap", bomb, 1000, GzOutcome::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [outcome, out] = Inflate(c.gz, c.cap);
    EXPECT_EQ(outcome, c.outcome);
    // A refusal for size comes before its piece is written: never more than the cap.
    EXPECT_LE(out.size(), c.cap);
    // Only finished cases are checked for content; refusals are held only to the cap.
    if (c.outcome == GzOutcome::kDone) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// Counting alone writes nothing and gives the same outcome.
TEST_F(InflateGzTest, CountingWithoutAFile) {
  const fs::path in = folder() / "in.gz";
  // The same stated-size bomb at a larger scale, with no output file. A cap of 1 MiB is too large,
  // while 65 MiB, above the 64 MiB argument, is broken, matching the table's two bomb cases.
  const Bytes bomb = sim::SimGzipWithStatedSize({1, 2, 3}, 64u << 20, 10 * 1024);
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  EXPECT_EQ(InflateGz(in, 1u << 20, nullptr), GzOutcome::kTooLarge);
  EXPECT_EQ(InflateGz(in, 65u << 20, nullptr), GzOutcome::kBroken);
  // A file that cannot be opened is reported as broken.
  EXPECT_EQ(InflateGz(folder() / "missing.gz", 100, nullptr), GzOutcome::kBroken);
}

}  // namespace
}  // namespace clientsdk
