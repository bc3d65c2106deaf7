/*
 * Tests the NVR channel table readers against configuration blocks laid out by hand with memcpy at
 * fixed offsets, apart from the encoder. They check that a channel becomes a camera record, that
 * counts beyond the entries or below zero are clamped, and that texts filling their whole field
 * are cut by termination.
 */
#include "engine/protocol/nvr_channel_table.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine::protocol {
namespace {

// A configuration block written out by hand: count, then entries of 340 bytes.
std::vector<std::uint8_t> Table(std::int32_t count, std::size_t entries) {
  // Zeroed, so every text in an unwritten slot is empty.
  std::vector<std::uint8_t> b(4 + entries * 340, 0);
  std::memcpy(b.data(), &count, 4);
  return b;
}
void PutEntry(std::vector<std::uint8_t>& b, std::size_t i, const std::string& name,
              const std::string& address, std::int32_t port, const std::string& user,
              const std::string& password) {
  // Offsets as in the entry layout: name 18, address 54, port 102, user 114, password 127.
  std::uint8_t* p = b.data() + 4 + i * 340;
  std::memcpy(p + 18, name.data(), name.size());
  std::memcpy(p + 54, address.data(), address.size());
  std::memcpy(p + 102, &port, 4);
  std::memcpy(p + 114, user.data(), user.size());
  std::memcpy(p + 127, password.data(), password.size());
}

TEST(NvrChannelTable, ChannelBecomesACameraRecord) {
  // Count 2 makes slots 0 and 1 channels, so slot 2 must give nothing below.
  auto b = Table(2, 36);
  PutEntry(b, 1, "lobby", "10.4.0.2", 5505, "admin", "secret");
  const auto camera = NvrChannelCamera(b, 1);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->device_type, kDeviceTypeIpCam);
  EXPECT_EQ(TextOf(camera->name), "lobby");
  EXPECT_EQ(TextOf(camera->address), "10.4.0.2");
  EXPECT_EQ(camera->port, 5505);
  EXPECT_EQ(TextOf(camera->user), "admin");
  EXPECT_EQ(TextOf(camera->password), "secret");
  EXPECT_FALSE(NvrChannelCamera(b, 2));
}

TEST(NvrChannelTable, CountsThatLieAreClamped) {
  struct Case {
    std::int32_t count;
    std::size_t entries;
    std::size_t expected;
  };
  // Negative and zero counts give 0; 40 is capped at 36; 9 is capped by the 3 entries present; a
  // count with no entries gives 0.
  const Case cases[] = {{-1, 36, 0}, {0, 36, 0}, {40, 36, 36}, {9, 3, 3}, {2, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(NvrChannelCount(Table(c.count, c.entries)), c.expected) << c.count;
  }
  // Two bytes cannot hold the 4-byte count.
  EXPECT_EQ(NvrChannelCount(std::vector<std::uint8_t>{1, 0}), 0u);
}

TEST(NvrChannelTable, UnterminatedTextsAreCut) {
  auto b = Table(1, 1);
  // Each text fills its field with no zero byte, so termination must drop its last character.
  PutEntry(b, 0, std::string(36, 'n'), std::string(48, '7'), 1, std::string(13, 'u'),
           std::string(13, 'p'));
  const auto camera = NvrChannelCamera(b, 0);
  ASSERT_TRUE(camera);
  EXPECT_EQ(TextOf(camera->name), std::string(35, 'n'));
  EXPECT_EQ(TextOf(camera->address), std::string(35, '7'));
  EXPECT_EQ(TextOf(camera->user), std::string(12, 'u'));
  EXPECT_EQ(TextOf(camera->password), std::string(12, 'p'));
}

}  // namespace
}  // namespace engine::protocol
