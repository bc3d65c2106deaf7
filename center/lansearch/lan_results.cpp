/*
 * Holds the rows found by a LAN search, one per address, and sorts them by a column's displayed
 * text. Add rejects duplicate addresses and, in kNotYetAdded mode, addresses on the known list. It
 * fills in the type name and port from ONVIF data or from the type table. Sort orders rows by the
 * GBK bytes of Text, so the order matches the text the list shows.
 */
#include "center/lansearch/lan_results.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "center/lansearch/lan_probe.h"
#include "platform/win/gbk.h"

namespace center::lansearch {
namespace {

// A column's text as the list sorts it: its multibyte (GBK) bytes.
std::string SortKey(const LanSearchResult& row, Column column) {
  return platform::win::Utf8ToGbk(row.Text(column));
}

// Shorter texts first; texts of one length byte by byte.
bool ShorterOrBefore(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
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
  // Reached only for a value outside the enumerators, for example from a cast.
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
    // Example: private code 81 gets its camera type name and port 5505.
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
  // The pointer is invalidated by the next Add, Clear or Sort.
  return it == rows_.end() ? nullptr : &*it;
}

void LanResultList::Sort(Column column, bool ascending) {
  std::vector<std::pair<std::string, LanSearchResult>> keyed;
  keyed.reserve(rows_.size());
  // Each key is computed once per row rather than once per comparison. The rows are moved out here
  // and moved back below.
  for (LanSearchResult& row : rows_) keyed.emplace_back(SortKey(row, column), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
    // Descending swaps the arguments, so stable_sort still keeps rows with equal keys in their
    // found order.
    return ascending ? ShorterOrBefore(a.first, b.first) : ShorterOrBefore(b.first, a.first);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) rows_[i] = std::move(keyed[i].second);
}

}  // namespace center::lansearch
