#pragma once
// The NVR page of the settings dialog: the NVRs of the device file with their channel tables,
// read from each NVR, edited here and written back whole; the NVR's own output commands; and a
// camera search of its own. Every connection runs on a worker; the page's state belongs to the
// window thread, and workers hand their results back to it by posting.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "center/devicefile/device_file.h"
#include "center/lansearch/lan_search.h"
#include "center/lansearch/lan_search_list.h"
#include "center/mainwin/worker_set.h"
#include "center/nvr/nvr_link.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/menu.h"
#include "platform/ui/tree_ctrl.h"

namespace center {

class CNvrManageDlg : public CDialog {
 public:
  static constexpr UINT kFirstSearchTimer = 3;
  static constexpr UINT kFirstSearchDelayMs = 4000;
  static constexpr UINT kHiddenRecheckMs = 1000;
  // Edits closer together than this are taken as one.
  static constexpr std::uint64_t kEditIntervalMs = 2000;
  static constexpr std::uint64_t kRefreshIntervalMs = 3000;
  static constexpr std::uint64_t kReloadIntervalMs = 4000;

  explicit CNvrManageDlg(lansearch::LanSearchOptions search_options = {});
  ~CNvrManageDlg() override;

  BOOL Create(CWnd* parent);
  // The page's tab was selected: the device file again, and every NVR's table again.
  void ReloadNvrList();
  void StartSearch();

  // The table of the NVR with that address and port, when it arrived.
  const engine::protocol::NvrChannelTable* CachedTable(const std::string& address, int port) const;
  // Workers still connecting or sending.
  int PendingWork() { return workers_.Running(); }
  // The selected NVR's link is connected.
  bool link_open() const;
  CTreeCtrl& tree() { return tree_; }
  CListCtrl& found() { return found_; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  // An NVR as the page tells it from another: two may share an address, on their own ports.
  using NvrKey = std::pair<std::string, int>;
  struct Nvr {
    engine::protocol::DeviceRecord record;
    std::string name;
    std::string address;
    NvrKey Key() const { return {address, record.port}; }
  };

  void MapHandlers();
  void BuildNvrList();
  void QueryChannelTable(const Nvr& nvr);
  void ApplyTable(int generation, const std::string& name, const NvrKey& key,
                  const nvr::NvrQueryResult& result);
  void FillChannelTree(HTREEITEM root, const engine::protocol::NvrChannelTable& table);
  const Nvr* FindNvr(const std::string& name) const;
  HTREEITEM FindRoot(const std::string& name) const;
  const Nvr* SelectedNvr() const;
  void OpenNvrLink();
  std::shared_ptr<nvr::NvrLink> LinkOf(const Nvr& nvr);
  bool TakeEditTurn(std::uint64_t interval);
  std::optional<engine::protocol::NvrChannelEntry> ReadEntry() const;
  void OnAdd();
  void OnDelete();
  void OnClear();
  void OnSave();
  void SendOutputCommand(std::uint8_t code);
  void OnSplitButton();
  void OnTreeClick();
  void OnTreeRightClick();
  void RefreshNvr(HTREEITEM root);
  void ShowChannel(HTREEITEM item);
  void OnFoundClicked(int row, bool add);
  void RefreshFoundList();
  // Rows by the column's text, shorter texts first; each click turns the direction round.
  void SortFound(int column);
  bool InAnyTable(const std::string& address) const;

  lansearch::LanSearchOptions search_options_;
  DeviceFileImage image_;
  std::vector<Nvr> nvrs_;
  // Tables that arrived, by NVR; an NVR keeps the first one until it is refreshed.
  std::map<NvrKey, engine::protocol::NvrChannelTable> tables_;
  // Each NVR's own link; only the selected NVR's stays open.
  std::map<NvrKey, std::shared_ptr<nvr::NvrLink>> links_;
  CComboBox nvr_box_;
  CComboBox kind_box_;
  CTreeCtrl tree_;
  CListCtrl found_;
  CMenu split_menu_;
  CMenu refresh_menu_;
  std::unique_ptr<lansearch::LanSearchWindowLink> search_link_;
  std::unique_ptr<lansearch::LanSearch> search_;
  bool list_all_ = false;
  bool found_ascending_ = false;
  HTREEITEM current_ = nullptr;
  // Bumped by every reload: answers to older queries are dropped.
  int generation_ = 0;
  std::uint64_t last_edit_ = 0;
  std::uint64_t last_reload_ = 0;
  bool reloaded_once_ = false;
  bool edited_once_ = false;
  // Ends the workers' connection attempts when the page goes.
  std::shared_ptr<std::atomic<bool>> quit_ = std::make_shared<std::atomic<bool>>(false);
  WorkerSet workers_;
  // Checked by posted results, which may arrive after the page is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace center
