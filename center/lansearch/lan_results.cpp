#include "center/lansearch/lan_results.h"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "center/lansearch/lan_probe.h"

namespace center::lansearch {
namespace {

// Addresses compare by their numbers; anything unparsable sorts after them, as text.
std::tuple<int, std::uint32_t, std::string> AddressKey(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) == 1) return {0, ntohl(address.s_addr), ""};
  return {1, 0, text};
}

}  // namespace

std::string LanSearchResult::Text(Column column) const {
  switch (column) {
    case Column::kNumber: return std::to_string(number);
    case Column::kAddress: return address;
    case Column::kName: return name;
    case Column::kTypeName: return type_name;
    case Column::kTypeCode: return std::to_string(type_code);
    case Column::kProtocol: return std::to_string(protocol);
    case Column::kPort: return std::to_string(port);
  }
  return {};
}

bool LanResultList::Add(const std::string& address, const std::string& name, int type_code,
                        int protocol, const std::string& model, int port) {
  if (Find(address) != nullptr) return false;
  if (mode_ == ListMode::kNotYetAdded &&
      std::find(known_.begin(), known_.end(), address) != known_.end()) {
    return false;
  }
  LanSearchResult row;
  // Row numbers count what the list holds now, as the list control shows them.
  row.number = static_cast<int>(rows_.size()) + 1;
  row.address = address;
  row.name = name;
  row.type_code = type_code;
  row.protocol = protocol;
  if (protocol == kProtocolOnvif) {
    row.type_name = model;
    row.port = port;
  } else {
    const DeviceType type = DeviceTypeOf(type_code);
    row.type_name = type.name;
    row.port = type.port;
  }
  rows_.push_back(std::move(row));
  return true;
}

const LanSearchResult* LanResultList::Find(const std::string& address) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](const LanSearchResult& r) { return r.address == address; });
  return it == rows_.end() ? nullptr : &*it;
}

void LanResultList::Sort(Column column, bool ascending) {
  const auto less = [column](const LanSearchResult& a, const LanSearchResult& b) {
    switch (column) {
      case Column::kNumber: return a.number < b.number;
      case Column::kAddress: return AddressKey(a.address) < AddressKey(b.address);
      case Column::kName: return a.name < b.name;
      case Column::kTypeName: return a.type_name < b.type_name;
      case Column::kTypeCode: return a.type_code < b.type_code;
      case Column::kProtocol: return a.protocol < b.protocol;
      case Column::kPort: return a.port < b.port;
    }
    return false;
  };
  if (ascending) {
    std::stable_sort(rows_.begin(), rows_.end(), less);
  } else {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const LanSearchResult& a, const LanSearchResult& b) { return less(b, a); });
  }
}

}  // namespace center::lansearch
