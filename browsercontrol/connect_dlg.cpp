/*
 * Runs the connect dialog: it checks the four fields, keeps up to 20 address and port pairs under
 * the config file's "server" keys, and starts the connect through the main view. OnInitDialog
 * fills the port list, loads the history and prefers the page's own host; Connect either calls the
 * device-ID connector at once or asks the view to connect and waits for its callback.
 * ConnectFinished re-enables the Go button, whose disabled state marks a connect under way, and on
 * success hides the dialog.
 */
#include "browsercontrol/connect_dlg.h"

#include <QString>
#include <QUrl>
#include <cstdio>

#include "browsercontrol/config_file.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

constexpr int kFirstPort = 5500;
constexpr int kLastPort = 5600;

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Empty text passes; otherwise only ASCII letters and digits, at most kCredentialLimit of them.
bool IsCredentialText(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(kCredentialLimit)) return false;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A port text of the history or the dialog: 1 to 5 digits, at most 65535.
bool ParsePort(const std::string& text, int* port) {
  // Five digits at most keep stoi in int range; "00080" gives 80 and "65536" is refused below.
  if (text.empty() || text.size() > 5 || !AllDigits(text)) return false;
  const int value = std::stoi(text);
  if (value > 65535) return false;
  *port = value;
  return true;
}

std::string PortText(int port) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", port);
  return text;
}

}  // namespace

std::string HostOfPageAddress(const std::string& location) {
  const QUrl url(QString::fromStdString(location), QUrl::StrictMode);
  if (!url.isValid()) return {};
  const QString scheme = url.scheme().toLower();
  // Only http and https pages give a host; an IPv6 host comes back without its brackets.
  if (scheme != "http" && scheme != "https") return {};
  return url.host(QUrl::FullyDecoded).toStdString();
}

unsigned CheckConnectInput(const std::string& address, const std::string& port, const std::string& user,
                           const std::string& password) {
  if (address.empty()) return 113;
  int value = 0;
  if (!ParsePort(port, &value)) return 114;
  if (!IsCredentialText(user)) return 115;
  if (!IsCredentialText(password)) return 116;
  return 0;
}

bool IsDeviceIdAddress(const std::string& address) {
  return address.size() < 2 || address.find('.', 1) == std::string::npos;
}

CConnectDlg::CConnectDlg(CMainViewDlg& view) : CDialog(IDD_CONNECT), view_(view) {
  MapCommand(IDC_CONNECT_GO, [this] { Connect(); });
  MapCommand(IDC_CONNECT_CANCEL, [this] { OnCancel(); });
  MapCommand(IDC_CONNECT_CLOSE, [this] { OnCancel(); });
  MapCommand(IDC_CONNECT_MORE, [this] { SetCollapsed(!collapsed_); });
  MapControl(IDC_CONNECT_ADDRESS, CBN_SELCHANGE, [this] { OnHistoryChosen(); });
}

BOOL CConnectDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* ports = static_cast<CComboBox*>(GetDlgItem(static_cast<int>(IDC_CONNECT_PORT)))) {
    // Ports 5500 to 5600 in steps of 5, 21 entries.
    for (int port = kFirstPort; port <= kLastPort; port += 5) ports->AddString(PortText(port));
  }
  for (UINT id : {IDC_CONNECT_USER, IDC_CONNECT_PASSWORD}) {
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(static_cast<int>(id)))) edit->LimitText(kCredentialLimit);
  }
  LoadHistory();
  FillHistoryCombo();
  if (history_.empty()) SelectPort(kFirstPort);
  const std::string host = HostOfPageAddress(PageLocation());
  // The page's host replaces the address the history put there; its port comes from the first
  // history entry with that address.
  if (!host.empty()) {
    SetDlgItemText(static_cast<int>(IDC_CONNECT_ADDRESS), host);
    // The port last used with the page's own host, when the history knows it.
    for (const auto& [address, port] : history_) {
      if (address == host) {
        SelectPort(port);
        break;
      }
    }
  }
  CRect client;
  GetClientRect(&client);
  // The full height is taken before the first collapse, since SetCollapsed restores it when
  // expanding.
  full_height_ = client.Height();
  SetCollapsed(true);
  return TRUE;
}

void CConnectDlg::LoadHistory() {
  history_.clear();
  CConfigFile* config = view_.Config();
  if (config == nullptr) return;
  for (int i = 0; i < kHistorySize; ++i) {
    std::string entry;
    if (!config->ReadString("server", ("server" + std::to_string(i)).c_str(), &entry)) continue;
    const std::size_t colon = entry.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 || !ParsePort(entry.substr(colon + 1), &port)) continue;
    history_.emplace_back(entry.substr(0, colon), port);
  }
}

void CConnectDlg::FillHistoryCombo() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(static_cast<int>(IDC_CONNECT_ADDRESS)));
  if (combo == nullptr) return;
  combo->ResetContent();
  // The combo keeps history_'s order, so OnHistoryChosen maps a selection index straight to an
  // entry.
  for (const auto& entry : history_) combo->AddString(entry.first);
  if (history_.empty()) return;
  combo->SetCurSel(0);
  SelectPort(history_[0].second);
}

void CConnectDlg::SelectPort(int port) {
  auto* ports = static_cast<CComboBox*>(GetDlgItem(static_cast<int>(IDC_CONNECT_PORT)));
  if (ports == nullptr) return;
  const std::string text = PortText(port);
  int at = ports->FindStringExact(-1, text);
  // A port the list lacks, such as 8000 from the history, is inserted at the top and selected.
  if (at < 0) at = ports->InsertString(0, text);
  ports->SetCurSel(at);
}

void CConnectDlg::OnHistoryChosen() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(static_cast<int>(IDC_CONNECT_ADDRESS)));
  if (combo == nullptr) return;
  const int at = combo->GetCurSel();
  // Typed text selects nothing (index -1), which the range check ignores.
  if (at >= 0 && at < static_cast<int>(history_.size())) SelectPort(history_[static_cast<std::size_t>(at)].second);
}

void CConnectDlg::AddToHistory(const std::string& address, int port) {
  if (address.empty()) return;
  const int size = static_cast<int>(history_.size());
  // n defaults to the slot after the last, or to the last slot when the list is full; a listed
  // address sets n to its own slot.
  int n = size < kHistorySize ? size : kHistorySize - 1;
  for (int i = 0; i < size; ++i) {
    if (history_[static_cast<std::size_t>(i)].first == address) {
      n = i;
      break;
    }
  }
  const std::pair<std::string, int> fresh{address, port};
  if (history_.empty()) {
    history_.push_back(fresh);
  } else if (n == 0) {
    history_[0] = fresh;
  } else {
    // With [A, B, C], adding B gives [B, A, C] and adding D gives [D, B, C, A].
    const auto first = history_[0];
    history_[0] = fresh;
    if (n < size) {
      history_[static_cast<std::size_t>(n)] = first;
    } else {
      history_.push_back(first);
    }
  }
  SaveHistory();
  if (m_hWnd != nullptr) FillHistoryCombo();
}

void CConnectDlg::SaveHistory() {
  CConfigFile* config = view_.Config();
  if (config == nullptr) return;
  // Every key is checked, so user and password values left by older versions are emptied too;
  // only keys that change are written (each write replaces the file).
  auto put = [config](const std::string& key, const std::string& value) {
    std::string old;
    config->ReadString("server", key.c_str(), &old);
    if (old != value) config->WriteStringAnsi("server", key.c_str(), value);
  };
  for (int i = 0; i < kHistorySize; ++i) {
    const std::string n = std::to_string(i);
    std::string entry;
    if (i < static_cast<int>(history_.size())) {
      const auto& [address, port] = history_[static_cast<std::size_t>(i)];
      entry = address + ":" + PortText(port);
    }
    // Slots past the history get an empty entry, clearing entries that were dropped.
    put("server" + n, entry);
    put("user" + n, "");
    put("password" + n, "");
  }
}

void CConnectDlg::SetCollapsed(bool collapsed) {
  collapsed_ = collapsed;
  if (m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  int height = full_height_;
  if (collapsed) {
    if (CWnd* more = GetDlgItem(static_cast<int>(IDC_CONNECT_MORE))) {
      CRect r;
      more->GetWindowRect(&r);
      ScreenToClient(&r);
      // Collapsed, the dialog ends 3 pixels below the More button; the width never changes.
      height = r.bottom + 3;
    }
  }
  SetWindowPos(nullptr, 0, 0, client.Width(), height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetDlgItemText(static_cast<int>(IDC_CONNECT_MORE), collapsed ? ">>" : "<<");
}

void CConnectDlg::Dismiss() {
  SetCollapsed(true);
  ShowWindow(SW_HIDE);
}

void CConnectDlg::OnCancel() {
  view_.EnableMainWindow(true);
  Dismiss();
}

void CConnectDlg::Connect() {
  CWnd* go = GetDlgItem(static_cast<int>(IDC_CONNECT_GO));
  if (go != nullptr && !go->IsWindowEnabled()) return;  // a connect is under way
  const std::string address = GetDlgItemText(static_cast<int>(IDC_CONNECT_ADDRESS));
  const std::string port = GetDlgItemText(static_cast<int>(IDC_CONNECT_PORT));
  const std::string user = GetDlgItemText(static_cast<int>(IDC_CONNECT_USER));
  const std::string password = GetDlgItemText(static_cast<int>(IDC_CONNECT_PASSWORD));
  if (const unsigned error = CheckConnectInput(address, port, user, password); error != 0) {
    MessageBox(LoadString(error), LoadString(IDS_CAPTION_ERROR), MB_OK);
    // Invalid input leaves the Go button enabled and gives the main window back.
    view_.EnableMainWindow(true);
    return;
  }
  if (IsDeviceIdAddress(address)) {
    // The relay way answers at once from its own worker-less exchange or refuses.
    const bool connected = connect_by_id_ && connect_by_id_(address, user, password);
    // Without a connector the address is refused with a message; either way the outcome goes
    // through ConnectFinished.
    if (!connect_by_id_) MessageBox("Connect failed!", LoadString(IDS_CAPTION_FAILED), MB_OK);
    ConnectFinished(connected);
    return;
  }
  if (go != nullptr) go->EnableWindow(FALSE);
  const HWND self = m_hWnd;
  const int started = view_.ConnectServer(address, port, user, password, [this, self](bool connected) {
    // The callback may arrive after the dialog is gone; it only acts while the saved handle still
    // maps to this object.
    if (CWnd::FromHandle(self) == this) ConnectFinished(connected);
  });
  // A connect that did not start re-enables Go at once.
  if (started == 0) ConnectFinished(false);
}

void CConnectDlg::ConnectFinished(bool connected) {
  if (CWnd* go = GetDlgItem(static_cast<int>(IDC_CONNECT_GO))) go->EnableWindow(TRUE);
  if (!connected) return;
  // A failure keeps the fields for another try; success clears only the password.
  SetDlgItemText(static_cast<int>(IDC_CONNECT_PASSWORD), "");
  view_.EnableMainWindow(true);
  Dismiss();
}

}  // namespace vantor
