/*
 * Drives the main viewing dialog: it lays out the video area, the server and camera tree, the PTZ
 * pad and the playback controls, and it manages connections to servers. A connect request runs on
 * its own worker thread. The worker asks the window thread, through CallOnGuiThread, for a
 * duplicate check and a slot, then connects and sends the login, and posts its outcome back to
 * FinishConnect. Each session's events come back tagged with a slot and serial, and OnSessionEvent
 * drops any whose serial no longer matches the slot's. A login reply fills the tree with a server
 * entry and its camera entries. The tree's item data is owned by item_data_, and sessions, records
 * and credentials are all matched by address and port.
 */
#include "browsercontrol/main_view_dlg.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/net/address.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// Background of the video area; OnPaint fills it and OnCtlColor uses it for the area's brush. The
// two below are the text and background colours of the other static controls.
constexpr COLORREF kVideoBackground = RGB(10, 10, 10);
constexpr COLORREF kStaticText = RGB(247, 57, 23);
constexpr COLORREF kStaticBack = RGB(207, 244, 180);

std::string Format3(UINT first, const std::string& middle, UINT last) {
  return LoadString(first) + " " + middle + " " + LoadString(last) + "！";
}

// The address is taken as an s_addr value, that is, in network byte order, as the session and tree
// data store it.
std::string Dotted(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return platform::net::ToString(a);
}

}  // namespace

// Carries one connect request between the window thread and its worker; it is shared by both, so
// it outlives whichever side finishes last.
struct CMainViewDlg::ConnectJob {
  enum class Outcome { kPending, kStopped, kDuplicate, kNoSlot, kConnectFailed, kSendFailed, kConnected };
  std::string address;
  int port = 0;
  std::string user;
  std::string password;
  HWND view = nullptr;  // the view's handle, taken on its thread
  // Left 0 when the name does not resolve; RunConnect then skips the window thread and reports a
  // connect failure.
  std::uint32_t resolved = 0;
  // Stays -1 unless the window thread handed out a slot; FinishConnect keys the slot release and
  // the session cleanup on this.
  int slot = -1;
  std::uint64_t serial = 0;  // the session's, while the slot holds it
  std::shared_ptr<CServerSession> session;  // the worker's hold, let go before it reports
  Outcome outcome = Outcome::kPending;
  std::function<void(bool connected)> done;  // window thread only
  platform::ui::StopFlag stop;
  // Passed to Connect so that OnDestroy can abort a connect that is still in progress.
  std::atomic<bool> cancel{false};
};

CMainViewDlg::CMainViewDlg(std::filesystem::path config_folder)
    : CDialog(IDD_MAINVIEW), config_folder_(std::move(config_folder)) {
  RegisterVantorResources();
  MapCommand(IDC_CONNECT, [this] { ShowConnectDialog(); });
  // Acts on saved_item_, the item last right-clicked. Only a server entry, which carries camera
  // 255, is accepted. The server is dropped together with its saved credentials.
  MapCommand(ID_SERVER_DISCONNECT, [this] {
    const HTREEITEM item = saved_item_;
    const TreeItemData* data = ItemData(item);
    if (data == nullptr || data->camera != 255) return;
    const std::string text = LoadString(IDS_CONFIRM_DISCONNECT) + " " + Dotted(data->address) + "？";
    if (MessageBox(text, LoadString(IDS_CAPTION_PROMPT), MB_OKCANCEL) != IDOK) return;
    RemoveServer(item, true);
    ClearRecordAllCheck();
  });
  // Same checks as disconnect, but ReconnectServer keeps the credentials long enough to reuse them
  // for a new connect.
  MapCommand(ID_SERVER_RECONNECT, [this] {
    const HTREEITEM item = saved_item_;
    const TreeItemData* data = ItemData(item);
    if (data == nullptr || data->camera != 255) return;
    const std::string text = LoadString(IDS_CONFIRM_RECONNECT) + " " + Dotted(data->address) + " ？";
    if (MessageBox(text, LoadString(IDS_CAPTION_PROMPT), MB_OKCANCEL) != IDOK) return;
    ReconnectServer(item);
    ClearRecordAllCheck();
  });
  MapNotify(IDC_TREE, NM_RCLICK, [this](NMHDR*, LRESULT* result) {
    OnTreeRightClick();
    *result = 0;
  });
  MapScreenMessages();
  MapViewCommands();
}

CMainViewDlg::~CMainViewDlg() {
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CMainViewDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The config must exist before anything reads from it; an empty folder falls back to
  // CConfigFile's default location.
  config_ = config_folder_.empty() ? std::make_unique<CConfigFile>() : std::make_unique<CConfigFile>(config_folder_);
  if (!config_->Exists()) config_->WriteDefaults();
  config_->ReadString("record", "reocrdsavedir", &record_folder_, 128);
  // If a menu fails to load, the dialog fails to initialise; OnTreeRightClick relies on every menu
  // being present afterwards.
  if (!LoadMenus()) return FALSE;
  tree_.SubclassDlgItem(IDC_TREE, this);
  // The image list must be set before any item is inserted, because InsertItem picks state images
  // from it.
  BuildImageList();
  // ---- screens ----
  record_drives_ = std::make_shared<CRecordDrives>(config_.get());
  video_area_.SubclassDlgItem(IDC_VIDEO_AREA, this);
  video_area_.SetPainter([this](CDC& dc, const CRect& client) { PaintScreens(dc, client, false); });
  // ---- end screens ----
  LayOut();
  // ---- screens ----
  CreateRenderer();
  // These steps run after LayOut, so the renderer and the full-screen dialog see the final video
  // area.
  UpdatePlaybackBar();
  full_screen_dlg_ = std::make_unique<CFullScreenDlg>(this);
  full_screen_dlg_->Create(IDD_FULLSCREEN, this);
  full_screen_dlg_->SetOwnerWindow(m_hWnd);
  // ---- end screens ----
  if (CWnd* speed = GetDlgItem(static_cast<int>(IDC_SPEED))) speed->SetWindowText("");
  // The connect dialog is created near the end because ShowConnectDialog centres it on this view
  // and then disables the view.
  InitViewCommands();
  connect_dlg_ = std::make_unique<CConnectDlg>(*this);
  // ---- relay ----
  // An address without a '.' is a device ID: the connect starts here and its outcome (the tree,
  // or the reason) follows from its worker.
  connect_dlg_->SetDeviceIdConnector(
      [this](const std::string& id, const std::string& user, const std::string& password) {
        return ConnectById(id, user, password);
      });
  // ---- end relay ----
  // Owned by the control, not by this view: disabling the view must leave the dialog usable.
  connect_dlg_->Create(IDD_CONNECT, GetParent() != nullptr ? GetParent() : this);
  ShowConnectDialog();
  // Set last, so that OnSize does not lay out the controls before they are subclassed and placed.
  init_succeeded_ = true;
  return TRUE;
}

bool CMainViewDlg::LoadMenus() {
  struct Menu {
    UINT id;
    UINT message;
  };
  // Each menu has a string resource for its failure message; 0 means the failure is shown without
  // a message box.
  for (const Menu& m : {Menu{IDR_TREEMENU, 123}, Menu{IDR_SCREENMENU, 124}, Menu{IDR_TREEFILEMENU, 125},
                        Menu{IDR_RECORDMENU, 126}, Menu{IDR_SERVERMENU, 127}, Menu{IDR_LISTENAUDIOMENU, 0}}) {
    auto menu = std::make_unique<CMenu>();
    if (!menu->LoadMenu(m.id)) {
      // The control then refuses to be made; the page and its browser go on.
      if (m.message != 0) MessageBox(LoadString(m.message), LoadString(IDS_CAPTION_FAILED), MB_OK);
      return false;
    }
    menus_[m.id] = std::move(menu);
  }
  return true;
}

void CMainViewDlg::BuildImageList() {
  // Sixteen-pixel icons. The list is installed as state images, and InsertItem selects one by its
  // index through INDEXTOSTATEIMAGEMASK.
  images_.Create(16, 16, ILC_COLOR32 | ILC_MASK, 11, 5);
  for (UINT icon : kTreeIcons) images_.Add(platform::ui::IconHandle(icon));
  tree_.SetImageList(&images_, TVSIL_STATE);
}

void CMainViewDlg::LayOut() {
  CRect w;
  GetClientRect(&w);
  // Keeps the control's current size, moves its top-left corner to (left, top) and returns the new
  // rectangle; a missing control yields an empty rectangle.
  auto place = [this](UINT id, int left, int top) -> CRect {
    CWnd* c = GetDlgItem(static_cast<int>(id));
    if (c == nullptr) return {};
    CRect r;
    c->GetWindowRect(&r);
    const CRect placed(left, top, left + r.Width(), top + r.Height());
    c->MoveWindow(&placed);
    return placed;
  };
  auto size_of = [this](UINT id) {
    CRect r;
    if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->GetWindowRect(&r);
    return r.Size();
  };
  // The video area is 805 by 556 starting 2 pixels down. OnEraseBkgnd draws its bands against
  // exactly these numbers.
  if (CWnd* video = GetDlgItem(static_cast<int>(IDC_VIDEO_AREA))) video->MoveWindow(w.left, w.top + 2, 805, 556);
  tree_.MoveWindow(w.left + 830, w.top + 19, 170, 276);

  // The bottom row, left to right with the gaps between them.
  const int bottom = w.bottom - 25;
  struct Step {
    UINT id;
    int gap;
  };
  int x = w.left + 578;
  for (const Step& s : {Step{IDC_VIEW, 0}, Step{IDC_LISTEN, 2}, Step{IDC_RECORD, 2}, Step{IDC_STOP_ALL, 3},
                        Step{IDC_SNAPSHOT, 4}, Step{IDC_PRINT, 3}, Step{IDC_OPEN, 3}, Step{IDC_SETTINGS, 3},
                        Step{IDC_CONNECT, 3}}) {
    x += s.gap;
    x = place(s.id, x, bottom - size_of(s.id).cy).right;
  }
  x = w.left + 270;
  for (UINT id : {IDC_SPLIT1, IDC_SPLIT4, IDC_SPLIT9, IDC_SPLIT16, IDC_FULL_SCREEN}) {
    x = place(id, x, bottom - size_of(id).cy).right + 5;
  }
  const int play_bottom = w.bottom - 50;
  x = w.left + 47;
  CRect stop;
  for (UINT id : {IDC_PLAY, IDC_PAUSE, IDC_STOP, IDC_FRAME, IDC_FASTER}) {
    const CRect r = place(id, x, play_bottom - size_of(id).cy);
    if (id == IDC_STOP) stop = r;
    x = r.right + 6;
  }
  // The speed text sits 73 pixels left of the stop button and 8 pixels below it, so it depends on
  // the loop above having recorded stop.
  place(IDC_SPEED, stop.left - 73, stop.bottom + 8);
  const CSize connect = size_of(IDC_CONNECT);
  if (CWnd* version = GetDlgItem(static_cast<int>(IDC_VERSION))) {
    version->MoveWindow(w.left + 10, w.bottom - 40 - connect.cy, connect.cx, connect.cy);
  }
  // The PTZ pad under the tree.
  CRect tree;
  tree_.GetWindowRect(&tree);
  // GetWindowRect returns screen coordinates; the PTZ pad is placed in client coordinates, so the
  // rectangle is converted first.
  ScreenToClient(&tree);
  const CRect up = place(IDC_PTZ_UP, w.left + 906, tree.bottom + 37);
  place(IDC_SCREEN_NUMBER, w.left + 908, up.bottom + 3);
  const CRect down = place(IDC_PTZ_DOWN, up.left, up.bottom + 26);
  // Left and right sit beside the gap between up and down, ending just above down's top.
  place(IDC_PTZ_LEFT, up.left - size_of(IDC_PTZ_LEFT).cx, down.top - size_of(IDC_PTZ_LEFT).cy);
  place(IDC_PTZ_RIGHT, down.right, down.top - size_of(IDC_PTZ_RIGHT).cy);
  int row_top = down.bottom + 10;
  const int tele_left = down.left - 55;
  const struct Row {
    UINT plus;
    UINT minus;
    UINT label;
  } rows[] = {{IDC_PTZ_TELE, IDC_PTZ_WIDE, IDC_LABEL_ZOOM},
              {IDC_PTZ_OPEN, IDC_PTZ_CLOSE, IDC_LABEL_IRIS},
              {IDC_PTZ_FAR, IDC_PTZ_NEAR, IDC_LABEL_FOCUS}};
  // Labels are 5 pixels lower than their buttons and step by a fixed 25, while the button rows
  // follow each plus button's actual height plus 3.
  int label_top = row_top + 5;
  for (const Row& r : rows) {
    const CRect plus = place(r.plus, tele_left, row_top);
    place(r.minus, plus.right + 65, row_top);
    place(r.label, plus.right + 15, label_top);
    label_top += 25;
    row_top = plus.bottom + 3;
  }
}

void CMainViewDlg::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  if (init_succeeded_) LayOut();
}

void CMainViewDlg::OnPaint() {
  CPaintDC dc(this);
  CRect video;
  if (CWnd* area = GetDlgItem(static_cast<int>(IDC_VIDEO_AREA))) {
    area->GetWindowRect(&video);
    ScreenToClient(&video);
    dc.FillSolidRect(&video, kVideoBackground);
  }
}

BOOL CMainViewDlg::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  // The bands along the top, under the video area and to its right.
  dc->FillSolidRect(CRect(client.left, client.top, client.right, client.top + 2), kViewBandColour);
  // The band under the video area starts at top+558, which is the area's 2-pixel offset plus its
  // 556-pixel height. The right band starts at its 805-pixel width.
  dc->FillSolidRect(CRect(client.left, client.top + 558, client.left + 805, client.bottom), kViewBandColour);
  dc->FillSolidRect(CRect(client.left + 805, client.top, client.right, client.bottom), kViewBandColour);
  return TRUE;
}

HBRUSH CMainViewDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  // MFC passes the CTLCOLOR_* index here, which is the message number minus WM_CTLCOLORMSGBOX.
  constexpr UINT kCtlColorStatic = WM_CTLCOLORSTATIC - WM_CTLCOLORMSGBOX;
  if (ctlColor != kCtlColorStatic || wnd == nullptr) return CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (wnd->GetDlgCtrlID() == static_cast<int>(IDC_VIDEO_AREA)) {
    // The screens' own field: the renderer's background until a picture is drawn.
    if (!video_brush_) video_brush_ = std::make_unique<CBrush>(kVideoBackground);
    return *video_brush_;
  }
  dc->SetTextColor(kStaticText);
  if (wnd->GetDlgCtrlID() == static_cast<int>(IDC_VERSION)) {
    dc->SetBkMode(TRANSPARENT);
    // The version text is drawn over the painted band with no background fill.
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  }
  dc->SetBkColor(kStaticBack);
  if (!static_brush_) static_brush_ = std::make_unique<CBrush>(kStaticBack);
  return *static_brush_;
}

void CMainViewDlg::EnableMainWindow(bool enable) { EnableWindow(enable ? TRUE : FALSE); }

// Enables Go again each time and disables this view until the dialog lets it go.
void CMainViewDlg::ShowConnectDialog() {
  if (!connect_dlg_ || connect_dlg_->m_hWnd == nullptr) return;
  connect_dlg_->CenterWindow(this);
  if (CWnd* go = connect_dlg_->GetDlgItem(static_cast<int>(IDC_CONNECT_GO))) go->EnableWindow(TRUE);
  connect_dlg_->ShowWindow(SW_SHOW);
  EnableMainWindow(false);
}

// ---- connecting ----------------------------------------------------------------------------

int CMainViewDlg::ConnectServer(const std::string& address, const std::string& port,
                                const std::string& user, const std::string& password,
                                std::function<void(bool connected)> done) {
  // Returns 0 when nothing is started and 1 when a worker is running; the result of the connect
  // reaches done later, on the window thread.
  if (address.empty() || port.empty() || m_hWnd == nullptr) return 0;
  auto job = std::make_shared<ConnectJob>();
  // The address is limited to 47 in its GBK form and returned as UTF-8. The port uses only its
  // first 10 characters, and text that is not a number gives 0.
  job->address = platform::win::GbkToUtf8(platform::win::Utf8ToGbkCut(address, 47));
  job->port = std::atoi(port.substr(0, 10).c_str());
  job->user = user;
  job->password = password;
  job->done = std::move(done);
  job->view = m_hWnd;
  std::lock_guard lock(jobs_lock_);
  // The thread is stored together with its job, so that FinishConnect or OnDestroy can find it and
  // join it.
  jobs_.emplace_back(job, std::thread([this, job] { RunConnect(job); }));
  return 1;
}

void CMainViewDlg::RunConnect(std::shared_ptr<ConnectJob> job) {
  platform::ui::StopFlagScope scope(job->stop);
  const HWND self = job->view;
  const auto resolved = platform::net::Resolve(job->address);
  job->resolved = resolved ? resolved->s_addr : 0;
  using Outcome = ConnectJob::Outcome;
  // A name that cannot be resolved counts as not connected; it is no duplicate and takes no slot.
  LRESULT go = 4;
  if (job->resolved != 0) {
    // The window thread decides on duplicates and slots; its answer 0 means it is going away.
    go = platform::ui::CallOnGuiThread([this, job, self]() -> LRESULT {
      // A handle that no longer maps to this object means the window was destroyed; 0 makes the
      // worker stop without reporting.
      if (CWnd::FromHandle(self) != this) return 0;
      if (FindSession(job->resolved, job->port) >= 0) return 2;
      for (int slot = 0; slot < kSlotCount; ++slot) {
        // A slot is also skipped while reserved. This keeps a slot whose session was deleted
        // during a connect unavailable until FinishConnect releases it.
        if (sessions_[slot] || slot_reserved_[slot]) continue;
        slot_reserved_[slot] = true;
        const std::uint64_t serial = next_serial_++;
        session_serials_[slot] = serial;
        // Events are posted to the window thread with the slot and serial. If the slot later holds
        // another session, the serial check in OnSessionEvent drops them.
        auto sink = [self, slot, serial](CServerSession::Event e) {
          auto shared = std::make_shared<CServerSession::Event>(std::move(e));
          platform::ui::PostToGuiThread([self, slot, serial, shared] {
            if (auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self))) {
              view->OnSessionEvent(slot, serial, std::move(*shared));
            }
          });
        };
        // Its address, port and text are set here, before the window thread can reach it.
        job->session = std::make_shared<CServerSession>(std::move(sink), job->address, job->resolved, job->port);
        sessions_[slot] = job->session;
        job->slot = slot;
        job->serial = serial;
        // Added only if no credential exists yet for this address and port; a failed connect or
        // login removes it again.
        AddCredential({job->user, job->password, job->resolved, job->port});
        return 1;
      }
      return 3;
    });
  }
  if (go == 0) {
    job->outcome = Outcome::kStopped;
    return;
  }
  if (go == 2 || go == 3) {
    job->outcome = go == 2 ? Outcome::kDuplicate : Outcome::kNoSlot;
  } else if (go == 4 || !job->session->Connect(&job->cancel)) {
    job->outcome = Outcome::kConnectFailed;
  } else {
    // The session user name is cut to 13, and the login fields to 12 each, in their GBK form.
    job->session->SetUser(platform::win::Utf8ToGbkCut(job->user, 13));
    const auto login = BuildLogin(platform::win::Utf8ToGbkCut(job->user, 12),
                                  platform::win::Utf8ToGbkCut(job->password, 12));
    job->outcome = job->session->Send(login.data(), login.size()) ? Outcome::kConnected : Outcome::kSendFailed;
  }
  // A session the window let go meanwhile ends here, off the window thread.
  job->session.reset();
  platform::ui::PostToGuiThread([self, job] {
    if (auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self))) view->FinishConnect(job);
  });
}

void CMainViewDlg::FinishConnect(std::shared_ptr<ConnectJob> job) {
  {
    std::lock_guard lock(jobs_lock_);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->first != job) continue;
      // Joined before anything else, so the job's thread object is gone before its outcome is
      // handled.
      it->second.join();  // it posted this as its last step
      jobs_.erase(it);
      break;
    }
  }
  using Outcome = ConnectJob::Outcome;
  // Lifts the reservation from the connect step. The slot stays taken only if sessions_ still
  // holds a session there.
  if (job->slot >= 0) slot_reserved_[job->slot] = false;
  if (job->done) job->done(job->outcome == Outcome::kConnected);
  switch (job->outcome) {
    case Outcome::kConnected:
      return;
    case Outcome::kDuplicate:
      MessageBox(Format3(IDS_SERVER, job->address, IDS_EXISTS), LoadString(IDS_CAPTION_PROMPT), MB_OK);
      return;
    case Outcome::kConnectFailed:
    case Outcome::kSendFailed:
      // The session is deleted only if the slot still holds this job's serial; otherwise another
      // session may have taken the slot meanwhile.
      if (job->slot >= 0 && job->serial != 0 && session_serials_[job->slot] == job->serial) DeleteSession(job->slot);
      RemoveCredential(job->resolved, job->port);
      if (job->outcome == Outcome::kConnectFailed) {
        MessageBox(LoadString(IDS_CANNOT_CONNECT) + " " + job->address + "！", LoadString(IDS_CAPTION_FAILED), MB_OK);
      } else {
        MessageBox(Format3(IDS_SEND_TO_SERVER, job->address, IDS_CAPTION_FAILED), LoadString(IDS_CAPTION_FAILED),
                   MB_OK);
      }
      return;
    default:
      return;  // no free slot: the request ends without a message
  }
}

// ---- replies -------------------------------------------------------------------------------

void CMainViewDlg::OnSessionEvent(int slot, std::uint64_t serial, CServerSession::Event event) {
  // Drops events for empty slots and for sessions replaced or deleted since the event was posted.
  if (slot < 0 || slot >= kSlotCount || !sessions_[slot] || session_serials_[slot] != serial) return;
  if (event.kind == CServerSession::Event::Kind::kClosed) {
    // The tree shows only servers whose connection lives.
    if (!event.error.empty()) {
      std::fprintf(stderr, "vantor: %s: %s\n", sessions_[slot]->AddressText().c_str(), event.error.c_str());
    }
    ServerGone(slot);
    return;
  }
  switch (event.type) {
    case kReplyLogin:
      OnLoginReply(slot, event.bytes);
      break;
    case kReplyFileList:
      OnFileListReply(event.bytes);
      break;
    case kReplyGone:
      // The server of the session that said goodbye goes, whatever address its text names: an
      // address alone may name another server on the same host.
      ServerGone(slot);
      break;
    default:
      break;
  }
}

// On rejection, the session and credential go and the connect dialog comes back. On acceptance,
// the server gets a record in servers_ and a tree entry with one child per camera, unless a record
// with the same name and port already exists or no record is free.
void CMainViewDlg::OnLoginReply(int slot, const std::vector<std::uint8_t>& reply) {
  CServerSession& session = *sessions_[slot];
  const std::string name = session.AddressText();
  const std::uint32_t address = session.Address();
  const int port = session.Port();
  const auto outcome = ParseLoginReply(reply);
  if (name.empty() || port < 0 || !outcome) return;
  if (!outcome->accepted) {
    RemoveCredential(address, port);
    DeleteSession(slot);
    // The message says the user name and password do not match and asks for them again.
    MessageBox("用户名和密码不匹配！请重新输入！", "错误", MB_OK | MB_ICONERROR);
    ShowConnectDialog();
    return;
  }
  // A server already recorded under the same name and port is not added a second time.
  for (const ServerRecord& r : servers_) {
    if (!r.name.empty() && r.name == name && r.port == port) return;
  }
  AddToHistory(name, port);
  // A free entry is one without a name: a recorder may well report a first count of 0.
  ServerRecord* record = nullptr;
  for (ServerRecord& r : servers_) {
    if (r.name.empty()) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) return;
  *record = ServerRecord{address, port, outcome->count_a, outcome->count_b, name};

  TreeItemData server;
  server.address = address;
  server.port = port;
  const HTREEITEM server_item = InsertItem(name, TVI_ROOT, kImageServer, server);
  for (const CameraEntry& camera : outcome->cameras) {
    TreeItemData data = server;
    // Each camera item copies the server's address and port, so lookups by address and port work
    // from either level.
    data.camera = static_cast<std::uint8_t>(camera.number);
    InsertItem(CameraItemText(camera), server_item, kImageCameraIdle, data);
  }
  tree_.Expand(server_item, TVE_EXPAND);
  AutoPlay(server_item);
}

// Only a camera item whose parent is a known server is accepted. saved_item_ is set because the
// reply arrives later and OnFileListReply places its files under that item. true means the query
// was sent.
bool CMainViewDlg::RequestRemoteFiles(HTREEITEM camera_item, int year, int month, int day) {
  const TreeItemData* data = ItemData(camera_item);
  const HTREEITEM server_item = camera_item != nullptr ? tree_.GetParentItem(camera_item) : nullptr;
  if (data == nullptr || data->camera == 255 || server_item == nullptr || ItemData(server_item) == nullptr) {
    return false;
  }
  saved_item_ = camera_item;
  char date[16];
  // Month and day are zero-padded to two digits.
  std::snprintf(date, sizeof date, "%d%02d%02d", year, month, day);
  // ---- relay ----
  if (const std::string text = tree_.GetItemText(server_item); text.find('.') == std::string::npos) {
    return RequestRemoteFilesById(camera_item, text, data->camera, date);
  }
  // ---- end relay ----
  const int slot = FindSession(data->address, data->port);
  if (slot < 0) {
    MessageBox(LoadString(IDS_NO_SESSION), LoadString(IDS_CAPTION_ERROR), MB_OK);
    return false;
  }
  const auto query = BuildFileListQuery(data->camera, date);
  if (!query || !sessions_[slot]->Send(query->data(), query->size())) {
    MessageBox(LoadString(IDS_SEND_FAILED), LoadString(IDS_CAPTION_FAILED), MB_OK);
    return false;
  }
  return true;
}

void CMainViewDlg::OnFileListReply(const std::vector<std::uint8_t>& reply) {
  // The reply is placed under saved_item_, which RequestRemoteFiles set. If that item was deleted
  // meanwhile, saved_item_ is null and the reply is dropped.
  const HTREEITEM camera_item = saved_item_;
  const TreeItemData* camera = ItemData(camera_item);
  if (camera == nullptr || camera->camera == 255) return;
  while (HTREEITEM child = tree_.GetChildItem(camera_item)) DeleteItem(child);
  for (const RemoteFile& file : ParseFileList(reply)) {
    TreeItemData data = *camera;
    // File entries inherit the camera's address, port and camera number, but show on no screen
    // (255) and are not playing.
    data.screen = 255;
    data.playing = 0;
    data.drive = static_cast<std::uint8_t>(file.drive);
    InsertItem(platform::win::GbkToUtf8(file.name), camera_item, kImageCameraIdle, data);
  }
  if (tree_.GetChildItem(camera_item) != nullptr) {
    tree_.Expand(camera_item, TVE_EXPAND);
  } else {
    MessageBox("No remote files!", "Prompt", MB_OK);
  }
}

// ---- servers -------------------------------------------------------------------------------

HTREEITEM CMainViewDlg::FindServerItem(const std::string& address_text) const {
  for (HTREEITEM item = tree_.GetRootItem(); item != nullptr; item = tree_.GetNextSiblingItem(item)) {
    const TreeItemData* data = ItemData(item);
    // Compares each root item's address in dotted form, and returns the first match regardless of
    // port.
    if (data != nullptr && Dotted(data->address) == address_text) return item;
  }
  return nullptr;
}

HTREEITEM CMainViewDlg::FindServerItem(std::uint32_t address, int port) const {
  for (HTREEITEM item = tree_.GetRootItem(); item != nullptr; item = tree_.GetNextSiblingItem(item)) {
    const TreeItemData* data = ItemData(item);
    if (data != nullptr && data->address == address && data->port == port) return item;
  }
  return nullptr;
}

void CMainViewDlg::ServerGone(int slot) {
  // RemoveServer also deletes the matching session when a tree entry exists; the check that
  // follows covers a session that never got one.
  if (HTREEITEM item = FindServerItem(sessions_[slot]->Address(), sessions_[slot]->Port())) {
    RemoveServer(item, true);
  }
  if (sessions_[slot]) DeleteSession(slot);
}

void CMainViewDlg::RemoveServer(HTREEITEM server_item, bool forget_credentials) {
  const TreeItemData* found = ItemData(server_item);
  if (found == nullptr || found->camera != 255) return;
  // Copied, together with the text, because DeleteItem frees the item's data.
  const TreeItemData server = *found;
  const std::string text = tree_.GetItemText(server_item);
  while (HTREEITEM child = tree_.GetChildItem(server_item)) DeleteItem(child);
  DeleteItem(server_item);
  // ---- relay ----
  if (text.find('.') == std::string::npos) {
    // A device reached by ID: no session, record or credentials of its own.
    RemoveRelayConnector(text);
    return;
  }
  // ---- end relay ----
  const int slot = FindSession(server.address, server.port);
  if (slot >= 0) DeleteSession(slot);
  for (ServerRecord& r : servers_) {
    // The record is reset, not erased, so servers_ keeps its size and the empty-named entry
    // becomes free for OnLoginReply.
    if (r.address == server.address && r.port == server.port) r = ServerRecord{};
  }
  if (forget_credentials) RemoveCredential(server.address, server.port);
}

void CMainViewDlg::ReconnectServer(HTREEITEM server_item) {
  const TreeItemData* data = ItemData(server_item);
  if (data == nullptr || data->camera != 255) return;
  const std::uint32_t address = data->address;
  const int port = data->port;
  // Credentials are kept here so that they can be looked up. With none saved, the server is just
  // removed.
  RemoveServer(server_item, false);
  const Credential* c = FindCredential(address, port);
  if (c == nullptr) return;
  // Copied before RemoveCredential, which destroys the list element c points to. Removing it lets
  // the new connect add a fresh one.
  const Credential kept = *c;
  RemoveCredential(address, port);
  ConnectServer(Dotted(address), std::to_string(port), kept.user, kept.password);
}

void CMainViewDlg::AddToHistory(const std::string& name, int port) {
  if (connect_dlg_) connect_dlg_->AddToHistory(name, port);
}

void CMainViewDlg::AddCredential(const Credential& c) {
  // The first credential for an address and port wins; later ones are ignored until it is removed.
  if (FindCredential(c.address, c.port) == nullptr) credentials_.push_back(c);
}

void CMainViewDlg::RemoveCredential(std::uint32_t address, int port) {
  credentials_.remove_if([&](const Credential& c) { return c.address == address && c.port == port; });
}

const CMainViewDlg::Credential* CMainViewDlg::FindCredential(std::uint32_t address, int port) const {
  for (const Credential& c : credentials_) {
    if (c.address == address && c.port == port) return &c;
  }
  return nullptr;
}

// Returns the lowest slot whose session matches both address and port, or -1.
int CMainViewDlg::FindSession(std::uint32_t address, int port) const {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (sessions_[slot] && sessions_[slot]->Address() == address && sessions_[slot]->Port() == port) return slot;
  }
  return -1;
}

int CMainViewDlg::SessionCount() const {
  int n = 0;
  for (const auto& s : sessions_) n += s ? 1 : 0;
  return n;
}

void CMainViewDlg::DeleteSession(int slot) {
  // Serial 0 marks an empty slot; FinishConnect never matches it, because a job keeps serial 0
  // unless it was given a slot.
  session_serials_[slot] = 0;
  sessions_[slot].reset();
}

// ---- tree ----------------------------------------------------------------------------------

HTREEITEM CMainViewDlg::InsertItem(const std::string& text, HTREEITEM parent, int image, TreeItemData data) {
  // item_data_ owns the data and the tree keeps the raw pointer. Items inserted some other way
  // have no entry, and ItemData returns null for them.
  const HTREEITEM item = tree_.InsertItem(text, parent, TVI_LAST);
  if (item == nullptr) return nullptr;
  tree_.SetItemState(item, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(image)), TVIS_STATEIMAGEMASK);
  auto owned = std::make_unique<TreeItemData>(data);
  tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(owned.get()));
  item_data_[item] = std::move(owned);
  return item;
}

void CMainViewDlg::DeleteItem(HTREEITEM item) {
  while (HTREEITEM child = tree_.GetChildItem(item)) DeleteItem(child);
  // The screen showing the item closes with it.
  if (const TreeItemData* data = ItemData(item); data != nullptr && data->camera != 255 && data->screen < kSlotCount) {
    StopScreen(data->screen);
  }
  for (int screen = 0; screen < kSlotCount; ++screen) {
    if (slots_[screen].lost_item == item) StopScreen(screen);
  }
  // Cleared so that later menu commands and file replies do not use a deleted handle.
  if (saved_item_ == item) saved_item_ = nullptr;
  tree_.DeleteItem(item);
  item_data_.erase(item);
}

// Looks up the map rather than the tree's own item data, so stale or unknown handles give null.
const TreeItemData* CMainViewDlg::ItemData(HTREEITEM item) const {
  const auto it = item_data_.find(item);
  return it != item_data_.end() ? it->second.get() : nullptr;
}

void CMainViewDlg::OnTreeRightClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  POINT local = cursor;
  tree_.ScreenToClient(&local);
  UINT flags = 0;
  const HTREEITEM item = tree_.HitTest(CPoint(local.x, local.y), &flags);
  // Clicks on the expand button, or beside an item rather than on it, open no menu.
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON) || !(flags & TVHT_ONITEM)) return;
  saved_item_ = item;
  if (tree_.GetParentItem(item) != nullptr) {
    ShowItemMenu(item, cursor);
    return;
  }
  // Root items are servers and get the server menu; deeper items get ShowItemMenu.
  if (CMenu* popup = menus_[IDR_SERVERMENU]->GetSubMenu(0)) {
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
  }
}

// ---- shutdown ------------------------------------------------------------------------------

void CMainViewDlg::OnDestroy() {
  // Workers first: each is woken from its connect or its wait on this thread, then joined.
  std::list<std::pair<std::shared_ptr<ConnectJob>, std::thread>> jobs;
  {
    std::lock_guard lock(jobs_lock_);
    // Swapped out under the lock, so a FinishConnect posted later finds no job to join.
    jobs.swap(jobs_);
  }
  for (auto& [job, thread] : jobs) {
    job->cancel.store(true);
    job->stop.Set();
  }
  // Wakes any worker waiting for this thread in CallOnGuiThread; otherwise it could still be
  // waiting there while this thread joins it.
  platform::ui::WakeWaitingSenders();
  for (auto& [job, thread] : jobs) thread.join();
  StopStorageCheck();
  ShutdownScreens();
  if (full_screen_dlg_ && full_screen_dlg_->m_hWnd != nullptr) full_screen_dlg_->DestroyWindow();
  // Server entries go through RemoveServer so that their sessions, records and credentials go too;
  // other root items are just deleted.
  while (HTREEITEM item = tree_.GetRootItem()) {
    if (ItemData(item) != nullptr && ItemData(item)->camera == 255) {
      RemoveServer(item, true);
    } else {
      DeleteItem(item);
    }
  }
  // Deletes any session left without a tree entry as well.
  for (int slot = 0; slot < kSlotCount; ++slot) DeleteSession(slot);
  if (connect_dlg_ && connect_dlg_->m_hWnd != nullptr) connect_dlg_->DestroyWindow();
  credentials_.clear();
  CDialog::OnDestroy();
}

}  // namespace vantor
