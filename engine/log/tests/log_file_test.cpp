/*
 * Checks the log's line format and its cut, that nothing is written without an open file, the size
 * Open returns and its start-over at 50 MiB, and that lines from concurrent writers stay whole.
 * The fixture gives each test a fresh temporary directory and a log path in it that does not exist
 * yet. FormatLine is tested directly with fixed times; the other tests go through real files.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log/log_file.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX and creates the directory, so tests never share files.
    char tmpl[] = "/tmp/logfile-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "Center_log.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes one byte, then resize_file extends the file to `size`, so a 50 MiB log exists without
  // the test writing its bytes.
  void MakeSparse(std::int64_t size) const {
    std::ofstream(path_, std::ios::binary).put('x');
    fs::resize_file(path_, static_cast<std::uintmax_t>(size));
  }

  fs::path dir_;
  std::string path_;
};

// One whole line: the 23-byte head, any text without a newline, then the newline.
const std::regex kLine(R"(\d{4} \d{2}:\d{2}:\d{2}   \d{3}--- [^\n]*\n)");

TEST(LogLine, Format) {
  struct Case {
    int month, day, hour, minute, second, ms;
    std::string text, want;
  };
  const Case cases[] = {
      {7, 9, 14, 3, 7, 45, "exit center!!", "0709 14:03:07   045--- exit center!!\n"},
      {12, 31, 23, 59, 59, 999, "", "1231 23:59:59   999--- \n"},
      {1, 2, 3, 4, 5, 6, "CDevice release IP ==127.0.0.1",
       "0102 03:04:05   006--- CDevice release IP ==127.0.0.1\n"},
  };
  for (const Case& c : cases) {
    platform::win::SystemTime t;
    t.year = 2014;
    t.month = static_cast<std::uint16_t>(c.month);
    t.day = static_cast<std::uint16_t>(c.day);
    t.hour = static_cast<std::uint16_t>(c.hour);
    t.minute = static_cast<std::uint16_t>(c.minute);
    t.second = static_cast<std::uint16_t>(c.second);
    t.milliseconds = static_cast<std::uint16_t>(c.ms);
    EXPECT_EQ(CLogFile::FormatLine(t, c.text), c.want);
  }
}

TEST(LogLine, LongTextIsCutOnACharacterBoundaryAndKeepsItsNewline) {
  const std::string ascii(5000, 'a');
  // 23 head bytes + 999 of the 5000 'a's + the newline = 1023.
  const std::string line = CLogFile::FormatLine({}, ascii);
  EXPECT_EQ(line.size(), CLogFile::kMaxLine);
  EXPECT_EQ(line.back(), '\n');

  // Three-byte characters: the cut must not leave a partial one before the newline.
  std::string wide;
  // 600 characters make 1800 bytes of text; the 999-byte room holds exactly 333 characters, so the
  // cut keeps 333 whole ones.
  for (int i = 0; i < 600; ++i) wide += "\xE6\x91\x84";  // 摄
  const std::string cut = CLogFile::FormatLine({}, wide);
  ASSERT_LE(cut.size(), CLogFile::kMaxLine);
  // Drops the 23-byte head and the trailing newline, leaving only the text.
  const std::string body = cut.substr(23, cut.size() - 24);
  EXPECT_EQ(body.size() % 3, 0u);
  EXPECT_EQ(body.substr(body.size() - 3), "\xE6\x91\x84");
}

TEST_F(LogFileTest, WriteWithoutOpenFileWritesNothing) {
  CLogFile log;
  EXPECT_EQ(log.Write("nothing"), 0);
  LogWrite(nullptr, "a null log takes %d lines", 1);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LogFileTest, OpenReturnsSizeAndAppends) {
  std::ofstream(path_) << "earlier line\n";
  CLogFile log;
  // "earlier line\n" is 13 bytes, the size Open finds before appending.
  EXPECT_EQ(log.Open(path_), 13);
  EXPECT_EQ(log.Write("next"), 1);
  // Flushed per line: readable while the log stays open.
  const std::string text = Contents();
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u);
  // Everything after the earlier 13 bytes must be exactly one new line.
  EXPECT_TRUE(std::regex_match(text.substr(13), kLine)) << text;
  EXPECT_NE(text.find("--- next\n"), std::string::npos);
}

TEST_F(LogFileTest, OpenFailsWithMinusOne) {
  CLogFile log;
  // The parent folder does not exist, so the open fails and later writes return 0.
  EXPECT_EQ(log.Open((dir_ / "missing" / "log.txt").string()), -1);
  EXPECT_EQ(log.Write("x"), 0);
}

TEST_F(LogFileTest, FiftyMebibyteBoundary) {
  struct Case {
    std::int64_t size, opened_as;
  };
  // 52,428,800 is kReopenSize. One byte below it keeps the file and its size; that size and
  // anything above start the file over empty.
  const Case cases[] = {{52'428'799, 52'428'799}, {52'428'800, 0}, {60'000'000, 0}};
  for (const Case& c : cases) {
    MakeSparse(c.size);
    {
      CLogFile log;
      EXPECT_EQ(log.Open(path_), c.opened_as) << c.size;
      ASSERT_EQ(log.Write("after open"), 1);
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(path_));
    // The 23-byte head + "after open" (10 bytes) + the newline.
    const std::int64_t line = 23 + 10 + 1;
    EXPECT_EQ(size, c.opened_as + line) << c.size;
    fs::remove(path_);
  }
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole) {
  CLogFile log;
  ASSERT_EQ(log.Open(path_), 0);
  std::vector<std::thread> writers;
  // 4 threads x 200 lines = 800. A line split or merged by another thread would fail the regex or
  // the count.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) LogWrite(&log, "thread %d line %d %s", t, i, "payload");
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(Contents());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line + "\n", kLine)) << line;
    EXPECT_NE(line.find(" payload"), std::string::npos) << line;
    ++count;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace engine
