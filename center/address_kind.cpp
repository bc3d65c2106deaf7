/*
 * Classifies an address: a '.' after its first character makes it a network address, otherwise its
 * length picks refused, cloud ID or long cloud ID.
 */
#include "center/address_kind.h"

namespace center {

AddressKind ClassifyAddress(std::string_view address) {
  const std::size_t dot = address.find('.');
  if (dot != std::string_view::npos && dot > 0) return AddressKind::kNetworkAddress;
  if (address.size() <= 3) return AddressKind::kRefused;
  if (address.size() <= 8) return AddressKind::kCloudId;
  return AddressKind::kLongCloudId;
}

}  // namespace center
