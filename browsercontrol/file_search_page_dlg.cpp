/*
 * Runs the recording search page. The user picks a local or recorder source, a server, a camera
 * and a time range. Query checks these and either scans the local record folders at once or starts
 * a CRecorderSearch worker, whose outcome comes back on the GUI thread. Results are held in
 * results_ and listed by Fill, and each row carries its result's index, so sorting keeps the link.
 * Play opens the one checked result through the main view. search_id_ ties each outcome to its
 * search, and StopSearch cancels the worker and makes any late outcome stale.
 */
#include "browsercontrol/file_search_page_dlg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "browsercontrol/config_file.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/net/address.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

struct Column {
  UINT text;
  int width;
};
// The order matters: Fill writes the columns by index, from 0, the running number, to 7, the
// server.
constexpr Column kColumns[] = {{IDS_SEARCH_INDEX, 70},    {IDS_SEARCH_FILE_NAME, 170}, {IDS_SEARCH_CREATED, 150},
                               {IDS_SEARCH_PATH, 200},    {IDS_SEARCH_LOCATION, 180},  {IDS_SEARCH_TYPE, 120},
                               {IDS_SEARCH_CAMERA, 90},   {IDS_SEARCH_SERVER, 120}};

std::string Dotted(std::uint32_t address) {
  in_addr a{};
  // The stored address goes into s_addr unchanged, so it must already be in in_addr's byte order.
  a.s_addr = address;
  return platform::net::ToString(a);
}

}  // namespace

CFileSearchPageDlg::CFileSearchPageDlg(CMainViewDlg& view) : CQuietDialog(IDD_FILE_SEARCH_PAGE), view_(view) {
  RegisterVantorResources();
  MapControl(IDC_SEARCH_TYPE, CBN_SELCHANGE, [this] { LoadType(); });
  MapControl(IDC_SEARCH_SERVER, CBN_SELCHANGE, [this] { LoadCameras(); });
  MapCommand(IDC_SEARCH_QUERY, [this] { Query(); });
  MapCommand(IDC_SEARCH_PLAY, [this] { Play(); });
}

CFileSearchPageDlg::~CFileSearchPageDlg() {
  StopSearch();
  // The search is stopped while the window still exists. StopSearch also copes with a window that
  // is already gone.
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CFileSearchPageDlg::Create(CWnd* parent) { return CDialog::Create(IDD_FILE_SEARCH_PAGE, parent); }

BOOL CFileSearchPageDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  type_.SubclassDlgItem(IDC_SEARCH_TYPE, this);
  server_.SubclassDlgItem(IDC_SEARCH_SERVER, this);
  camera_.SubclassDlgItem(IDC_SEARCH_CAMERA, this);
  start_.SubclassDlgItem(IDC_SEARCH_START, this);
  end_.SubclassDlgItem(IDC_SEARCH_END, this);
  list_.SubclassDlgItem(IDC_SEARCH_LIST, this);
  // Both time pickers start at the current local time.
  const SearchTime now = platform::win::GetLocalTime();
  start_.SetTime(now);
  end_.SetTime(now);
  list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  // Checking a row unchecks every other one.
  list_.SetCheckMode(CSortListCtrl::kSingleCheck);
  int column = 0;
  for (const Column& c : kColumns) list_.InsertColumn(column++, LoadString(c.text), LVCFMT_LEFT, c.width);
  type_.AddString(LoadString(IDS_SEARCH_TYPE_LOCAL));
  type_.AddString(LoadString(IDS_SEARCH_TYPE_RECORDER));
  type_.SetCurSel(kTypeLocal);
  return TRUE;
}

void CFileSearchPageDlg::OnDestroy() {
  StopSearch();
  // Rows and results are cleared together, so no row index points past results_.
  list_.DeleteItems(CSortListCtrl::kAllRows);
  results_.clear();
  CQuietDialog::OnDestroy();
}

std::string CFileSearchPageDlg::ComboText(CComboBox& combo) const {
  const int selected = combo.GetCurSel();
  // No selection gives a negative index and an empty text, which callers treat as nothing chosen.
  return selected < 0 ? std::string() : combo.GetLBText(selected);
}

// ---- servers and cameras -------------------------------------------------------------------

void CFileSearchPageDlg::LoadType() {
  const int type = type_.GetCurSel();
  // Selecting the same type again keeps the current server list. loaded_type_ is what LoadCameras
  // and Query go by.
  if (type == loaded_type_) return;
  loaded_type_ = type;
  server_.ResetContent();
  if (type == kTypeLocal) {
    if (CConfigFile* config = view_.Config()) {
      for (const std::string& line : config->ReadSection("recordserver")) {
        const auto eq = line.find('=');
        // Each key before '=' in the recordserver section is a server name. Lines with no key are
        // skipped.
        if (eq != std::string::npos && eq > 0) server_.AddString(line.substr(0, eq));
      }
    }
  } else if (type == kTypeRecorder) {
    for (const ServerRecord& record : view_.Servers()) {
      if (!record.name.empty()) server_.AddString(record.name);
    }
  }
  // The first server is selected and its cameras are loaded at once.
  server_.SetCurSel(0);
  LoadCameras();
}

void CFileSearchPageDlg::LoadCameras() {
  camera_.ResetContent();
  const std::string server = ComboText(server_);
  if (!server.empty() && loaded_type_ == kTypeLocal) {
    std::string value;
    if (CConfigFile* config = view_.Config()) config->ReadString("recordserver", server.c_str(), &value, 4096);
    std::size_t at = 0;
    while (at < value.size()) {
      // The value is split on ';' and empty pieces are skipped, so "1;;3;" adds "1" and "3".
      const std::size_t end = std::min(value.find(';', at), value.size());
      if (end > at) camera_.AddString(value.substr(at, end - at));
      at = end + 1;
    }
  } else if (!server.empty() && loaded_type_ == kTypeRecorder) {
    for (const ServerRecord& record : view_.Servers()) {
      if (record.name != server) continue;
      // The login reply's counts (A x B) name at most 64 cameras.
      const int count = std::clamp(static_cast<int>(record.count_a) * static_cast<int>(record.count_b), 0,
                                   kMaxRecorderCamera);
      for (int camera = 1; camera <= count; ++camera) camera_.AddString(CameraEntryText(camera));
      // Only the first record with this name is used.
      break;
    }
  }
  camera_.SetCurSel(0);
}

// ---- the query -----------------------------------------------------------------------------

int CFileSearchPageDlg::Prompt(unsigned text, unsigned caption) {
  return MessageBox(LoadString(text), LoadString(caption), MB_OK);
}

void CFileSearchPageDlg::Query() {
  const std::string server = ComboText(server_);
  if (server.empty()) {
    Prompt(IDS_SEARCH_NO_SERVER, IDS_CAPTION_PROMPT);
    return;
  }
  const std::string camera_entry = ComboText(camera_);
  if (camera_entry.empty()) {
    Prompt(IDS_SEARCH_NO_CAMERA, IDS_CAPTION_PROMPT);
    return;
  }
  // Camera numbers name folders and go to the recorder: only what those can hold is taken.
  const bool local = loaded_type_ == kTypeLocal;
  const auto camera = CameraNumberOf(camera_entry, local ? kMaxLocalCamera : kMaxRecorderCamera);
  // The lower bound of 1 is checked only for a recorder camera.
  if (!camera || (!local && *camera < 1)) {
    Prompt(IDS_SEARCH_NO_CAMERA, IDS_CAPTION_PROMPT);
    return;
  }
  SearchTime start;
  SearchTime end;
  start_.GetTime(start);
  end_.GetTime(end);
  // A nonzero result is the message id of the refusal.
  if (const unsigned refusal = CheckSearchRange(start, end, platform::win::GetLocalTime())) {
    Prompt(refusal, IDS_CAPTION_PROMPT);
    return;
  }
  // Any earlier search is cancelled and its results are cleared before the new one begins.
  StopSearch();
  results_.clear();
  list_.DeleteItems(CSortListCtrl::kAllRows);
  // These are kept apart from the combos, so Fill and Play use this query's values even if the
  // selection changes later.
  result_server_ = server;
  result_camera_ = camera_entry;
  result_type_ = loaded_type_;
  const std::vector<std::string> days = SearchDays(start, end);
  if (local) {
    std::vector<std::string> folders;
    if (CConfigFile* config = view_.Config()) {
      const CRecordDrives drives(config);
      std::string reserve;
      config->ReadString("record", "reservespace", &reserve, 4096);
      // Only drives with a reserve entry are searched, each through its record folder.
      for (const auto& [letter, mb] : CConfigFile::ParseReserveSpace(reserve)) {
        folders.push_back(drives.FolderOf(letter));
      }
    }
    results_ = SearchLocalRecordings(folders, server, *camera, days);
    Fill();
    return;
  }
  StartRecorderSearch(server, *camera, days);
}

void CFileSearchPageDlg::StartRecorderSearch(const std::string& server, int camera,
                                             const std::vector<std::string>& days) {
  const ServerRecord* found = nullptr;
  for (const ServerRecord& record : view_.Servers()) {
    // There is no break, so with duplicate names the last matching record is used.
    if (!record.name.empty() && record.name == server) found = &record;
  }
  if (found == nullptr || found->address == 0) {
    Prompt(IDS_SEARCH_CONNECT_FAILED, IDS_CAPTION_FAILED);
    return;
  }
  // Each search gets a fresh id. StopSearch and any newer search make older ids stale.
  const std::uint64_t id = ++search_id_;
  const HWND self = m_hWnd;
  // The address as the session resolved it: the worker looks nothing up.
  CRecorderSearch::Request request{Dotted(found->address), found->port, camera, days};
  search_ = std::make_unique<CRecorderSearch>(std::move(request), [self, id](CRecorderSearch::Outcome outcome) {
    // This runs on the worker. The outcome is moved once into shared storage, so the posted
    // closure copies only a pointer.
    auto shared = std::make_shared<CRecorderSearch::Outcome>(std::move(outcome));
    platform::ui::PostToGuiThread([self, id, shared] {
      // On the GUI thread the handle is looked up again, and nothing happens if it no longer names
      // this page.
      if (auto* page = dynamic_cast<CFileSearchPageDlg*>(CWnd::FromHandle(self))) {
        page->OnRecorderOutcome(id, std::move(*shared));
      }
    });
  });
  // The query button stays disabled until StopSearch runs, on either an outcome or a cancel.
  if (CWnd* query = GetDlgItem(static_cast<int>(IDC_SEARCH_QUERY))) query->EnableWindow(FALSE);
}

void CFileSearchPageDlg::OnRecorderOutcome(std::uint64_t id, CRecorderSearch::Outcome outcome) {
  // Outcomes of a stopped or superseded search are dropped.
  if (id != search_id_ || !search_) return;
  StopSearch();
  if (!outcome.connected) {
    Prompt(IDS_SEARCH_CONNECT_FAILED, IDS_CAPTION_FAILED);
    return;
  }
  // Errors after a connection are only logged; any files found are still listed.
  if (!outcome.error.empty()) std::fprintf(stderr, "vantor: recording search: %s\n", outcome.error.c_str());
  results_ = std::move(outcome.files);
  Fill();
}

void CFileSearchPageDlg::StopSearch() {
  if (!search_) return;
  // The worker is woken wherever it waits; its outcome, if already posted, is then ignored.
  search_->Stop();
  search_.reset();
  ++search_id_;
  // The destructor can reach this point after the window is gone.
  if (m_hWnd == nullptr) return;
  if (CWnd* query = GetDlgItem(static_cast<int>(IDC_SEARCH_QUERY))) query->EnableWindow(TRUE);
}

void CFileSearchPageDlg::Fill() {
  const std::string local_text = LoadString(IDS_SEARCH_LOCAL_PC);
  const std::string type_text =
      LoadString(result_type_ == kTypeLocal ? IDS_SEARCH_TYPE_LOCAL : IDS_SEARCH_TYPE_RECORDER);
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const SearchResult& r = results_[i];
    // The first column is the 1-based number, so result 0 shows "1".
    const int row = list_.InsertItem(static_cast<int>(i), std::to_string(i + 1));
    if (row < 0) continue;
    list_.SetItemText(row, 1, r.name);
    list_.SetItemText(row, 2, FormatSearchTime(r.time));
    list_.SetItemText(row, 3, r.path);
    // Local results show the local PC text; recorder results show the server name.
    list_.SetItemText(row, 4, r.kind == SearchResult::Kind::kLocal ? local_text : result_server_);
    list_.SetItemText(row, 5, type_text);
    list_.SetItemText(row, 6, result_camera_);
    list_.SetItemText(row, 7, result_server_);
    // Sorting by a column moves rows: each keeps the index of its result.
    if (auto* data = list_.GetRowData(row)) data->value = i;
  }
}

// ---- checking and playing ------------------------------------------------------------------

void CFileSearchPageDlg::Play() {
  int checked = -1;
  int count = 0;
  // Checked rows are counted across the whole list, not taken from the single-check mode.
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    if (!list_.GetCheck(row)) continue;
    checked = row;
    ++count;
  }
  if (count == 0) {
    Prompt(IDS_SEARCH_CHECK_ONE, IDS_CAPTION_PROMPT);
    return;
  }
  if (count > 1) {
    Prompt(IDS_SEARCH_ONLY_ONE, IDS_CAPTION_PROMPT);
    return;
  }
  const auto* data = list_.GetRowData(checked);
  // A row with no data, or an index past the results, is ignored without a message.
  if (data == nullptr || data->value >= results_.size()) return;
  const std::size_t index = data->value;
  const SearchResult result = results_[index];
  // The screen stays -1 unless the view reports the screen it took before throwing.
  int screen = -1;
  try {
    if (result.kind == SearchResult::Kind::kLocal) {
      view_.PlayLocalFile(result.path, &screen);
    } else {
      view_.PlayRemoteRecording(result_server_, result_camera_, result.path, result.name, &screen);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: playing %s failed: %s\n", result.name.c_str(), e.what());
    // A screen already taken is closed again, as when a recorder file ends.
    if (screen >= 0) ::SendMessage(view_.m_hWnd, WM_REMOTE_FILE_END, 0, screen);
  }
}

}  // namespace vantor
