#pragma once
// The device page of the settings dialog: groups and devices in a tree, a form to add or change
// a device, and the LAN search whose results fill the form. It keeps its own copy of the device
// list, writes DeviceFile.cfg after every change and keeps the main window's tree and copy in
// step through the main window's device-page operations.

#include <memory>
#include <string>

#include "center/app_settings.h"
#include "center/controls/group_tree_ctrl.h"
#include "center/devicefile/device_list_edit.h"
#include "center/lansearch/lan_search.h"
#include "center/lansearch/lan_search_list.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace center {

class CCenterDlg;

class CDeviceManageDlg : public CDialog {
 public:
  // The search starts by itself this long after the page is made.
  // The search button's label while a search runs and when none does, and what a click on it
  // says while one runs.
  static constexpr const char* kSearchingLabel = "搜索中...";
  static constexpr const char* kSearchLabel = "搜索";
  static constexpr const char* kSearchBusyText = "正在搜索，请等待本次搜索结束";
  static constexpr UINT kFirstSearchTimer = 3;
  static constexpr UINT kFirstSearchDelayMs = 4000;
  static constexpr UINT kHiddenRecheckMs = 1000;

  // `main_window` may be null: then nothing is kept in step and no device is tested.
  CDeviceManageDlg(AppSettings& settings, CCenterDlg* main_window,
                   lansearch::LanSearchOptions search_options = {});
  ~CDeviceManageDlg() override;

  BOOL Create(CWnd* parent);
  void SetImage(const DeviceFileImage& image);
  // The tree and the group box again, from the image.
  void Refresh();
  // Writes DeviceFile.cfg atomically; says so when it could not.
  bool SaveDeviceFile();
  // The tree's drop of a device on a group: true when the device list took the move.
  bool MoveDevice(HTREEITEM device, HTREEITEM group);
  void StartLanSearch();

  const DeviceFileImage& image() const { return *image_; }
  CGroupTreeCtrl& tree() { return tree_; }
  lansearch::LanSearch* search() { return search_.get(); }
  bool modify_mode() const { return modify_mode_; }
  bool testing() const { return testing_; }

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
  void MapHandlers();
  void RebuildGroupCombo(int keep_index);
  void OnAddGroup();
  void OnAddOrModify();
  void OnClear();
  void OnTypeChosen();
  void OnDelete();
  void OnTreeClick();
  // The form follows the tree's selection, however it moved: a device shows its record for
  // 修改, a group is the one 添加 adds to, and with a group or nothing chosen the form adds.
  void FollowSelection();
  // The device item's record shown for 修改.
  void ShowDevice(HTREEITEM item);
  // The group combo's entry of the chosen group (of the chosen device), 0 when none.
  int ChosenGroupEntry() const;
  void OnResultClicked(int row, bool add);
  void OnSearchMethod(UINT box, int& field, const char* key);
  // Empty when the form holds a device; otherwise the refusal to show.
  std::string ReadForm(engine::protocol::DeviceRecord* record) const;
  void ShowRecord(const std::string& group, const engine::protocol::DeviceRecord& record);
  void FinishAdd(const std::string& group, const engine::protocol::DeviceRecord& record);
  void FinishModify(const std::string& group, const std::string& device,
                    const engine::protocol::DeviceRecord& record);
  // Runs `then` once the main window's test of the device passed.
  void TestThen(const engine::protocol::DeviceRecord& record, std::function<void()> then);
  void Refuse(DeviceEdit result);
  std::string SelectedGroup() const;

  AppSettings& settings_;
  CCenterDlg* main_window_;
  lansearch::LanSearchOptions search_options_;
  std::unique_ptr<DeviceFileImage> image_;
  CGroupTreeCtrl tree_;
  CComboBox group_combo_;
  CComboBox type_combo_;
  lansearch::LanSearchList results_;
  std::unique_ptr<lansearch::LanSearchWindowLink> link_;
  std::unique_ptr<lansearch::LanSearch> search_;
  bool modify_mode_ = false;
  // Off while the page itself chooses the device it just added.
  bool follow_selection_ = true;
  // The protocol of the device shown for modifying, which the form does not show.
  std::int32_t shown_protocol_ = engine::protocol::kProtocolPrivate;
  // The name of the device shown for modifying, by which it is found when the change is taken.
  std::string shown_device_;
  bool testing_ = false;
  // Checked by the device test's answer, which may come after the page is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace center
