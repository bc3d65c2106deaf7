/*
 * Checks the protocol decoders and builders against hand-made bodies: login replies built by
 * LoginBody, exact command bytes, version strings, memory-card presence and string lists. Most
 * tests loop over a table of cases and stream each case's label into the failure message, so a
 * failing row can be told apart. Size limits are probed at the last accepted length and one byte
 * past it.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/protocol/protocol.h"

namespace engine::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A login reply body as a device lays it out: A, B, result, names, optional marker and mask.
Bytes LoginBody(std::int8_t a, std::int8_t b, std::uint8_t result, int names,
                std::optional<std::uint32_t> mask, std::size_t marker_bytes = 5) {
  // A and B are stored as raw signed bytes before the result; e.g. 8 names with a mask give 3 + 8
  // × 36 + 5 = 296 bytes.
  Bytes body{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), result};
  for (int i = 0; i < names; ++i) {
    // Each name is a 36-byte zero-padded field holding "ch" and its row number, which the decoded
    // rows are compared against.
    Bytes name(36, 0);
    const std::string text = "ch" + std::to_string(i);
    std::copy(text.begin(), text.end(), name.begin());
    body.insert(body.end(), name.begin(), name.end());
  }
  if (mask) {
    const Bytes tail{2, static_cast<std::uint8_t>(*mask), static_cast<std::uint8_t>(*mask >> 8),
                     static_cast<std::uint8_t>(*mask >> 16),
                     static_cast<std::uint8_t>(*mask >> 24)};
    // A marker_bytes below 5 cuts the tail short; e.g. 3 keeps the marker and only two mask bytes.
    body.insert(body.end(), tail.begin(), tail.begin() + static_cast<long>(marker_bytes));
  }
  return body;
}

TEST(LoginReply, CountsMasksAndBounds) {
  struct Case {
    const char* what;
    std::int8_t a, b;
    int names;
    std::optional<std::uint32_t> mask;
    std::size_t marker_bytes;
    int want_count;
    std::uint64_t want_online;  // bit n: row n online
  };
  // The count is A × B unless that is negative, capped at 64 and at the names actually present.
  // The last case expects rows 0, 8 and 32 online, because the mask 0x101 applies again from row
  // 32 and bits past row 39 are masked off.
  const Case cases[] = {
      {"2 x 4 without marker: all online", 2, 4, 8, std::nullopt, 5, 8, 0xFF},
      {"marker 2 with mask 5", 2, 4, 8, 5u, 5, 8, 0x05},
      {"negative product", -2, 4, 8, std::nullopt, 5, 0, 0},
      {"two negatives multiply to 8", -2, -4, 8, std::nullopt, 5, 8, 0xFF},
      {"count above 64 keeps 64", 10, 10, 100, std::nullopt, 5, 64, ~0ull},
      {"count beyond the names received", 2, 4, 5, std::nullopt, 5, 5, 0x1F},
      {"marker without its mask bytes is ignored", 1, 3, 3, 0u, 3, 3, 0x7},
      {"channels 32-63 repeat bits 0-31", 8, 5, 40, 0x00000101u, 5, 40,
       0x0000010100000101ull & 0xFFFFFFFFFFull},
  };
  for (const Case& c : cases) {
    const Bytes body = LoginBody(c.a, c.b, 1, c.names, c.mask, c.marker_bytes);
    const auto reply = DecodeLoginReplyBody(body);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->result, 1) << c.what;
    ASSERT_EQ(reply->channels.count, c.want_count) << c.what;
    // All 64 rows are checked: rows past the count must stay zeroed, with index 0 and an empty
    // name.
    for (int i = 0; i < 64; ++i) {
      const ChannelEntry& row = reply->channels.rows[static_cast<std::size_t>(i)];
      if (i >= c.want_count) {
        EXPECT_EQ(row.index, 0) << c.what << " row " << i;
        EXPECT_EQ(TextOf(row.name), "") << c.what << " row " << i;
        continue;
      }
      EXPECT_EQ(row.index, i) << c.what;
      EXPECT_EQ(TextOf(row.name), "ch" + std::to_string(i)) << c.what;
      EXPECT_EQ(row.online, (c.want_online >> i) & 1u) << c.what << " row " << i;
    }
  }
}

TEST(LoginReply, ResultByteAndTooShortBody) {
  // Three bytes is the shortest body accepted; with no names the count is 0 even though 1 × 1 is
  // 1.
  EXPECT_EQ(DecodeLoginReplyBody(LoginBody(0, 0, 0, 0, std::nullopt))->result, 0);
  EXPECT_FALSE(DecodeLoginReplyBody(Bytes{1, 1}));
  EXPECT_EQ(DecodeLoginReplyBody(Bytes{1, 1, 1})->channels.count, 0);
}

TEST(Commands, ExactBytes) {
  struct Case {
    const char* what;
    Message built;
    Bytes want;
  };
  // The builders that return an optional are dereferenced because these inputs are within their
  // limits.
  const Case cases[] = {
      {"channel PTZ", BuildChannelPtz(13, 4), {1, 13, 4, 0, 6, 0}},
      {"camera PTZ", BuildCameraPtz(0x01020304),
       {111, 0, 0, 0, 26, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"version", BuildQuery(kCmdVersion), {103, 0, 0, 0, 6, 0}},
      {"memory card", BuildQuery(kCmdSdCard), {127, 0, 0, 0, 6, 0}},
      {"configuration query", BuildConfigQuery(), {210, 213, 0, 0, 6, 0}},
      {"210 enlarge pane 9", BuildCommand210(kOutputEnlarge, 9), {210, 211, 9, 0, 6, 0}},
      {"list query", *BuildListQuery(2, "ab"), {2, 11, 3, 0, 8, 0, 'a', 'b'}},
      {"stream choice", BuildStreamChoice(1, 3, -42), {11, 1, 3, 0, 9, 0, '-', '4', '2'}},
      {"stream choice on stream", BuildStreamChoiceOnStream(1), {11, 0, 1, 0, 6, 0}},
      {"talk-back", *BuildTalkBack(2, Bytes{0xD5, 0x55}), {101, 0, 2, 0, 8, 0, 0xD5, 0x55}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.want) << c.what;

  // Talk-back audio is accepted up to 320 bytes, making a 326-byte message, and refused at 321.
  EXPECT_EQ(BuildTalkBack(1, Bytes(320, 0xD5))->size(), 326u);
  EXPECT_FALSE(BuildTalkBack(1, Bytes(321, 0xD5)));
  // A 65,529-character list query makes a 65,535-byte message; one more character, or a negative
  // list number, is refused.
  EXPECT_EQ(BuildListQuery(0, std::string(65529, 'x'))->size(), 65535u);
  EXPECT_FALSE(BuildListQuery(0, std::string(65530, 'x')));
  EXPECT_FALSE(BuildListQuery(-1, "x"));
}

TEST(Version, TextNumberAndMemoryCardFirmware) {
  struct Case {
    Bytes body;
    std::string text, number;
    bool card_query;
  };
  auto b = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const Case cases[] = {
      {b(std::string("V00.00.02.24\0", 13)), "V00.00.02.24", "00.00.02.24", false},
      {b(std::string("V00.00.02.25\0", 13)), "V00.00.02.25", "00.00.02.25", true},
      {b("V00.00.03.00build7"), "V00.00.03.00build7", "00.00.03.00", true},
      {b("V00.00.02"), "V00.00.02", "00.00.02", false},  // short: compares below
      {b("V1"), "V1", "1", true},
      {b("V"), "V", "", false},
      {Bytes{}, "", "", false},
      {b(std::string("X00.00.09.99\0trailing", 21)), "X00.00.09.99", "00.00.09.99", true},
  };
  for (const Case& c : cases) {
    const std::string text = VersionText(c.body);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(VersionNumber(text), c.number) << c.text;
    EXPECT_EQ(SupportsSdCardQuery(text), c.card_query) << c.text;
  }
}

TEST(SdCard, FirstInt32OfTheBody) {
  struct Case {
    Bytes body;
    bool present;
  };
  // Presence needs at least four bytes and a non-zero first 32-bit value. A value with only its
  // top byte set still counts, while a five-byte body starting with four zero bytes does not.
  const Case cases[] = {{{}, false},          {{1, 0, 0}, false},       {{0, 0, 0, 0}, false},
                        {{1, 0, 0, 0}, true}, {{0, 0, 0, 0x80}, true}, {{0, 0, 0, 0, 9}, false}};
  for (const Case& c : cases) EXPECT_EQ(SdCardPresent(c.body), c.present) << c.body.size();
}

TEST(StringList, KeepsLongTextsWithinTheBody) {
  // last_terminated false drops the final zero byte, to test an unterminated last text.
  auto texts = [](std::initializer_list<std::string> list, bool last_terminated = true) {
    Bytes body;
    for (const std::string& t : list) {
      body.insert(body.end(), t.begin(), t.end());
      body.push_back(0);
    }
    if (!last_terminated) body.pop_back();
    return body;
  };
  const std::string long1 = "A2014-07-09 13:05:59 rec1 tail beyond";  // 37 characters
  const std::string exactly21 = "B12345678901234567890";
  const std::string twenty = "C1234567890123456789";

  struct Case {
    const char* what;
    Bytes body;
    std::vector<std::pair<char, std::string>> want;
  };
  // A text of 20 characters or fewer, such as the 12-character filler, gives no item. A longer one
  // gives its first character as the kind and up to 24 following characters as the value.
  const Case cases[] = {
      {"long text cut to 24 after its first character", texts({long1, std::string(12, 'p')}),
       {{'A', long1.substr(1, 24)}}},
      {"21 characters kept, 20 skipped", texts({twenty, exactly21, std::string(12, 'p')}),
       {{'B', exactly21.substr(1)}}},
      {"last text without a short tail is still read", texts({twenty, exactly21}),
       {{'B', exactly21.substr(1)}}},
      {"unterminated last text read within the body",
       texts({std::string(12, 'p'), long1}, false), {{'A', long1.substr(1, 24)}}},
      {"empty body", Bytes{}, {}},
  };
  for (const Case& c : cases) {
    const auto items = ParseStringList(4, c.body);
    ASSERT_EQ(items.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].list_number, 4);
      EXPECT_EQ(items[i].kind, c.want[i].first) << c.what;
      EXPECT_EQ(items[i].value, c.want[i].second) << c.what;
    }
  }
}

}  // namespace
}  // namespace engine::protocol
