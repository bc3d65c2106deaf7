#pragma once
// The LAN search's result list: one row per address, in the order found or sorted by a column.

#include <string>
#include <vector>

namespace center::lansearch {

// The list's columns, in order.
enum class Column { kNumber, kAddress, kName, kTypeName, kTypeCode, kProtocol, kPort };
inline constexpr int kColumnCount = 7;

struct LanSearchResult {
  int number = 0;  // 1 for the first row found
  std::string address;
  std::string name;
  std::string type_name;
  int type_code = 0;
  int protocol = 0;  // 1 private, 4 ONVIF
  int port = 0;
  // The text shown in a column.
  std::string Text(Column column) const;
};

enum class ListMode { kAll, kNotYetAdded };

class LanResultList {
 public:
  // One row, unless the address is listed already, or (in kNotYetAdded mode) is the address or
  // name of a device in the device file. For protocol 4 the type name is `model` and the port
  // the given one; otherwise both come from the type table. True when a row was added.
  bool Add(const std::string& address, const std::string& name, int type_code, int protocol,
           const std::string& model, int port);
  void Clear() { rows_.clear(); }

  void SetMode(ListMode mode) { mode_ = mode; }
  // The addresses and names of the devices in the device file.
  void SetKnownDevices(std::vector<std::string> addresses_and_names) {
    known_ = std::move(addresses_and_names);
  }

  // By the column's text as the list shows it: shorter texts first, texts of one length by
  // their multibyte bytes; equal rows keep their order.
  void Sort(Column column, bool ascending);

  const std::vector<LanSearchResult>& rows() const { return rows_; }
  const LanSearchResult* Find(const std::string& address) const;

 private:
  std::vector<LanSearchResult> rows_;
  std::vector<std::string> known_;
  ListMode mode_ = ListMode::kAll;
  int next_number_ = 0;
};

}  // namespace center::lansearch
