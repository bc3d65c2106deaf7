#pragma once
// CConnectDlg: the modeless dialog that asks for a recorder's address, port, user and password
// and hands them to the main view, which connects on a worker and reports back here; the window
// never waits. It offers the last 20 servers (addresses and ports only: nothing of a password is
// ever kept) and starts with the host of the page that embeds the control.

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"

namespace vantor {

class CMainViewDlg;

inline constexpr int kHistorySize = 20;
inline constexpr int kCredentialLimit = 12;

class CConnectDlg : public CDialog {
 public:
  explicit CConnectDlg(CMainViewDlg& view);
  using CDialog::Create;

  // Called once a login was accepted: the server goes to the top of the history (a server
  // already listed swaps places with the first entry; with 20 entries the first one overwrites
  // the last). A device reached by ID has port 0.
  void AddToHistory(const std::string& address, int port);
  // The device-ID way (an address without a '.' after its first character): true when the
  // device was reached. Unset, such an address is refused with a message.
  using DeviceIdConnector =
      std::function<bool(const std::string& id, const std::string& user, const std::string& password)>;
  void SetDeviceIdConnector(DeviceIdConnector connector) { connect_by_id_ = std::move(connector); }

  const std::vector<std::pair<std::string, int>>& History() const { return history_; }
  bool Collapsed() const { return collapsed_; }
  // Collapses the dialog and hides it.
  void Dismiss();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { Connect(); }
  void OnCancel() override;

 private:
  void LoadHistory();
  void SaveHistory();
  void FillHistoryCombo();
  void SelectPort(int port);
  void OnHistoryChosen();
  void SetCollapsed(bool collapsed);
  void Connect();
  void ConnectFinished(bool connected);

  CMainViewDlg& view_;
  std::vector<std::pair<std::string, int>> history_;  // address and port, most recent first
  DeviceIdConnector connect_by_id_;
  int full_height_ = 0;
  bool collapsed_ = false;
};

// The host of a page address ("http://user@host:port/path" gives "host", "http://[::1]/" gives
// "::1"); empty unless the address is a valid http or https URL with a host.
std::string HostOfPageAddress(const std::string& location);
// 0 when the connect dialog's fields are acceptable, else the id of the string that says what
// is wrong (113 address, 114 port, 115 user name, 116 password).
unsigned CheckConnectInput(const std::string& address, const std::string& port, const std::string& user,
                           const std::string& password);
// An address that names a device by its ID rather than a network address.
bool IsDeviceIdAddress(const std::string& address);

}  // namespace vantor
