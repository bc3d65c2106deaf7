/*
 * Implements the device page of the settings: a tree of groups and devices, a form for adding or
 * changing one device, and a LAN search list. It edits its own copy of the device file image and
 * saves the file after each change. When it has a main window, it also mirrors each change into
 * that window's tree and hands over the updated image. Adding or changing a private-protocol
 * device is first tested through the main window. The edit is applied only when that test succeeds
 * and the image still accepts it. A clicked search result fills the form, and a double click also
 * submits it.
 */
#include "center/settings/device_manage_dlg.h"

#include <cctype>

#include "center/mainwin/center_dlg.h"
#include "center/settings/device_page_resources.h"
#include "center/small_dialogs.h"
#include "platform/win/gbk.h"

namespace center {
namespace {

namespace proto = engine::protocol;
using platform::win::GbkToUtf8;
using platform::win::Utf8ToGbkCut;

constexpr const char* kTypeNames[] = {"DVR", "IPCam", "NVR"};
constexpr int kMaxPort = 65534;
constexpr RECT kResultsRect{374, 98, 560, 392};

// The number in the port field: digits only, else 0.
int ParsePort(const std::string& text) {
  // Empty text or more than 9 characters gives 0; nine digits at most keep the value within int.
  // For example, "5500" gives 5500 and "55a" gives 0.
  if (text.empty() || text.size() > 9) return 0;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The proposed number is the group's device count plus one; for example, a group of 3 devices
// proposes 4. An index outside the image counts as an empty group, giving 1. The name is not
// checked against names already in the group.
std::string NextDeviceName(const DeviceFileImage& image, int group) {
  const std::size_t count =
      group >= 0 && static_cast<std::size_t>(group) < image.GroupCount()
          ? DeviceFileImage::DeviceCount(image.groups[static_cast<std::size_t>(group)])
          : 0;
  return "设备" + std::to_string(count + 1);
}

}  // namespace

CDeviceManageDlg::CDeviceManageDlg(AppSettings& settings, CCenterDlg* main_window,
                                   lansearch::LanSearchOptions search_options)
    : CDialog(res::kDevicePageDialog),
      settings_(settings),
      main_window_(main_window),
      search_options_(std::move(search_options)),
      image_(std::make_unique<DeviceFileImage>()) {
  res::RegisterDevicePageResources();
  // The tree's move operation is routed to MoveDevice, and the tree receives its bool result.
  tree_.SetMoveOperation([this](HTREEITEM device, HTREEITEM group) { return MoveDevice(device, group); });
}

CDeviceManageDlg::~CDeviceManageDlg() = default;

BOOL CDeviceManageDlg::Create(CWnd* parent) { return CDialog::Create(res::kDevicePageDialog, parent); }

void CDeviceManageDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kDevTree, tree_);
  DDX_Control(dx, res::kDevGroup, group_combo_);
  DDX_Control(dx, res::kDevType, type_combo_);
}

BOOL CDeviceManageDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(res::kDevPort, "5500");
  SetDlgItemText(res::kDevUser, "admin");
  for (const char* type : kTypeNames) type_combo_.AddString(type);
  // The combo index is used directly as the device type (see ReadForm and ShowRecord), so the
  // entries follow kTypeNames order.
  type_combo_.SetCurSel(proto::kDeviceTypeDvr);
  // These limits match what ReadForm keeps: 35 characters for name and address, and 9 digits for
  // the port as in ParsePort.
  static_cast<CEdit*>(GetDlgItem(res::kDevName))->LimitText(35);
  static_cast<CEdit*>(GetDlgItem(res::kDevAddress))->LimitText(35);
  static_cast<CEdit*>(GetDlgItem(res::kDevPort))->LimitText(9);
  static_cast<CEdit*>(GetDlgItem(res::kDevUser))->LimitText(12);
  static_cast<CEdit*>(GetDlgItem(res::kDevPassword))->LimitText(12);
  // The protocol boxes stay hidden but still hold the choice that ReadForm reads, with private
  // preset.
  GetDlgItem(res::kDevOnvif)->ShowWindow(SW_HIDE);
  GetDlgItem(res::kDevPrivate)->ShowWindow(SW_HIDE);
  CheckDlgButton(res::kDevPrivate, BST_CHECKED);

  results_.CreateList(kResultsRect, this, res::kDevResults);
  // The link gives the search a host that posts work back to this window; WindowProc runs that
  // work on WM_LAN_SEARCH_POSTED.
  link_ = std::make_unique<lansearch::LanSearchWindowLink>(*this);
  search_ = std::make_unique<lansearch::LanSearch>(link_->host(), search_options_);
  results_.Attach(*search_);
  // The search button's label follows the search state each time that state changes.
  search_->set_on_searching_changed([this] {
    SetDlgItemText(res::kDevSearch, search_->searching() ? kSearchingLabel : kSearchLabel);
  });
  CheckDlgButton(res::kDevListAll, BST_CHECKED);
  CheckDlgButton(res::kDevSearchPrivate, settings_.support_private ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kDevSearchOnvif, settings_.support_onvif ? BST_CHECKED : BST_UNCHECKED);

  if (main_window_ != nullptr) {
    // With a main window the page starts from that window's in-memory image. Otherwise it loads
    // the file, and a failed load leaves the image empty.
    SetImage(main_window_->device_image());
  } else if (auto loaded = LoadDeviceFile(DeviceFilePath())) {
    SetImage(*loaded);
  }
  Refresh();
  MapHandlers();
  // The first search is not started here; OnTimer starts it once the page is visible.
  SetTimer(kFirstSearchTimer, kFirstSearchDelayMs);
  return TRUE;
}

void CDeviceManageDlg::MapHandlers() {
  MapCommand(res::kDevAddGroup, [this] { OnAddGroup(); });
  MapCommand(res::kDevAddOrModify, [this] { OnAddOrModify(); });
  MapCommand(res::kDevClear, [this] { OnClear(); });
  MapCommand(res::kDevDelete, [this] { OnDelete(); });
  MapCommand(res::kDevSearch, [this] {
    // A search still running says so instead of ignoring the click.
    if (search_->searching()) {
      MessageBox(kSearchBusyText, "提示");
      return;
    }
    StartLanSearch();
  });
  MapControl(res::kDevType, CBN_SELCHANGE, [this] { OnTypeChosen(); });
  // The two list-mode buttons only switch which search results are listed; no new search runs.
  MapCommand(res::kDevListAll, [this] { search_->results().SetMode(lansearch::ListMode::kAll); });
  MapCommand(res::kDevListNew, [this] { search_->results().SetMode(lansearch::ListMode::kNotYetAdded); });
  // Each search-method box updates its setting field and writes the key under "trans" at once,
  // without waiting for Save.
  MapCommand(res::kDevSearchPrivate, [this] {
    OnSearchMethod(res::kDevSearchPrivate, settings_.support_private, "Supportprivate");
  });
  MapCommand(res::kDevSearchOnvif, [this] {
    OnSearchMethod(res::kDevSearchOnvif, settings_.support_onvif, "Supportonvif");
  });
  MapNotify(res::kDevTree, NM_CLICK, [this](NMHDR*, LRESULT* result) {
    OnTreeClick();
    *result = 0;
  });
  MapNotify(res::kDevTree, TVN_SELCHANGED, [this](NMHDR*, LRESULT* result) {
    FollowSelection();
    *result = 0;
  });
  // iItem is -1 for a click off any row; OnResultClicked ignores rows out of range.
  MapNotify(res::kDevResults, NM_CLICK, [this](NMHDR* header, LRESULT* result) {
    OnResultClicked(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem, false);
    *result = 0;
  });
  MapNotify(res::kDevResults, NM_DBLCLK, [this](NMHDR* header, LRESULT* result) {
    OnResultClicked(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem, true);
    *result = 0;
  });
}

void CDeviceManageDlg::SetImage(const DeviceFileImage& image) { *image_ = image; }

// Rebuilds the tree and the group combo from image_, selects the first group and proposes a device
// name for it.
void CDeviceManageDlg::Refresh() {
  tree_.DeleteAllItems();
  for (std::size_t g = 0; g < image_->GroupCount(); ++g) {
    const DeviceGroup& group = image_->groups[g];
    const std::string name = GroupName(group);
    tree_.AddGroup(name);
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      tree_.AddDevice(DeviceName(group.devices[d]), name);
    }
  }
  RebuildGroupCombo(0);
  SetDlgItemText(res::kDevName, NextDeviceName(*image_, 0));
}

// keep_index is clamped into the new list; for example, 5 with three groups selects index 2. An
// empty list selects nothing, which OnAddOrModify treats as having no group.
void CDeviceManageDlg::RebuildGroupCombo(int keep_index) {
  group_combo_.ResetContent();
  for (std::size_t g = 0; g < image_->GroupCount(); ++g) group_combo_.AddString(GroupName(image_->groups[g]));
  const int count = group_combo_.GetCount();
  if (count > 0) group_combo_.SetCurSel(std::clamp(keep_index, 0, count - 1));
}

std::string CDeviceManageDlg::SelectedGroup() const {
  const int index = group_combo_.GetCurSel();
  return index >= 0 ? group_combo_.GetLBText(index) : std::string();
}

bool CDeviceManageDlg::SaveDeviceFile() {
  if (center::SaveDeviceFile(DeviceFilePath(), *image_)) return true;
  MessageBox("设备文件保存失败!");
  return false;
}

// A result with no message text is refused silently.
void CDeviceManageDlg::Refuse(DeviceEdit result) {
  const std::string text = DeviceEditMessage(result);
  if (!text.empty()) MessageBox(text);
}

void CDeviceManageDlg::OnAddGroup() {
  if (image_->GroupCount() >= kMaxGroups) {
    Refuse(DeviceEdit::kTooManyGroups);
    return;
  }
  CAddGroupDlg ask(this);
  if (ask.DoModal() != IDOK) return;
  // The typed name goes through GroupNameForFile first and is then converted from GBK to UTF-8
  // before it is stored and shown.
  const std::string name = GbkToUtf8(GroupNameForFile(ask.GetGroupName()));
  if (AddGroup(*image_, name) != DeviceEdit::kDone) return;  // a name already taken is ignored
  tree_.AddGroup(name);
  // The old selection index is kept, so the form's group does not jump to the new one.
  RebuildGroupCombo(group_combo_.GetCurSel());
  if (main_window_ != nullptr) {
    main_window_->AddGroupNode(name);
    main_window_->SetDeviceImage(*image_);
  }
  // The file is saved last, after the tree, combo and main window already show the group; a failed
  // save only shows a message.
  SaveDeviceFile();
}

// Returns the first refusal text, or an empty string when the record is complete. The record is
// reset first, so after a refusal it holds only the fields read so far.
std::string CDeviceManageDlg::ReadForm(proto::DeviceRecord* record) const {
  *record = proto::DeviceRecord{};
  // No selection (-1) is stored as type 0.
  record->device_type = std::max(type_combo_.GetCurSel(), 0);
  const std::string name = GetDlgItemText(res::kDevName);
  if (name.empty()) return "请输入名称!";
  proto::SetText(record->name, Utf8ToGbkCut(name, 35));
  // A modified device keeps the protocol it was shown with; a new one takes the protocol from the
  // hidden ONVIF box.
  record->protocol = modify_mode_ ? shown_protocol_
                     : IsDlgButtonChecked(res::kDevOnvif) ? proto::kProtocolOnvif
                                                          : proto::kProtocolPrivate;
  const std::string address = GetDlgItemText(res::kDevAddress);
  if (address.empty()) return "请输入IP地址!";
  proto::SetText(record->address, Utf8ToGbkCut(address, 35));
  record->port = ParsePort(GetDlgItemText(res::kDevPort));
  // The port must be 1..65534, so the 0 that ParsePort returns for bad text is refused here too.
  if (record->port <= 0 || record->port > kMaxPort) return "请输入端口值!";
  proto::SetText(record->user, Utf8ToGbkCut(GetDlgItemText(res::kDevUser), proto::kCredentialChars));
  proto::SetText(record->password, Utf8ToGbkCut(GetDlgItemText(res::kDevPassword), proto::kCredentialChars));
  return {};
}

// Runs `then` at once when there is nothing to test with. Otherwise it runs `then` only after the
// main window reports a successful test.
void CDeviceManageDlg::TestThen(const proto::DeviceRecord& record, std::function<void()> then) {
  // An ONVIF device does not speak the private protocol; nothing to test it with here.
  if (main_window_ == nullptr || record.protocol == proto::kProtocolOnvif) {
    then();
    return;
  }
  // testing_ and the disabled button keep a second submission out until the test answers.
  testing_ = true;
  GetDlgItem(res::kDevAddOrModify)->EnableWindow(FALSE);
  // The answer may come after this page is gone. The weak_ptr to alive_ has then expired, and the
  // callback returns without touching the window.
  main_window_->TestDevice(record, [this, alive = std::weak_ptr<int>(alive_), then = std::move(then)](bool ok) {
    if (alive.expired()) return;
    testing_ = false;
    GetDlgItem(res::kDevAddOrModify)->EnableWindow(TRUE);
    // On failure the form is left as it was, with the button enabled again, and no message is
    // shown here.
    if (ok) then();
  });
}

void CDeviceManageDlg::OnAddOrModify() {
  if (testing_) return;
  // With no group chosen, the user is told and taken straight into adding one; the device is not
  // added in the same click.
  if (group_combo_.GetCurSel() < 0) {
    MessageBox("请添加相应的组!");
    OnAddGroup();
    return;
  }
  proto::DeviceRecord record;
  if (const std::string refusal = ReadForm(&record); !refusal.empty()) {
    MessageBox(refusal);
    return;
  }
  const std::string group = SelectedGroup();
  if (!modify_mode_) {
    // Checked before the test so an obvious duplicate costs no connection; FinishAdd checks again
    // through AddDevice.
    if (DeviceExists(*image_, record)) {
      Refuse(DeviceEdit::kDeviceExists);
      return;
    }
    // The group and record are captured by value, because the form may change while the test runs.
    TestThen(record, [this, group, record] { FinishAdd(group, record); });
    return;
  }
  // The device shown is found by its name (another may share its address); the changed record
  // must not collide with any other device, as for a new one.
  const int g = FindGroupIndex(*image_, group);
  const int d = g < 0 ? -1 : FindDeviceIndex(image_->groups[static_cast<std::size_t>(g)], shown_device_);
  // A device gone from the image since it was shown ends the click silently.
  if (d < 0) return;
  // Passing g and d leaves the shown device itself out of the duplicate check.
  if (DeviceExists(*image_, record, g, d)) {
    Refuse(DeviceEdit::kDeviceExists);
    return;
  }
  TestThen(record, [this, group, device = shown_device_, record] { FinishModify(group, device, record); });
}

void CDeviceManageDlg::FinishAdd(const std::string& group, const proto::DeviceRecord& record) {
  // The list may have changed while the device was tested.
  const DeviceEdit result = AddDevice(*image_, group, record);
  if (result != DeviceEdit::kDone) {
    Refuse(result);
    return;
  }
  SaveDeviceFile();
  if (HTREEITEM item = tree_.AddDevice(DeviceName(record), group)) {
    // The new device is chosen while the form stays ready to add the next one.
    follow_selection_ = false;
    // With follow_selection_ cleared, the TVN_SELCHANGED that SelectItem sends does not load the
    // new device into the form.
    tree_.SelectItem(item);
    follow_selection_ = true;
  }
  if (main_window_ != nullptr) {
    main_window_->SetDeviceImage(*image_);
    main_window_->AddDeviceNode(group, record, true);
  }
}

void CDeviceManageDlg::FinishModify(const std::string& group, const std::string& device,
                                    const proto::DeviceRecord& record) {
  // The list may have changed while the device was tested: the change is tried on a copy first.
  auto updated = std::make_unique<DeviceFileImage>(*image_);
  // On refusal the copy is dropped and image_ stays untouched.
  const DeviceEdit result = ModifyDevice(*updated, group, device, record);
  if (result != DeviceEdit::kDone) {
    Refuse(result);
    return;
  }
  // The main window finds the item by the name its image still has.
  if (main_window_ != nullptr) main_window_->RenameDeviceNode(group, device, record);
  // image_ is replaced only after the main window has renamed its node by the old name.
  image_ = std::move(updated);
  // Only the first child in that group carrying the old name is renamed.
  if (HTREEITEM group_item = tree_.FindGroup(group)) {
    for (HTREEITEM d = tree_.GetChildItem(group_item); d != nullptr; d = tree_.GetNextSiblingItem(d)) {
      if (tree_.GetItemText(d) == device) {
        tree_.SetItemText(d, DeviceName(record));
        break;
      }
    }
  }
  // The form follows the new name, so a second modify still finds the device.
  if (modify_mode_ && shown_device_ == device) shown_device_ = DeviceName(record);
  if (main_window_ != nullptr) main_window_->SetDeviceImage(*image_);
  SaveDeviceFile();
}

void CDeviceManageDlg::OnClear() {
  // Here a DVR gets 5500 and any other type 5505; the user field is not cleared.
  SetDlgItemText(res::kDevPort, type_combo_.GetCurSel() == proto::kDeviceTypeDvr ? "5500" : "5505");
  group_combo_.EnableWindow(TRUE);
  GetDlgItem(res::kDevAddress)->EnableWindow(TRUE);
  SetDlgItemText(res::kDevName, NextDeviceName(*image_, group_combo_.GetCurSel()));
  SetDlgItemText(res::kDevAddress, "");
  SetDlgItemText(res::kDevPassword, "");
  SetDlgItemText(res::kDevAddOrModify, "添加");
  CheckDlgButton(res::kDevOnvif, BST_UNCHECKED);
  CheckDlgButton(res::kDevPrivate, BST_CHECKED);
  // Leaving modify mode makes the next submission an add; the group and address fields are enabled
  // again above.
  modify_mode_ = false;
}

void CDeviceManageDlg::OnTypeChosen() {
  SetDlgItemText(res::kDevPort, type_combo_.GetCurSel() == proto::kDeviceTypeIpCam ? "5505" : "5500");
}

void CDeviceManageDlg::ShowRecord(const std::string& group, const proto::DeviceRecord& record) {
  // A stored type outside 0..2 is clamped to a combo entry.
  type_combo_.SetCurSel(std::clamp(record.device_type, 0, 2));
  group_combo_.SetCurSel(group_combo_.FindStringExact(-1, group));
  SetDlgItemText(res::kDevName, DeviceName(record));
  SetDlgItemText(res::kDevAddress, GbkToUtf8(proto::TextOf(record.address)));
  SetDlgItemText(res::kDevPort, std::to_string(record.port));
  SetDlgItemText(res::kDevUser, GbkToUtf8(proto::TextOf(record.user)));
  SetDlgItemText(res::kDevPassword, GbkToUtf8(proto::TextOf(record.password)));
  shown_protocol_ = record.protocol;
  shown_device_ = DeviceName(record);
  // In modify mode the group and the address are locked; OnClear unlocks them.
  modify_mode_ = true;
  SetDlgItemText(res::kDevAddOrModify, "修改");
  group_combo_.EnableWindow(FALSE);
  GetDlgItem(res::kDevAddress)->EnableWindow(FALSE);
}

void CDeviceManageDlg::OnTreeClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  tree_.ScreenToClient(&cursor);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(cursor.x, cursor.y), &flags);
  // A click on empty space or on an expand button does nothing.
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON)) return;
  tree_.SelectItem(item);
  // A click on the chosen device shows its record again (after 清空 too).
  if (tree_.GetSelectedItem() == item && tree_.GetParentItem(item) != nullptr) ShowDevice(item);
}

void CDeviceManageDlg::FollowSelection() {
  // Cleared only while FinishAdd selects a new device, so that selection leaves the form alone.
  if (!follow_selection_) return;
  HTREEITEM item = tree_.GetSelectedItem();
  if (item != nullptr && tree_.GetParentItem(item) != nullptr) {
    ShowDevice(item);
    return;
  }
  // What the form holds for a new device stays; a device shown for 修改 does not.
  if (item != nullptr) group_combo_.SetCurSel(ChosenGroupEntry());
  // Choosing a group while a device is shown for modify resets the form to add mode.
  if (modify_mode_) OnClear();
}

void CDeviceManageDlg::ShowDevice(HTREEITEM item) {
  // The group and device are looked up by the tree's item text, so tree labels must equal the
  // names the image gives.
  const std::string group = tree_.GetItemText(tree_.GetParentItem(item));
  const int g = FindGroupIndex(*image_, group);
  if (g < 0) return;
  const DeviceGroup& entry = image_->groups[static_cast<std::size_t>(g)];
  const int d = FindDeviceIndex(entry, tree_.GetItemText(item));
  if (d >= 0) ShowRecord(group, entry.devices[static_cast<std::size_t>(d)]);
}

int CDeviceManageDlg::ChosenGroupEntry() const {
  HTREEITEM item = tree_.GetSelectedItem();
  if (item == nullptr) return 0;
  if (HTREEITEM parent = tree_.GetParentItem(item)) item = parent;
  // A tree label missing from the combo falls back to entry 0.
  return std::max(group_combo_.FindStringExact(-1, tree_.GetItemText(item)), 0);
}

void CDeviceManageDlg::OnDelete() {
  HTREEITEM item = tree_.GetSelectedItem();
  if (item == nullptr) return;
  HTREEITEM parent = tree_.GetParentItem(item);
  if (parent != nullptr) {
    const std::string group = tree_.GetItemText(parent);
    const std::string device = tree_.GetItemText(item);
    // If the image refuses the delete, the tree, the file and the main window are left untouched.
    if (DeleteDevice(*image_, group, device) != DeviceEdit::kDone) return;
    SaveDeviceFile();
    if (main_window_ != nullptr) main_window_->DeleteDeviceNode(group, device);
    // The previous sibling is selected before the item goes, so the selection stays on a device;
    // the first device in a group has no previous sibling.
    if (HTREEITEM previous = tree_.GetPrevSiblingItem(item)) tree_.SelectItem(previous);
    tree_.DeleteItem(item);
  } else {
    const std::string group = tree_.GetItemText(item);
    tree_.DeleteItem(item);
    if (main_window_ != nullptr) main_window_->DeleteGroupNode(group);
    // The group's devices go with it, as one image edit.
    DeleteGroup(*image_, group);
    // The form adds to the group the tree chose in the deleted one's place.
    RebuildGroupCombo(ChosenGroupEntry());
    SaveDeviceFile();
  }
  if (main_window_ != nullptr) main_window_->SetDeviceImage(*image_);
  // The form is reset after every delete, including from modify mode.
  OnClear();
}

bool CDeviceManageDlg::MoveDevice(HTREEITEM device, HTREEITEM group) {
  HTREEITEM old_group = tree_.GetParentItem(device);
  if (old_group == nullptr || group == nullptr) return false;
  const std::string name = tree_.GetItemText(device);
  const std::string from = tree_.GetItemText(old_group);
  const std::string to = tree_.GetItemText(group);
  const DeviceEdit result = center::MoveDevice(*image_, name, from, to);
  if (result != DeviceEdit::kDone) {
    Refuse(result);
    return false;
  }
  if (main_window_ != nullptr) main_window_->MoveDeviceNode(name, from, to);
  const int g = FindGroupIndex(*image_, to);
  const DeviceGroup& entry = image_->groups[static_cast<std::size_t>(g)];
  // The moved device is taken as the last one in its new group and shown for modify.
  ShowRecord(to, entry.devices[DeviceFileImage::DeviceCount(entry) - 1]);
  if (main_window_ != nullptr) main_window_->SetDeviceImage(*image_);
  SaveDeviceFile();  // once, after the whole move
  return true;
}

void CDeviceManageDlg::OnResultClicked(int row, bool add) {
  const auto& rows = search_->results().rows();
  // A stale or negative row is ignored.
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const lansearch::LanSearchResult result = rows[static_cast<std::size_t>(row)];
  OnClear();
  type_combo_.SetCurSel(proto::kDeviceTypeIpCam);
  std::string name = result.name;
  if (name.empty() || name == "IPNetCam") name = result.address.substr(result.address.rfind('.') + 1);
  SetDlgItemText(res::kDevName, name);
  SetDlgItemText(res::kDevAddress, result.address);
  SetDlgItemText(res::kDevPort, std::to_string(result.port));
  SetDlgItemText(res::kDevPassword, "");
  SetDlgItemText(res::kDevUser, "admin");
  const bool onvif = result.protocol == proto::kProtocolOnvif;
  CheckDlgButton(res::kDevOnvif, onvif ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kDevPrivate, onvif ? BST_UNCHECKED : BST_CHECKED);
  // A type code of 180 or more is filled as an NVR, and 31 as a DVR with a preset password. Both
  // are named by their address and given port 5500.
  if (result.type_code >= 180) {
    SetDlgItemText(res::kDevName, result.address);
    SetDlgItemText(res::kDevPort, "5500");
    type_combo_.SetCurSel(proto::kDeviceTypeNvr);
  } else if (result.type_code == 31) {
    SetDlgItemText(res::kDevName, result.address);
    SetDlgItemText(res::kDevPort, "5500");
    SetDlgItemText(res::kDevPassword, "vorex");
    type_combo_.SetCurSel(proto::kDeviceTypeDvr);
  }
  // A double click submits the filled form through the same checks and test as the button.
  if (add) OnAddOrModify();
}

void CDeviceManageDlg::OnSearchMethod(UINT box, int& field, const char* key) {
  field = IsDlgButtonChecked(static_cast<int>(box)) != 0 ? 1 : 0;
  WriteSetting(settings_, "trans", key, field);
}

void CDeviceManageDlg::StartLanSearch() {
  // The address and the UTF-8 name of every device go into one list, which the results receive as
  // the known devices.
  std::vector<std::string> known;
  for (std::size_t g = 0; g < image_->GroupCount(); ++g) {
    const DeviceGroup& group = image_->groups[g];
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      known.emplace_back(proto::TextOf(group.devices[d].address));
      known.emplace_back(GbkToUtf8(proto::TextOf(group.devices[d].name)));
    }
  }
  search_->results().SetKnownDevices(std::move(known));
  search_->Start({settings_.support_private != 0, settings_.support_onvif != 0});
}

void CDeviceManageDlg::OnTimer(UINT_PTR id) {
  if (id == kFirstSearchTimer) {
    // A page nobody sees does not probe the LAN: the first search waits until it is shown.
    if (!IsWindowVisible()) {
      // The one-shot wait is re-armed with the shorter hidden delay, and visibility is checked
      // again when it fires.
      SetTimer(kFirstSearchTimer, kHiddenRecheckMs);
      return;
    }
    KillTimer(kFirstSearchTimer);
    StartLanSearch();
    return;
  }
  // Any other timer id belongs to the search.
  if (search_) search_->OnTimer(static_cast<int>(id));
}

LRESULT CDeviceManageDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == lansearch::WM_LAN_SEARCH_POSTED) {
    if (link_) link_->RunPosted();
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

BOOL CDeviceManageDlg::PreTranslateMessage(MSG* msg) {
  // Return and Escape neither add nor close anything.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CDeviceManageDlg::OnDestroy() {
  // The search is stopped and freed before its link, while the window still exists, so posted work
  // has a live target until the search ends.
  KillTimer(kFirstSearchTimer);
  if (search_) search_->Stop();
  search_.reset();
  link_.reset();
  CDialog::OnDestroy();
}

}  // namespace center
