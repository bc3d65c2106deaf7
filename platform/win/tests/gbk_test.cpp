/*
 * Checks the conversions between UTF-8 and GBK in both directions, how each direction turns
 * unreadable input into '?', and how a GBK byte count limits text without cutting a two-byte
 * character in half. Each test is a table of cases run in a loop, and each failure is labelled
 * with its input.
 */
#include "platform/win/gbk.h"

#include <string>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

TEST(Gbk, ConvertsBothWays) {
  struct Case {
    std::string utf8, gbk;
  } cases[] = {
      {"", ""},
      {"Camera 01", "Camera 01"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"错误", "\xB4\xED\xCE\xF3"},
      {"通道01", "\xCD\xA8\xB5\xC0" "01"},
      {"摄像机 1", "\xC9\xE3\xCF\xF1\xBB\xFA 1"},
  };
  // Each pair must convert both ways, so a case also shows that the conversion loses nothing for
  // its text.
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
}

TEST(Gbk, UnreadableInputBecomesOneQuestionMarkAndConversionGoesOn) {
  struct Case {
    const char* what;
    std::string in, out;
    bool from_gbk;
  } cases[] = {
      {"lead byte cut off at the end", "a\xD6", "a?", true},
      {"byte that starts no GBK character", "\xFF" "b\xD6\xD0", "?b中", true},
      {"character GBK lacks", "a😀b", "a?b", false},
      {"UTF-8 sequence cut off at the end", "x\xE4\xB8", "x?", false},
      {"broken UTF-8 in the middle", "\xC3(\xE4\xB8\xAD", "?(\xD6\xD0", false},
  };
  for (const Case& c : cases) {
    // from_gbk picks the direction the input goes through. A broken sequence gives a single '?',
    // and the bytes after it still convert.
    EXPECT_EQ(c.from_gbk ? GbkToUtf8(c.in) : Utf8ToGbk(c.in), c.out) << c.what;
  }
}

TEST(Gbk, LongTextsSurviveTheRoundTrip) {
  std::string utf8;
  // Every seventh character is the one-byte 'a': that is 429 of the 3000, at i = 0, 7, ..., 2996.
  // The rest are two-byte characters in GBK.
  for (int i = 0; i < 3000; ++i) utf8 += (i % 7 == 0) ? "a" : "中";
  const std::string gbk = Utf8ToGbk(utf8);
  // 2571 two-byte characters plus 429 one-byte ones give 5142 + 429 = 5571 bytes, which is 6000 -
  // 429.
  EXPECT_EQ(gbk.size(), 3000u * 2 - 429);
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(Gbk, PrefixNeverSplitsADoubleByteCharacter) {
  const std::string text = "a\xD6\xD0" "b\xCE\xC4";  // a中b文
  struct Case {
    std::string gbk;
    std::size_t limit, length;
  } cases[] = {
      {text, 0, 0},          {text, 1, 1},         {text, 2, 1},  // 中 would be cut in half
      {text, 3, 3},          {text, 4, 4},         {text, 5, 4},
      {text, 6, 6},          {text, 100, 6},       {"\xD6\xD0\xD6", 3, 2},  // a lone lead byte
      {"\xD6\xD0\xD6", 9, 2}, {"", 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkPrefixLength(c.gbk, c.limit), c.length) << "limit " << c.limit;
  }
}

TEST(Gbk, TypedTextCutToAFieldInGbkBytes) {
  struct Case {
    std::string utf8;
    std::size_t limit;
    std::string gbk;
  } cases[] = {
      {"中文", 3, "\xD6\xD0"},  // 6 UTF-8 bytes, 4 GBK bytes: the limit counts GBK
      {"中文", 4, "\xD6\xD0\xCE\xC4"},
      {"a中", 2, "a"},
      {"abcdef", 4, "abcd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToGbkCut(c.utf8, c.limit), c.gbk) << c.utf8 << " / " << c.limit;
  }
}

}  // namespace
}  // namespace platform::win
