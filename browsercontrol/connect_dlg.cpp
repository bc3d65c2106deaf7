#include "browsercontrol/connect_dlg.h"

#include "browsercontrol/config_file.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"

namespace vantor {

std::string HostOfPageAddress(const std::string& location) {
  std::size_t start = location.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const std::size_t at = location.find('@', start);
  const std::size_t path = location.find_first_of("/?#", start);
  if (at != std::string::npos && (path == std::string::npos || at < path)) start = at + 1;
  std::size_t end = location.find_first_of(":/?#", start);
  if (start < location.size() && location[start] == '[') end = location.find(']', start);
  return location.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CConnectDlg::CConnectDlg(CMainViewDlg& view) : CDialog(IDD_CONNECT), view_(view) {
  MapCommand(IDC_CONNECT_GO, [this] { Connect(); });
}

BOOL CConnectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const std::string host = HostOfPageAddress(PageLocation());
  SetDlgItemText(static_cast<int>(IDC_CONNECT_ADDRESS), host);
  // The port last used for this address, from the history.
  if (CConfigFile* config = view_.Config()) {
    for (int i = 0; i < 20; ++i) {
      std::string entry;
      if (!config->ReadString("server", ("server" + std::to_string(i)).c_str(), &entry)) continue;
      const std::size_t colon = entry.rfind(':');
      if (colon != std::string::npos && entry.substr(0, colon) == host) {
        SetDlgItemText(static_cast<int>(IDC_CONNECT_PORT), entry.substr(colon + 1));
        break;
      }
    }
  }
  return TRUE;
}

void CConnectDlg::Connect() {
  const std::string address = GetDlgItemText(static_cast<int>(IDC_CONNECT_ADDRESS));
  const std::string port = GetDlgItemText(static_cast<int>(IDC_CONNECT_PORT));
  if (view_.ConnectServer(address, port, GetDlgItemText(static_cast<int>(IDC_CONNECT_USER)),
                          GetDlgItemText(static_cast<int>(IDC_CONNECT_PASSWORD))) == 0) {
    return;
  }
  SetDlgItemText(static_cast<int>(IDC_CONNECT_PASSWORD), "");
  ShowWindow(SW_HIDE);
  view_.EnableMainWindow(true);
}

void CConnectDlg::OnOK() { Connect(); }

void CConnectDlg::OnCancel() {
  ShowWindow(SW_HIDE);
  view_.EnableMainWindow(true);
}

}  // namespace vantor
