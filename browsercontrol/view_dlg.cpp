/*
 * Builds the View dialog, a tab control with three pages (screens, servers and recording search),
 * together with a server details dialog. All of them read per-screen state through a
 * ScreenStatusSource. MainViewScreenStatus makes that source from the main view and its tree, and
 * CViewDlg uses it when the caller passes none. The screen and server pages rebuild their lists
 * each time ShowPage shows them. The server page opens CServerDetailsDlg for its one checked row,
 * and that dialog finds the server's tree item by address text and lists its child cameras.
 */
#include "browsercontrol/view_dlg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "browsercontrol/dvf_file_player.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/remote_file_client.h"
#include "browsercontrol/settings_dlg.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/net/address.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

// A column's title as a string id, and its width.
struct Column {
  UINT text;
  int width;
};

constexpr COLORREF kAlarmCell = RGB(255, 0, 0);

// Columns are inserted left to right in the order given; the server page passes LVS_EX_CHECKBOXES
// as extra.
void AddColumns(CSortListCtrl& list, std::initializer_list<Column> columns, DWORD extra = 0) {
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | extra);
  int at = 0;
  for (const Column& c : columns) list.InsertColumn(at++, LoadString(c.text), LVCFMT_LEFT, c.width);
}

// address goes straight into s_addr, so it must already be in network byte order.
std::string Dotted(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return platform::net::ToString(a);
}

// The output is cut to 31 characters; for example, ("Cam %02d", 3) gives "Cam 03" and ("%02d", 12)
// gives "12".
std::string Number(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The file's name: what follows the last separator of its path.
std::string FileName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

ScreenStatus StatusOf(const ScreenStatusSource& screens, int screen) {
  // Returns an empty status when there is no source or the screen is outside 0 to kScreenCount -
  // 1. Server details can pass a camera's screen from outside that range.
  if (!screens || screen < 0 || screen >= kScreenCount) return {};
  return screens(screen);
}

// A login reply's camera count, as the control trusts it: 0 to 64.
int CameraCount(const ServerRecord& r) {
  // Counts of 4 and 8 give 32; 16 and 8 give 128, clamped to 64; a negative product gives 0.
  return std::clamp(static_cast<int>(r.count_a) * static_cast<int>(r.count_b), 0, 64);
}

}  // namespace

ScreenStatusSource MainViewScreenStatus(CMainViewDlg& view) {
  // The lambda holds view by reference, so it must not be called after the main view is destroyed.
  return [&view](int screen) {
    ScreenStatus s;
    s.state = view.GetScreenState(screen);
    // A state of 0 or less counts as an idle screen and gets an empty status.
    if (s.state <= 0) return ScreenStatus{};
    s.link_state = view.GetScreenLinkState(screen);
    s.recording = view.IsScreenRecording(screen);
    if (s.recording) s.record_folder = view.GetScreenRecordFile(screen);
    // A local-file screen returns here with only its path, without any tree lookup or server.
    if (s.state == kScreenLocalFile) {
      if (const CDvfFilePlayer* player = view.LocalPlayer(screen)) s.file_path = player->Path();
      return s;
    }
    if (s.state == kScreenRemoteFile) {
      if (const CRemoteFileStreamClient* client = view.RemoteClient(screen)) s.file_path = client->Path();
    }
    // The tree item on the screen names the camera, and its server item the server.
    CTreeCtrl& tree = view.Tree();
    HTREEITEM item = view.FindItemOfScreen(screen);
    if (item == nullptr) return s;
    // For a remote file, the screen's tree item sits under its camera, so the camera is its
    // parent. Otherwise the item is the camera itself, and the server is always the camera's
    // parent.
    HTREEITEM camera = s.state == kScreenRemoteFile ? tree.GetParentItem(item) : item;
    HTREEITEM server = camera != nullptr ? tree.GetParentItem(camera) : nullptr;
    if (const TreeItemData* data = view.ItemData(camera)) s.channel = data->camera;
    if (camera != nullptr) {
      const std::string text = tree.GetItemText(camera);
      // Only the text after the first "--" is kept: "05--Gate" gives "Gate". Text without "--" is
      // used whole.
      const std::size_t dashes = text.find("--");
      s.camera = dashes == std::string::npos ? text : text.substr(dashes + 2);
    }
    if (server != nullptr) s.server = tree.GetItemText(server);
    if (const TreeItemData* data = view.ItemData(server)) s.server_address = Dotted(data->address);
    return s;
  };
}

// Only screens in state 1 whose server_address string equals address are counted, so address must
// be formatted by Dotted too. A recording screen counts in both totals.
void CountServerScreens(const ScreenStatusSource& screens, const std::string& address, int* playing,
                        int* recording) {
  *playing = 0;
  *recording = 0;
  for (int screen = 0; screen < kScreenCount; ++screen) {
    const ScreenStatus s = StatusOf(screens, screen);
    if (s.state != 1 || s.server_address != address) continue;
    ++*playing;
    if (s.recording) ++*recording;
  }
}

// ---- screen page ---------------------------------------------------------------------------

CScreenPageDlg::CScreenPageDlg(ScreenStatusSource screens)
    : CQuietDialog(IDD_SCREEN_PAGE), screens_(std::move(screens)) {}

BOOL CScreenPageDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  list_.SubclassDlgItem(IDC_SCREEN_LIST, this);
  // Five columns: string ids 179 to 182 for number, state, name and location, then 172 for server.
  AddColumns(list_, {{179, 85}, {180, 90}, {181, 120}, {182, 150}, {172, 120}});
  return TRUE;
}

void CScreenPageDlg::Refresh() {
  // The list is rebuilt in full with one row per screen, idle ones included. String 186 fills the
  // empty cells, and 162 is the default state.
  list_.DeleteItems(common::CSortCheckListCtrl::kAllRows);
  const std::string none = LoadString(186);
  for (int screen = 0; screen < kScreenCount; ++screen) {
    const ScreenStatus s = StatusOf(screens_, screen);
    std::string state = LoadString(162);
    std::string name = none;
    std::string location = none;
    std::string server = none;
    // State 1 is a live camera, and states 2 and 3 are files shown by name and full path. State 3
    // shows string 204 instead of a server; any other state keeps the defaults.
    switch (s.state) {
      case 1:
        state = LoadString(223);
        name = Number("Cam %02d", s.channel);
        location = s.camera;
        server = s.server;
        break;
      case 2:
        state = LoadString(185);
        name = FileName(s.file_path);
        location = s.file_path;
        server = s.server;
        break;
      case 3:
        state = LoadString(184);
        name = FileName(s.file_path);
        location = s.file_path;
        server = LoadString(204);
        break;
      default:
        break;
    }
    // Rows are labelled from 1: screen 0 becomes "01".
    const int row = list_.InsertItem(screen, Number("%02d", screen + 1));
    list_.SetItemText(row, 1, state);
    list_.SetItemText(row, 2, name);
    list_.SetItemText(row, 3, location);
    list_.SetItemText(row, 4, server);
  }
}

// ---- server details ------------------------------------------------------------------------

CServerDetailsDlg::CServerDetailsDlg(CMainViewDlg& view, ScreenStatusSource screens, CWnd* parent)
    : CQuietDialog(IDD_SERVER_DETAILS, parent), view_(view), screens_(std::move(screens)) {
  // Registering here makes sure IDD_SERVER_DETAILS exists before DoModal looks for it.
  RegisterVantorResources();
  MapCommand(IDC_DLG_OK, [this] { EndDialog(IDOK); });
}

// Must be called before DoModal, because OnInitDialog reads both values.
void CServerDetailsDlg::SetServer(CTreeCtrl* tree, HTREEITEM server) {
  tree_ = tree;
  server_ = server;
}

BOOL CServerDetailsDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  list_.SubclassDlgItem(IDC_DETAILS_LIST, this);
  AddColumns(list_, {{156, 70}, {187, 120}, {188, 120}, {189, 90}, {161, 90}, {190, 90}, {163, 80}, {191, 220}});
  const TreeItemData* server = tree_ != nullptr ? view_.ItemData(server_) : nullptr;
  // With no tree or no data on the server item, the name, address and port stay blank and the list
  // stays empty.
  if (server == nullptr) return TRUE;
  SetDlgItemText(static_cast<int>(IDC_DETAILS_NAME), tree_->GetItemText(server_));
  SetDlgItemText(static_cast<int>(IDC_DETAILS_ADDRESS), Dotted(server->address));
  SetDlgItemText(static_cast<int>(IDC_DETAILS_PORT), std::to_string(server->port));
  const std::string none = LoadString(186);
  const std::string no = LoadString(193);
  const std::string yes = LoadString(198);
  int row = 0;
  // One row for each child item of the server, numbered from 1.
  for (HTREEITEM item = tree_->GetChildItem(server_); item != nullptr; item = tree_->GetNextSiblingItem(item)) {
    const TreeItemData* camera = view_.ItemData(item);
    const std::string text = tree_->GetItemText(item);
    const std::size_t dashes = text.find("--");
    list_.InsertItem(row, std::to_string(row + 1));
    list_.SetItemText(row, 1, Number("Cam %02d", camera != nullptr ? camera->camera : 0));
    list_.SetItemText(row, 2, dashes == std::string::npos ? text : text.substr(dashes + 2));
    if (camera == nullptr) {
      // A camera item without data gets fixed text in columns 3 to 7.
      const std::string cells[] = {LoadString(192), no, none, no, none};
      int column = 3;
      for (const std::string& cell : cells) list_.SetItemText(row, column++, cell);
    } else if (camera->screen < kScreenCount) {
      const ScreenStatus s = StatusOf(screens_, camera->screen);
      // link_state 3 maps to 195, 2 to 194 and 1 to 197; anything else stays 196. Cells with 194
      // or 197 are painted red.
      UINT link = 196;
      if (s.link_state == 3) link = 195;
      if (s.link_state == 2) link = 194;
      if (s.link_state == 1) link = 197;
      list_.SetItemText(row, 3, LoadString(link));
      if (link == 194 || link == 197) list_.SetItemBackColor(row, 3, kAlarmCell, FALSE);
      list_.SetItemText(row, 4, yes);
      // For example, screen 4 gives string 201 followed by " 05".
      list_.SetItemText(row, 5, LoadString(201) + Number(" %02d", camera->screen + 1));
      list_.SetItemText(row, 6, s.recording ? yes : no);
      list_.SetItemText(row, 7, s.recording ? s.record_folder : none);
    }
    ++row;
  }
  // The count is the number of child rows listed, whether or not they have data.
  SetDlgItemText(static_cast<int>(IDC_DETAILS_COUNT), std::to_string(row));
  return TRUE;
}

// ---- server page ---------------------------------------------------------------------------

CServerPageDlg::CServerPageDlg(CMainViewDlg& view, ScreenStatusSource screens)
    : CQuietDialog(IDD_SERVER_PAGE), view_(view), screens_(std::move(screens)) {
  MapCommand(IDC_SERVER_DETAILS, [this] { ShowDetails(); });
}

BOOL CServerPageDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  list_.SubclassDlgItem(IDC_SERVER_LIST, this);
  AddColumns(list_, {{156, 70}, {158, 140}, {157, 160}, {159, 140}, {160, 110}, {161, 100}, {162, 80}, {163, 80}},
             LVS_EX_CHECKBOXES);
  // Single-check mode is set, but ShowDetails still counts the checked rows itself.
  list_.SetCheckMode(common::CSortCheckListCtrl::kSingleCheck);
  return TRUE;
}

void CServerPageDlg::Refresh() {
  list_.DeleteItems(common::CSortCheckListCtrl::kAllRows);
  int row = 0;
  for (const ServerRecord& r : view_.Servers()) {
    // Records with an empty name are skipped, so row numbers run on without gaps over the servers
    // shown.
    if (r.name.empty()) continue;
    const std::string address = Dotted(r.address);
    const int cameras = CameraCount(r);
    int playing = 0;
    int recording = 0;
    CountServerScreens(screens_, address, &playing, &recording);
    list_.InsertItem(row, std::to_string(row + 1));
    list_.SetItemText(row, 1, r.name);
    list_.SetItemText(row, 2, address);
    list_.SetItemText(row, 3, std::to_string(r.port));
    list_.SetItemText(row, 4, std::to_string(cameras));
    list_.SetItemText(row, 5, std::to_string(playing));
    // Idle is cameras minus playing, floored at 0: 32 and 5 give 27, and 2 and 3 give 0.
    list_.SetItemText(row, 6, std::to_string(std::max(cameras - playing, 0)));
    list_.SetItemText(row, 7, std::to_string(recording));
    ++row;
  }
  SetDlgItemText(static_cast<int>(IDC_SERVER_COUNT), std::to_string(row));
}

void CServerPageDlg::ShowDetails() {
  int checked = -1;
  int count = 0;
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    if (!list_.GetCheck(row)) continue;
    checked = row;
    ++count;
  }
  // Anything but exactly one checked row shows string 147 and opens nothing.
  if (count != 1) {
    MessageBox(LoadString(147), LoadString(IDS_CAPTION_PROMPT), MB_OK);
    return;
  }
  // Column 2 holds the Dotted address. If no tree item matches it, the method returns without a
  // message.
  const HTREEITEM item = view_.FindServerItem(list_.GetItemText(checked, 2));
  if (item == nullptr) return;
  // The details dialog shares this page's status source, so both read the same screens.
  CServerDetailsDlg details(view_, screens_, this);
  details.SetServer(&view_.Tree(), item);
  details.DoModal();
}

// ---- the dialog ----------------------------------------------------------------------------

CViewDlg::CViewDlg(CMainViewDlg& view, ScreenStatusSource screens)
    : CQuietDialog(IDD_VIEW, &view),
      screens_(screens ? std::move(screens) : MainViewScreenStatus(view)),
      screen_page_(std::make_unique<CScreenPageDlg>(screens_)),
      server_page_(std::make_unique<CServerPageDlg>(view, screens_)),
      search_page_(std::make_unique<CFileSearchPageDlg>(view)) {
  // screens_ falls back to MainViewScreenStatus(view) when the caller passes an empty source. The
  // pages copy screens_ in the initialiser list, so screens_ must be declared before them, because
  // C++ initialises members in declaration order.
  RegisterVantorResources();
  MapNotify(IDC_VIEW_TAB, TCN_SELCHANGE, [this](NMHDR*, LRESULT* result) {
    ShowPage(tab_.GetCurSel());
    *result = 0;
  });
}

CViewDlg::~CViewDlg() = default;

BOOL CViewDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  tab_.SubclassDlgItem(IDC_VIEW_TAB, this);
  // The tab order 0, 1 and 2 must match the page order that ShowPage indexes.
  tab_.InsertItem(0, LoadString(217));
  tab_.InsertItem(1, LoadString(218));
  tab_.InsertItem(2, LoadString(219));
  const CRect area = TabPageArea(tab_);
  for (CDialog* page : {static_cast<CDialog*>(screen_page_.get()), static_cast<CDialog*>(server_page_.get()),
                        static_cast<CDialog*>(search_page_.get())}) {
    // Each page is created as a child of the tab, sized to its page area and hidden until ShowPage
    // picks it.
    page->Create(page->TemplateId(), &tab_);
    page->MoveWindow(&area);
    page->ShowWindow(SW_HIDE);
  }
  ShowPage(0);
  return TRUE;
}

// Hides the other pages, rebuilds the chosen one and shows it. An index outside 0 to 2, such as -1
// when no tab is selected, leaves every page hidden.
void CViewDlg::ShowPage(int page) {
  if (page != tab_.GetCurSel()) tab_.SetCurSel(page);
  CDialog* pages[] = {screen_page_.get(), server_page_.get(), search_page_.get()};
  for (int i = 0; i < 3; ++i) {
    if (i != page) pages[i]->ShowWindow(SW_HIDE);
  }
  if (page == 0) screen_page_->Refresh();
  if (page == 1) server_page_->Refresh();
  if (page == 2) search_page_->Refresh();
  if (page >= 0 && page < 3) pages[page]->ShowWindow(SW_SHOW);
}

}  // namespace vantor
