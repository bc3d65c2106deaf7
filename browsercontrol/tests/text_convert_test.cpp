// The control's UTF-16 <-> GBK text conversions and their buffer rule.

#include "browsercontrol/text_convert.h"

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Each case pairs a UTF-16 text with the exact GBK bytes the conversions must produce from it and
// accept back. The first case is empty, so the buffer rule is also checked for a lone terminator.
struct Case {
  const char16_t* wide;
  std::string gbk;
};

const Case kCases[] = {
    {u"", ""},
    {u"abc 123", "abc 123"},
    {u"中文", "\xD6\xD0\xCE\xC4"},
    {u"c:\\DVF Media\\摄像机", "c:\\DVF Media\\\xC9\xE3\xCF\xF1\xBB\xFA"},
};

// For each case, a size of the GBK length plus one must succeed and leave the byte just past it
// untouched, and one less must fail without writing a byte. For example, "abc 123" needs 8, and
// with 7 the whole buffer stays '#'.
TEST(TextConvert, WideToNarrowFitsExactlyOrLeavesTheBufferAlone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gbk);
    const std::size_t needed = c.gbk.size() + 1;
    std::array<char, 64> buffer;
    buffer.fill('#');
    ASSERT_EQ(WideToNarrow(c.wide, buffer.data(), needed), 1);
    EXPECT_EQ(std::string(buffer.data()), c.gbk);
    EXPECT_EQ(buffer[needed], '#');  // nothing written past the size

    buffer.fill('#');
    EXPECT_EQ(WideToNarrow(c.wide, buffer.data(), needed - 1), 0);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
  }
  // A null text and a zero size each return 0 and leave the single byte as it was.
  char one = '#';
  EXPECT_EQ(WideToNarrow(nullptr, &one, 1), 0);
  EXPECT_EQ(WideToNarrow(u"x", &one, 0), 0);
  EXPECT_EQ(one, '#');
}

// The same rule, counted in UTF-16 units: the size comes from the wide text's length, not from its
// GBK byte count.
TEST(TextConvert, NarrowToWideFitsExactlyOrLeavesTheBufferAlone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gbk);
    const std::u16string expected(c.wide);
    const std::size_t needed = expected.size() + 1;
    std::array<char16_t, 64> buffer;
    buffer.fill(u'#');
    ASSERT_EQ(NarrowToWide(c.gbk.c_str(), buffer.data(), needed), 1);
    EXPECT_EQ(std::u16string(buffer.data()), expected);
    EXPECT_EQ(buffer[needed], u'#');

    buffer.fill(u'#');
    EXPECT_EQ(NarrowToWide(c.gbk.c_str(), buffer.data(), needed - 1), 0);
    EXPECT_EQ(std::u16string(buffer.data(), buffer.size()), std::u16string(buffer.size(), u'#'));
  }
}

}  // namespace
}  // namespace vantor
