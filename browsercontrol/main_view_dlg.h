#pragma once
// CMainViewDlg: the control's one window. It holds the tree of connected recorders and their
// cameras, the video area and the command buttons, and owns the command sessions: connecting
// and logging in run on workers, replies arrive on the sessions' receive threads and are posted
// here, so the window thread never waits on the network.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/server_session.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/messages.h"
#include "platform/ui/tree_ctrl.h"

namespace vantor {

class CConnectDlg;

inline constexpr int kSlotCount = 25;

// One per tree item, owned by the view and freed with the item.
struct TreeItemData {
  char user[13] = {};
  char password[15] = {};
  std::uint32_t address = 0;  // network byte order
  std::int32_t port = 0;
  std::uint8_t camera = 255;  // 255: a server item
  std::uint8_t screen = 255;  // 255: not shown
  std::uint8_t playing = 0;
  std::uint8_t drive = 0;
};

struct ServerRecord {
  std::uint32_t address = 0;
  std::int32_t port = 0;
  std::uint16_t count_a = 0;
  std::uint16_t count_b = 0;
  std::string name;  // the address as the user typed it (48 bytes at most)
};

class CMainViewDlg : public CDialog {
 public:
  // `config_folder` holds dvrcfg.ini; empty means the user's own.
  explicit CMainViewDlg(std::filesystem::path config_folder = {});
  ~CMainViewDlg() override;

  // Starts connecting and logging in to a recorder; the result arrives later (the tree, or a
  // message). 0 when nothing was started (empty address or port). `done`, when given, is told
  // on the window thread whether the connection was made and the login sent.
  int ConnectServer(const std::string& address, const std::string& port, const std::string& user,
                    const std::string& password, std::function<void(bool connected)> done = {});
  void EnableMainWindow(bool enable);
  // Sends the file-list query of the camera item for that day ("%d%02d%02d").
  bool RequestRemoteFiles(HTREEITEM camera_item, int year, int month, int day);
  // The server item whose address in dotted form equals the text.
  HTREEITEM FindServerItem(const std::string& address_text) const;
  HTREEITEM FindServerItem(std::uint32_t address, int port) const;
  // Removes the server and its cameras (and its credentials when asked).
  void RemoveServer(HTREEITEM server_item, bool forget_credentials);
  void ReconnectServer(HTREEITEM server_item);

  CTreeCtrl& Tree() { return tree_; }
  const TreeItemData* ItemData(HTREEITEM item) const;
  int SessionCount() const;
  const std::array<ServerRecord, kSlotCount>& Servers() const { return servers_; }
  CConfigFile* Config() { return config_.get(); }
  CConnectDlg* ConnectDialog() { return connect_dlg_.get(); }
  const std::string& RecordFolder() const { return record_folder_; }
  // False when the dialog could not be set up (its menus or its settings); the control then
  // refuses to be created.
  bool InitSucceeded() const { return init_succeeded_; }

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) override;

 private:
  struct Credential {
    std::string user;
    std::string password;
    std::uint32_t address = 0;
    int port = 0;
  };
  struct ConnectJob;

  bool LoadMenus();
  void BuildImageList();
  void LayOut();
  void ShowConnectDialog();
  // Worker side of ConnectServer.
  void RunConnect(std::shared_ptr<ConnectJob> job);
  // Window thread: the outcome of a connect attempt.
  void FinishConnect(std::shared_ptr<ConnectJob> job);
  void OnSessionEvent(int slot, std::uint64_t serial, CServerSession::Event event);
  void OnLoginReply(int slot, const std::vector<std::uint8_t>& reply);
  void OnFileListReply(const std::vector<std::uint8_t>& reply);
  // The session's recorder said goodbye or its connection closed: its server and session go.
  void ServerGone(int slot);
  void AddToHistory(const std::string& name, int port);
  void AddCredential(const Credential& c);
  void RemoveCredential(std::uint32_t address, int port);
  const Credential* FindCredential(std::uint32_t address, int port) const;
  int FindSession(std::uint32_t address, int port) const;
  void DeleteSession(int slot);
  HTREEITEM InsertItem(const std::string& text, HTREEITEM parent, int image, TreeItemData data);
  void DeleteItem(HTREEITEM item);
  void OnTreeRightClick();

  std::filesystem::path config_folder_;
  std::unique_ptr<CConfigFile> config_;
  std::string record_folder_;
  bool init_succeeded_ = false;
  CTreeCtrl tree_;
  CImageList images_;
  std::map<UINT, std::unique_ptr<CMenu>> menus_;
  std::unique_ptr<CConnectDlg> connect_dlg_;
  std::unique_ptr<CBrush> static_brush_;
  std::unique_ptr<CBrush> video_brush_;

  std::array<std::unique_ptr<CServerSession>, kSlotCount> sessions_;
  std::array<std::uint64_t, kSlotCount> session_serials_{};
  std::array<bool, kSlotCount> slot_reserved_{};
  std::uint64_t next_serial_ = 1;
  std::array<ServerRecord, kSlotCount> servers_{};
  std::list<Credential> credentials_;
  std::map<HTREEITEM, std::unique_ptr<TreeItemData>> item_data_;
  HTREEITEM saved_item_ = nullptr;

  // Connect workers; each is joined at shutdown after its stop flag wakes it.
  std::mutex jobs_lock_;  // guards jobs_
  std::list<std::pair<std::shared_ptr<ConnectJob>, std::thread>> jobs_;
};

}  // namespace vantor
