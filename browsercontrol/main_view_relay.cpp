// Devices reached by ID: the main view's relay connectors, connecting through them on workers,
// the device's cameras in the tree and its recordings asked for through the connector.
#include <cstdio>
#include <cstring>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/protocol/byte_order.h"
#include "engine/protocol/result_codes.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// Used when the config has no relay port.
constexpr int kRelayServerPort = 10086;
constexpr std::size_t kQueryBufferSize = 65535;

namespace pr = engine::protocol;

std::string ConnectFailureText(int result) {
  switch (result) {
    case pr::kResultConnectFailed:
      return "Connect failed!";
    case pr::kResultNetworkSetupFailed:
      return "Socket error!";
    case pr::kResultLoginRejected:
      return "Username and password not match!";
    default:
      return "Error!";
  }
}

// The buffer is zeroed first and at most size - 1 bytes are copied, so the text always ends in a
// zero: with size 13, a 20-byte text keeps its first 12 bytes. `size` must be at least 1.
void CopyText(char* to, std::size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// One connect by ID on a worker; the connector is handed to the view's slot when it succeeds.
struct CMainViewDlg::RelayJob {
  // Copied into the slot's `connecting` field; the finish step acts only if the slot still holds
  // this value.
  std::uint64_t serial = 0;
  int slot = -1;
  HWND view = nullptr;
  std::string id;  // ANSI
  std::string user;
  std::string password;
  std::string server;
  int server_port = 0;
  int local_port = 0;
  std::shared_ptr<CRelayConnector> connector;
  int result = 0;
};

// Returns nullopt after a message box when no server is configured. A null config_ also leaves the
// server empty, so config_ is dereferenced only once it is known to exist.
std::optional<CMainViewDlg::RelayEndpoint> CMainViewDlg::RelayFromConfig() {
  RelayEndpoint endpoint;
  if (config_) config_->ReadString("relay", "server", &endpoint.server, 64);
  if (endpoint.server.empty()) {
    AfxMessageBox("No relay server is set: devices cannot be reached by ID!");
    return std::nullopt;
  }
  endpoint.port = config_->ReadInt("relay", "port", kRelayServerPort);
  engine::relay::RelaySettings& s = endpoint.settings;
  s.server = endpoint.server;
  s.server_port = static_cast<std::uint16_t>(endpoint.port);
  // Where the device is first looked for on the local network.
  config_->ReadString("relay", "langroup", &s.lan_group, 64);
  // An empty configured group falls back to the default that RelaySettings itself carries.
  if (s.lan_group.empty()) s.lan_group = engine::relay::RelaySettings{}.lan_group;
  s.lan_port = static_cast<std::uint16_t>(config_->ReadInt("relay", "lanport", s.lan_port));
  config_->ReadString("relay", "laninterface", &s.lan_interface, 64);
  s.lan_wait = std::chrono::milliseconds(config_->ReadInt("relay", "lanwait", 500));
  return endpoint;
}

int CMainViewDlg::FindRelaySlot(const std::string& id) const {
  // Free slots hold an empty id, so an empty id must not be looked up or it would match them.
  if (id.empty()) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    if (relays_[i].id == id) return i;
  }
  return -1;
}

const CRelayConnector* CMainViewDlg::FindRelayConnector(const std::string& id) const {
  // Applies the same UTF-8 to GBK conversion and 32-byte cut that ConnectById stores, so both name
  // a device the same way.
  const int slot = FindRelaySlot(platform::win::Utf8ToGbkCut(id, 32));
  return slot >= 0 ? relays_[slot].connector.get() : nullptr;
}

int CMainViewDlg::RelayConnectorCount() const {
  int n = 0;
  for (const RelaySlot& r : relays_) n += r.connector ? 1 : 0;
  return n;
}

bool CMainViewDlg::ConnectById(const std::string& id, const std::string& user, const std::string& password) {
  if (m_hWnd == nullptr) return false;
  const std::string ansi_id = platform::win::Utf8ToGbkCut(id, 32);
  // A device that already has a slot, whether connected or still connecting, is refused.
  if (ansi_id.empty() || FindRelaySlot(ansi_id) >= 0) return false;
  int slot = -1;
  for (int i = 0; i < kSlotCount && slot < 0; ++i) {
    if (relays_[i].id.empty()) slot = i;
  }
  if (slot < 0) return false;
  const auto endpoint = RelayFromConfig();
  if (!endpoint) return false;
  auto job = std::make_shared<RelayJob>();
  job->serial = next_relay_serial_++;
  job->slot = slot;
  job->view = m_hWnd;
  job->id = ansi_id;
  job->user = platform::win::Utf8ToGbkCut(user, 13);
  job->password = platform::win::Utf8ToGbkCut(password, 13);
  job->server = endpoint->server;
  job->server_port = endpoint->port;
  RelaySlot& r = relays_[slot];
  // A new local port each time: the socket of a connector just deleted may not be free yet.
  job->local_port = 8800 + 20 * slot + r.port_counter;
  r.port_counter += 2;
  if (r.port_counter >= 20) r.port_counter = 0;
  // The slot is claimed before the worker starts, so a second call for the same ID is refused
  // while the first is in flight.
  r.id = ansi_id;
  r.connecting = job->serial;
  job->connector = std::make_shared<CRelayConnector>(endpoint->settings);
  ReapFinished(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The job is held by shared_ptr in the worker and in the posted task, so it outlives this call.
  // A connect that succeeds but then fails to start is reported as kResultFailed.
  std::thread worker([job, done] {
    job->result = job->connector->Connect(job->server.c_str(), job->server_port, job->id.c_str(), job->local_port,
                                          job->user.c_str(), job->password.c_str());
    if (job->result == pr::kResultOk && job->connector->Start() != pr::kResultOk) job->result = pr::kResultFailed;
    const HWND view = job->view;
    platform::ui::PostToGuiThread([job, view] {
      // The result is delivered only if the handle still maps to a CMainViewDlg on the GUI thread.
      if (auto* v = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(view))) v->FinishConnectById(job);
    });
    done->store(true);
  });
  // The cancel callback captures the connector, so a blocking Connect can be cut short from the
  // GUI side.
  screen_workers_.push_back({std::move(worker), done, [connector = job->connector] { connector->Cancel(); }});
  return true;
}

void CMainViewDlg::FinishConnectById(std::shared_ptr<RelayJob> job) {
  ReapFinished(false);
  RelaySlot& r = relays_[job->slot];
  if (r.connecting != job->serial) return;  // the view let the ID go meanwhile
  r.connecting = 0;
  // On failure the slot is freed by clearing its id, so the same ID can be tried again.
  if (job->result != pr::kResultOk) {
    r.id.clear();
    // The connector may hold its socket a moment longer on this worker; it closes when it goes.
    job->connector->CloseSocket();
    AfxMessageBox(ConnectFailureText(job->result));
    // As after a refused login: the dialog comes back with what was typed, the password
    // cleared, to be corrected.
    ShowConnectDialog();
    return;
  }
  // Only now does the slot own the connector; RelayConnectorCount and FindRelayConnector see it
  // from here on.
  r.connector = job->connector;
  AddToHistory(platform::win::GbkToUtf8(job->id), 0);
  ShowRelayServer(platform::win::GbkToUtf8(job->id), *r.connector, job->user, job->password);
}

void CMainViewDlg::ShowRelayServer(const std::string& id, const CRelayConnector& connector, const std::string& user,
                                   const std::string& password) {
  TreeItemData server;
  // Each secret is cut to 12 bytes, so a 13-byte and a 15-byte field both stay zero-terminated.
  CopyText(server.user, 13, user.substr(0, 12));
  CopyText(server.password, 15, password.substr(0, 12));
  server.playing = 1;
  HTREEITEM server_item = nullptr;
  // A device already in the tree is reused by matching root text, and its camera children are
  // rebuilt rather than duplicated.
  for (HTREEITEM i = tree_.GetRootItem(); i != nullptr; i = tree_.GetNextSiblingItem(i)) {
    if (tree_.GetItemText(i) == id) {
      server_item = i;
      break;
    }
  }
  if (server_item != nullptr) {
    while (HTREEITEM child = tree_.GetChildItem(server_item)) DeleteItem(child);
    auto owned = std::make_unique<TreeItemData>(server);
    tree_.SetItemData(server_item, reinterpret_cast<DWORD_PTR>(owned.get()));
    item_data_[server_item] = std::move(owned);
    SetItemImage(server_item, kImageServer);
  } else {
    server_item = InsertItem(id, TVI_ROOT, kImageServer, server);
  }
  if (server_item == nullptr) return;
  pr::ChannelTable table;
  connector.GetChannelList(&table);
  // Bounded by both the reported count and the rows actually present. The camera number is the
  // 1-based row index, so offline rows leave gaps: row 2 becomes "Cam 03--name".
  for (int i = 0; i < table.count && i < static_cast<int>(table.rows.size()); ++i) {
    const pr::ChannelEntry& row = table.rows[static_cast<std::size_t>(i)];
    if (row.online == 0) continue;
    char text[64];
    const std::string name = platform::win::GbkToUtf8(std::string(pr::TextOf(row.name)));
    std::snprintf(text, sizeof text, "Cam %02d--%s", i + 1, name.c_str());
    TreeItemData camera = server;
    camera.camera = static_cast<std::uint8_t>(i + 1);
    camera.playing = 0;
    InsertItem(text, server_item, kImageCameraIdle, camera);
  }
  tree_.Expand(server_item, TVE_EXPAND);
  AutoPlay(server_item);
}

void CMainViewDlg::RemoveRelayConnector(const std::string& id) {
  const int slot = FindRelaySlot(platform::win::Utf8ToGbkCut(id, 32));
  if (slot < 0 || !relays_[slot].connector) return;
  // Workers still opening a stream through it keep it until they are done.
  relays_[slot].connector->CloseSocket();
  relays_[slot].connector.reset();
  relays_[slot].id.clear();
}

bool CMainViewDlg::RequestRemoteFilesById(HTREEITEM camera_item, const std::string& id, int camera,
                                          const std::string& date) {
  const int slot = FindRelaySlot(platform::win::Utf8ToGbkCut(id, 32));
  if (slot < 0 || !relays_[slot].connector) {
    MessageBox(LoadString(IDS_NO_SESSION), LoadString(IDS_CAPTION_ERROR), MB_OK);
    return false;
  }
  struct QueryJob {
    std::shared_ptr<CRelayConnector> connector;
    std::uint8_t camera = 0;
    std::string date;
    std::vector<std::uint8_t> reply;
    bool answered = false;
  };
  auto job = std::make_shared<QueryJob>();
  // The job keeps its own reference, so removing the device meanwhile does not destroy the
  // connector under the query.
  job->connector = relays_[slot].connector;
  job->camera = static_cast<std::uint8_t>(camera);
  job->date = date;
  ReapFinished(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  const HWND self = m_hWnd;
  std::thread worker([job, done, self, camera_item] {
    std::vector<std::uint8_t> buffer(kQueryBufferSize + 1);
    std::uint8_t* answer = nullptr;
    std::size_t length = 0;
    // An answer counts only if Query succeeds, returns a non-null pointer and fits the buffer. It
    // is copied on the worker while `buffer` still exists, since `answer` may point into it.
    job->answered = job->connector->Query(job->camera, job->date.c_str(), buffer.data(), kQueryBufferSize, &answer,
                                          &length) &&
                    answer != nullptr && length <= kQueryBufferSize;
    if (job->answered) job->reply.assign(answer, answer + length);
    platform::ui::PostToGuiThread([job, self, camera_item] {
      auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self));
      // The camera item may have gone with its server while the device answered.
      if (view == nullptr || view->ItemData(camera_item) == nullptr) return;
      if (!job->answered) {
        view->MessageBox(LoadString(IDS_SEND_FAILED), LoadString(IDS_CAPTION_FAILED), MB_OK);
        return;
      }
      // Set before the reply is handled, which names the camera the file list belongs to.
      view->saved_item_ = camera_item;
      view->OnFileListReply(job->reply);
    });
    done->store(true);
  });
  screen_workers_.push_back({std::move(worker), done, [connector = job->connector] { connector->Cancel(); }});
  return true;
}

}  // namespace vantor
