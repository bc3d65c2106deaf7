/*
 * Checks ClassifyAddress against a table of cases. Text with a dot that is not its first character
 * is a network address. Otherwise the length decides: three characters or fewer are refused, four
 * to eight make a cloud ID, and nine or more make a long one.
 */
#include <gtest/gtest.h>

#include "center/address_kind.h"

namespace center {
namespace {

struct Case {
  const char* address;
  AddressKind kind;
};
// Prints only the address, so a failing row is named by its text.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.address << '"'; }


class AddressKindTable : public testing::TestWithParam<Case> {};

TEST_P(AddressKindTable, DecidesHowTheDeviceIsReached) {
  EXPECT_EQ(ClassifyAddress(GetParam().address), GetParam().kind) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressKindTable,
    testing::Values(Case{"127.0.0.1", AddressKind::kNetworkAddress},
                    Case{"cam.example", AddressKind::kNetworkAddress},
                    Case{"a.", AddressKind::kNetworkAddress},
                    // A leading '.' is no address: the text is taken as an ID by its length.
                    Case{".abc", AddressKind::kCloudId},
                    Case{".ab", AddressKind::kRefused},
                    Case{"", AddressKind::kRefused},
                    Case{"abc", AddressKind::kRefused},
                    Case{"abcd", AddressKind::kCloudId},
                    Case{"A1B2C3", AddressKind::kCloudId},
                    Case{"12345678", AddressKind::kCloudId},
                    Case{"123456789", AddressKind::kLongCloudId},
                    Case{"VRX0123456789ABCDEF", AddressKind::kLongCloudId}));

}  // namespace
}  // namespace center
