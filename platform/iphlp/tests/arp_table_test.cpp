/*
 * Checks that ParseArpTable keeps only completed rows with a valid IPv4 address, hexadecimal flags
 * and a colon-separated 6-byte MAC, and that empty or header-only text yields nothing.
 */
#include <gtest/gtest.h>

#include "platform/iphlp/neighbours.h"
#include "platform/net/address.h"

namespace platform::iphlp {
namespace {

TEST(ArpTable, OnlyResolvedWellFormedEntriesAreRead) {
  const char* table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.0.0.5         0x1         0x2         02:12:00:0a:0b:0c     *        eth0\n"
      "10.0.0.6         0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "10.0.0.7         0x1         0x6         AA:BB:CC:DD:EE:FF     *        eth1\n"
      "10.0.0.8         0x1         0x2         02:12:00:0a:0b        *        eth0\n"
      "10.0.0.999       0x1         0x2         02:12:00:0a:0b:0d     *        eth0\n"
      "10.0.0.9         0x1         zz          02:12:00:0a:0b:0e     *        eth0\n"
      "10.0.0.10        0x1         0x2         02-12-00-0a-0b-0f     *        eth0\n"
      "10.0.0.11 0x1 0x2\n";
  const auto entries = ParseArpTable(table);
  // These rows are dropped: .6 (flags 0x0, no ATF_COM), .8 (five bytes), .999 (bad address), .9
  // (flags "zz"), .10 (dashes) and .11 (three fields). Row .7 stays because 0x6 includes ATF_COM.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(net::ToString(entries[0].address), "10.0.0.5");
  // Lower-case input comes back upper-case from FormatMac.
  EXPECT_EQ(FormatMac(entries[0].mac), "02:12:00:0A:0B:0C");
  EXPECT_EQ(entries[0].interface_name, "eth0");
  EXPECT_EQ(FormatMac(entries[1].mac), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(entries[1].interface_name, "eth1");
}

TEST(ArpTable, AnEmptyOrHeaderOnlyTableHasNoEntries) {
  EXPECT_TRUE(ParseArpTable("").empty());
  EXPECT_TRUE(ParseArpTable("IP address HW type Flags HW address Mask Device\n").empty());
}

}  // namespace
}  // namespace platform::iphlp
