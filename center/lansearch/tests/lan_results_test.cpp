/*
 * Tests the result list without a search: one row per address, how ONVIF rows fill their columns,
 * leaving out known devices in the not-yet-added mode, and sorting by a column's text.
 */
#include <gtest/gtest.h>

#include "center/lansearch/lan_probe.h"
#include "center/lansearch/lan_results.h"

namespace center::lansearch {
namespace {

// Collects one column's texts in row order. The parameter spells the enum as lansearch::Column
// because this function's own name hides it. Elsewhere `Column::` still finds the enum, since
// lookup before :: ignores functions.
std::vector<std::string> Column(const LanResultList& list, lansearch::Column column) {
  std::vector<std::string> texts;
  for (const LanSearchResult& row : list.rows()) texts.push_back(row.Text(column));
  return texts;
}

TEST(LanResults, EachAddressIsListedOnce) {
  LanResultList list;
  EXPECT_TRUE(list.Add("10.0.0.5", "cam", 81, kProtocolPrivate, "", 0));
  // A later answer for an address already listed returns false and leaves the row as the first
  // answer made it, even when it comes from the other protocol.
  EXPECT_FALSE(list.Add("10.0.0.5", "again", 181, kProtocolPrivate, "", 0));
  EXPECT_FALSE(list.Add("10.0.0.5", "", 0, kProtocolOnvif, "IPC", 8080));
  ASSERT_EQ(list.rows().size(), 1u);
  EXPECT_EQ(list.rows()[0].name, "cam");
  EXPECT_EQ(list.rows()[0].type_name, "5系列摄像机");
  EXPECT_EQ(list.rows()[0].port, 5505);
}

TEST(LanResults, OnvifRowsShowTheModelAndTheServicePort) {
  LanResultList list;
  list.Add("10.0.0.9", "", 0, kProtocolOnvif, "IPC-HFW", 8080);
  const LanSearchResult& row = list.rows()[0];
  EXPECT_EQ(row.type_name, "IPC-HFW");
  EXPECT_EQ(row.port, 8080);
  EXPECT_EQ(row.Text(Column::kProtocol), "4");
  EXPECT_EQ(row.Text(Column::kNumber), "1");
}

TEST(LanResults, DevicesAlreadyAddedAreLeftOutInThatMode) {
  LanResultList list;
  list.SetKnownDevices({"10.0.0.5", "10.0.0.6"});
  EXPECT_TRUE(list.Add("10.0.0.5", "", 81, kProtocolPrivate, "", 0));
  list.Clear();
  list.SetMode(ListMode::kNotYetAdded);
  EXPECT_FALSE(list.Add("10.0.0.5", "", 81, kProtocolPrivate, "", 0));
  EXPECT_FALSE(list.Add("10.0.0.6", "", 81, kProtocolPrivate, "", 0));
  EXPECT_TRUE(list.Add("10.0.0.7", "", 81, kProtocolPrivate, "", 0));
  EXPECT_EQ(list.rows().size(), 1u);
}

// A column sorts by its text: shorter texts first, texts of one length by their multibyte
// bytes, whatever the column holds.
TEST(LanResults, SortsByTextLengthThenBytesBothWays) {
  // The cases run in turn on one list. Type 171 shows the decoder name and the ONVIF row shows
  // "M". In the port case the two "5500" rows tie, and since only that column is compared, their
  // order is not checked.
  LanResultList list;
  list.Add("10.0.0.20", "b", 181, kProtocolPrivate, "", 0);
  list.Add("10.0.0.3", "aa", 171, kProtocolPrivate, "", 0);
  list.Add("9.0.0.100", "a", 0, kProtocolOnvif, "M", 80);
  const struct {
    ::center::lansearch::Column column;
    bool ascending;
    std::vector<std::string> texts;
  } cases[] = {
      // Nine characters each: "1" comes before "9".
      {Column::kAddress, true, {"10.0.0.3", "10.0.0.20", "9.0.0.100"}},
      {Column::kAddress, false, {"9.0.0.100", "10.0.0.20", "10.0.0.3"}},
      {Column::kName, true, {"a", "b", "aa"}},
      // "M" is one byte; "NVR" three; "视频解码器" ten in the multibyte text.
      {Column::kTypeName, true, {"M", "NVR", "视频解码器"}},
      {Column::kPort, false, {"5500", "5500", "80"}},
      {Column::kNumber, true, {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    list.Sort(c.column, c.ascending);
    EXPECT_EQ(Column(list, c.column), c.texts) << static_cast<int>(c.column) << c.ascending;
  }
  // After the sort by number, the names come in the order the rows were added.
  EXPECT_EQ(Column(list, Column::kName), (std::vector<std::string>{"b", "aa", "a"}));
}

}  // namespace
}  // namespace center::lansearch
