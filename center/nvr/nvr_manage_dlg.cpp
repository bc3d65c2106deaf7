/*
 * The NVR page. It lists the device file's NVRs in a combo box and a tree, fetches each one's
 * channel table on a worker and shows the channels under the NVR's root item. The user edits the
 * cached table from the camera fields or the LAN-search list, and the page sends the table or a
 * split-screen command over a link kept per NVR. Worker results come back through PostToGuiThread
 * and are dropped once alive_ is reset, or, for tables, once generation_ has moved on. The combo
 * box, the tree and nvrs_ are tied together only by the NVR's display name.
 */
#include "center/nvr/nvr_manage_dlg.h"

#include <cctype>

#include "center/nvr/nvr_channel_edit.h"
#include "center/nvr/nvr_page_resources.h"
#include "platform/ui/messages.h"
#include "platform/ui/timers.h"
#include "platform/win/gbk.h"


namespace center {
namespace {

namespace proto = engine::protocol;
using nvr::ChannelCount;
using nvr::NvrQueryResult;
using platform::win::GbkToUtf8;
using platform::win::Utf8ToGbk;

// Client rectangle of the search-result list, which is created at run time and is not part of the
// dialog template.
constexpr RECT kFoundRect{390, 92, 566, 398};
constexpr struct {
  const char* heading;
  int width;
} kFoundColumns[] = {{"序号", 50}, {"IP", 120}, {"摄像机名称", 180}, {"类型", 50}};

// Each split-screen menu command maps to the output code sent to the selected NVR.
constexpr struct {
  UINT command;
  const char* text;
  std::uint8_t code;
} kSplitCommands[] = {{res::kNvrCmdSplit4, "4画面", proto::kNvrOutputSplit4},
                      {res::kNvrCmdSplit9, "9画面", proto::kNvrOutputSplit9},
                      {res::kNvrCmdSplit16, "16画面", proto::kNvrOutputSplit16},
                      {res::kNvrCmdSplit25, "25画面", proto::kNvrOutputSplit25}};

// Returns 0 for empty text, any non-digit (a sign too) or more than nine characters. Nine digits
// keep the value at or below 999,999,999, inside int. For example, "5505" gives 5505 and "55a"
// gives 0.
int ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return 0;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

CNvrManageDlg::CNvrManageDlg(lansearch::LanSearchOptions search_options)
    : CDialog(res::kNvrPageDialog), search_options_(std::move(search_options)) {
  res::RegisterNvrPageResources();
}

// quit_ is set before the join, so a connect or query still pending is cancelled and does not hold
// the join for its full timeout.
CNvrManageDlg::~CNvrManageDlg() {
  quit_->store(true);
  workers_.StopAndJoin();
}

BOOL CNvrManageDlg::Create(CWnd* parent) { return CDialog::Create(res::kNvrPageDialog, parent); }

void CNvrManageDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kNvrBox, nvr_box_);
  DDX_Control(dx, res::kNvrKind, kind_box_);
  DDX_Control(dx, res::kNvrTree, tree_);
}

BOOL CNvrManageDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // A missing or unreadable device file leaves image_ empty, so no NVR is listed.
  if (auto loaded = LoadDeviceFile(DeviceFilePath())) image_ = *loaded;
  kind_box_.AddString("普通摄像机");
  kind_box_.AddString("球机摄像机");
  kind_box_.SetCurSel(0);
  found_.Create(WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, kFoundRect, this, res::kNvrFound);
  found_.SetExtendedStyle(found_.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  // Column 1 holds the address, 2 the name and 3 the type code, which is the order
  // RefreshFoundList writes and OnFoundClicked reads.
  for (int c = 0; c < 4; ++c) found_.InsertColumn(c, kFoundColumns[c].heading, LVCFMT_LEFT, kFoundColumns[c].width);
  CheckDlgButton(res::kNvrListNew, BST_CHECKED);
  // The NVR's own rolling is never offered.
  GetDlgItem(res::kNvrRolling)->ShowWindow(SW_HIDE);
  split_menu_.CreatePopupMenu();
  for (const auto& item : kSplitCommands) split_menu_.AppendMenu(MF_STRING, item.command, item.text);
  refresh_menu_.CreatePopupMenu();
  refresh_menu_.AppendMenu(MF_STRING, res::kNvrCmdRefresh, "刷新");

  // The search's posted work comes back as WM_LAN_SEARCH_POSTED, which WindowProc hands to this
  // link, so the link must exist before the search.
  search_link_ = std::make_unique<lansearch::LanSearchWindowLink>(*this);
  search_ = std::make_unique<lansearch::LanSearch>(search_link_->host(), search_options_);
  search_->set_on_results_changed([this] { RefreshFoundList(); });
  BuildNvrList();
  MapHandlers();
  SetTimer(kFirstSearchTimer, kFirstSearchDelayMs);
  return TRUE;
}

void CNvrManageDlg::MapHandlers() {
  MapCommand(res::kNvrAdd, [this] { OnAdd(); });
  MapCommand(res::kNvrDelete, [this] { OnDelete(); });
  MapCommand(res::kNvrClear, [this] { OnClear(); });
  MapCommand(res::kNvrSave, [this] { OnSave(); });
  MapCommand(res::kNvrSearch, [this] { StartSearch(); });
  MapCommand(res::kNvrSplit, [this] { OnSplitButton(); });
  for (const auto& item : kSplitCommands) {
    const std::uint8_t code = item.code;
    MapCommand(item.command, [this, code] { SendOutputCommand(code); });
  }
  // current_ is the item last clicked or right-clicked; RefreshNvr ignores it unless it is a root.
  MapCommand(res::kNvrCmdRefresh, [this] { RefreshNvr(current_); });
  MapCommand(res::kNvrListAll, [this] {
    list_all_ = true;
    RefreshFoundList();
  });
  MapCommand(res::kNvrListNew, [this] {
    list_all_ = false;
    RefreshFoundList();
  });
  // Choosing another NVR in the combo box switches the open link to that NVR.
  MapControl(res::kNvrBox, CBN_SELCHANGE, [this] { OpenNvrLink(); });
  MapNotify(res::kNvrTree, NM_CLICK, [this](NMHDR*, LRESULT* result) {
    OnTreeClick();
    *result = 0;
  });
  MapNotify(res::kNvrTree, NM_RCLICK, [this](NMHDR*, LRESULT* result) {
    OnTreeRightClick();
    *result = 0;
  });
  MapNotify(res::kNvrFound, NM_CLICK, [this](NMHDR* header, LRESULT* result) {
    OnFoundClicked(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem, false);
    *result = 0;
  });
  MapNotify(res::kNvrFound, LVN_COLUMNCLICK, [this](NMHDR* header, LRESULT* result) {
    SortFound(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
    *result = 0;
  });
  MapNotify(res::kNvrFound, NM_DBLCLK, [this](NMHDR* header, LRESULT* result) {
    OnFoundClicked(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem, true);
    *result = 0;
  });
}

// InsertString(0) puts each NVR at the top, and the address and port fields are overwritten each
// time. After the loop, entry 0 and the fields both belong to the last NVR found, which
// SetCurSel(0) then selects.
void CNvrManageDlg::BuildNvrList() {
  for (std::size_t g = 0; g < image_.GroupCount(); ++g) {
    const DeviceGroup& group = image_.groups[g];
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      const proto::DeviceRecord& record = group.devices[d];
      if (record.device_type != proto::kDeviceTypeNvr) continue;
      Nvr nvr{record, GbkToUtf8(proto::TextOf(record.name)), std::string(proto::TextOf(record.address))};
      nvr_box_.InsertString(0, nvr.name);
      SetDlgItemText(res::kNvrAddress, nvr.address);
      SetDlgItemText(res::kNvrPort, std::to_string(record.port));
      // A root's item data is 0 until its table arrives; ApplyTable then sets it to the table's
      // slot count.
      tree_.SetItemData(tree_.InsertItem(nvr.name), 0);
      nvrs_.push_back(nvr);
      QueryChannelTable(nvr);
    }
  }
  if (nvr_box_.GetCount() > 0) {
    nvr_box_.SetCurSel(0);
    OpenNvrLink();
  }
}

void CNvrManageDlg::QueryChannelTable(const Nvr& nvr) {
  const auto port = static_cast<std::uint16_t>(nvr.record.port);
  // Everything the worker needs is copied in, so it never reads nvrs_, which ReloadNvrList may
  // clear. quit is a shared copy, so the flag outlives the page.
  workers_.Start([this, generation = generation_, name = nvr.name, key = nvr.Key(), port,
                  quit = quit_, alive = std::weak_ptr<int>(alive_)] {
    const NvrQueryResult result = nvr::QueryNvrTable(key.first, port, quit.get());
    platform::ui::PostToGuiThread([this, alive, generation, name, key, result] {
      // The check runs on the GUI thread, and OnDestroy resets alive_ there, so ApplyTable never
      // runs after the page is destroyed.
      if (!alive.expired()) ApplyTable(generation, name, key, result);
    });
  });
}

void CNvrManageDlg::ApplyTable(int generation, const std::string& name, const NvrKey& key,
                               const NvrQueryResult& result) {
  // An answer to a query made before the last reload or refresh: its items are gone.
  if (generation != generation_ || !result.table) return;
  // The root is looked up by name, since the tree may have been rebuilt since the query started.
  HTREEITEM root = FindRoot(name);
  if (root == nullptr) return;
  // emplace leaves an entry already stored under the key in place, and the tree is filled from
  // whichever table ends up stored.
  const auto inserted = tables_.emplace(key, *result.table);
  tree_.SetItemData(root, inserted.first->second.entries.size());
  FillChannelTree(root, inserted.first->second);
}

// Rebuilds the root's children from the slots below the count. A slot with an empty name (one
// freed by DeleteChannel) is still listed as "NULL", and item data 1 marks a channel.
void CNvrManageDlg::FillChannelTree(HTREEITEM root, const proto::NvrChannelTable& table) {
  while (HTREEITEM child = tree_.GetChildItem(root)) tree_.DeleteItem(child);
  const int count = ChannelCount(table);
  for (int i = 0; i < count; ++i) {
    const auto name = proto::TextOf(table.entries[static_cast<std::size_t>(i)].name);
    HTREEITEM child = tree_.InsertItem(name.empty() ? "NULL" : GbkToUtf8(name), root);
    tree_.SetItemData(child, 1);
    // Selecting each new child in turn leaves the last channel selected.
    tree_.SelectItem(child);
  }
  tree_.Expand(root, TVE_EXPAND);
}

// The first NVR with that display name wins.
const CNvrManageDlg::Nvr* CNvrManageDlg::FindNvr(const std::string& name) const {
  for (const Nvr& nvr : nvrs_) {
    if (nvr.name == name) return &nvr;
  }
  return nullptr;
}

HTREEITEM CNvrManageDlg::FindRoot(const std::string& name) const {
  for (HTREEITEM r = tree_.GetRootItem(); r != nullptr; r = tree_.GetNextSiblingItem(r)) {
    if (tree_.GetItemText(r) == name) return r;
  }
  return nullptr;
}

const CNvrManageDlg::Nvr* CNvrManageDlg::SelectedNvr() const {
  const int index = nvr_box_.GetCurSel();
  return index >= 0 ? FindNvr(nvr_box_.GetLBText(index)) : nullptr;
}

const proto::NvrChannelTable* CNvrManageDlg::CachedTable(const std::string& address,
                                                         int port) const {
  const auto found = tables_.find(NvrKey{address, port});
  return found != tables_.end() ? &found->second : nullptr;
}

// Expands the chosen NVR's root and collapses the others, fills the address and port fields, then
// connects that NVR's link on a worker.
void CNvrManageDlg::OpenNvrLink() {
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr || nvr->address.empty()) return;
  for (HTREEITEM r = tree_.GetRootItem(); r != nullptr; r = tree_.GetNextSiblingItem(r)) {
    tree_.Expand(r, tree_.GetItemText(r) == nvr->name ? TVE_EXPAND : TVE_COLLAPSE);
  }
  SetDlgItemText(res::kNvrAddress, nvr->address);
  SetDlgItemText(res::kNvrPort, std::to_string(nvr->record.port));
  // Each NVR has a link of its own: a slow connect to an NVR chosen before cannot take the place
  // of the one chosen now.
  for (auto& [key, link] : links_) {
    if (key != nvr->Key()) link->Close();
  }
  std::weak_ptr<int> alive = alive_;
  // LinkOf runs on the GUI thread before the worker starts, and the worker holds its own
  // shared_ptr, so closing or replacing links_ entries cannot free the link under it.
  workers_.Start([this, alive, link = LinkOf(*nvr), key = nvr->Key(), quit = quit_] {
    if (!link->Connect(key.first, static_cast<std::uint16_t>(key.second), quit.get())) return;
    // Connected after another NVR was chosen: not needed any more.
    platform::ui::PostToGuiThread([this, alive, link, key] {
      if (alive.expired()) return;
      const Nvr* selected = SelectedNvr();
      if (selected == nullptr || selected->Key() != key) link->Close();
    });
  });
}

// Makes one link per address and port on first use. Entries are never erased, and ReloadNvrList
// keeps them.
std::shared_ptr<nvr::NvrLink> CNvrManageDlg::LinkOf(const Nvr& nvr) {
  auto& link = links_[nvr.Key()];
  if (!link) link = std::make_shared<nvr::NvrLink>();
  return link;
}

bool CNvrManageDlg::link_open() const {
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr) return false;
  const auto link = links_.find(nvr->Key());
  return link != links_.end() && link->second->connected();
}

// One clock is shared by add, delete and refresh, and the first call always passes. For example,
// with last_edit_ at 10,000 and an interval of 500, a call at 10,300 is refused and leaves
// last_edit_ unchanged, while one at 10,600 is accepted.
bool CNvrManageDlg::TakeEditTurn(std::uint64_t interval) {
  const std::uint64_t now = platform::ui::NowMs();
  if (edited_once_ && now - last_edit_ < interval) return false;
  edited_once_ = true;
  last_edit_ = now;
  return true;
}

// Only the name is converted to GBK; the address, user and password go as typed. A port that is
// not a plain number becomes 0, and combo index 1 means a dome camera.
std::optional<proto::NvrChannelEntry> CNvrManageDlg::ReadEntry() const {
  const std::string address = GetDlgItemText(res::kNvrCameraAddress);
  if (address.empty()) return std::nullopt;
  return proto::MakeNvrChannelEntry(Utf8ToGbk(GetDlgItemText(res::kNvrCameraName)), address,
                                    ParseNumber(GetDlgItemText(res::kNvrCameraPort)),
                                    GetDlgItemText(res::kNvrCameraUser), GetDlgItemText(res::kNvrCameraPassword),
                                    kind_box_.GetCurSel() == 1 ? proto::kNvrCameraKindDome
                                                               : proto::kNvrCameraKindOrdinary);
}

void CNvrManageDlg::OnAdd() {
  // The turn is taken before any check, so a call that returns early still starts the wait.
  if (!TakeEditTurn(kEditIntervalMs)) return;
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr) return;
  const auto entry = ReadEntry();
  HTREEITEM root = FindRoot(nvr->name);
  const auto table = tables_.find(nvr->Key());
  // Without the NVR's table there is no capacity to add to.
  if (!entry || root == nullptr || table == tables_.end()) return;
  // The result is not checked: on kFull the table is unchanged and the tree is simply redrawn as
  // it was.
  nvr::AddChannel(table->second, *entry);
  FillChannelTree(root, table->second);
}

void CNvrManageDlg::OnDelete() {
  if (!TakeEditTurn(kEditIntervalMs)) return;
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr) return;
  const std::string address = GetDlgItemText(res::kNvrCameraAddress);
  HTREEITEM root = FindRoot(nvr->name);
  const auto table = tables_.find(nvr->Key());
  if (address.empty() || root == nullptr || table == tables_.end()) return;
  // The channel to delete is picked by the address field, not by the tree selection.
  nvr::DeleteChannel(table->second, address);
  FillChannelTree(root, table->second);
}

// Re-enables the fields that ShowChannel disables; the name and port fields stay enabled
// throughout.
void CNvrManageDlg::OnClear() {
  for (UINT id : {res::kNvrCameraName, res::kNvrCameraAddress, res::kNvrCameraPort, res::kNvrCameraUser,
                  res::kNvrCameraPassword}) {
    SetDlgItemText(static_cast<int>(id), "");
  }
  for (UINT id : {res::kNvrCameraAddress, res::kNvrCameraUser, res::kNvrCameraPassword}) {
    GetDlgItem(static_cast<int>(id))->EnableWindow(TRUE);
  }
}

// Sends the cached table, with its edits, to the selected NVR over its link on a worker.
void CNvrManageDlg::OnSave() {
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr) return;
  const auto table = tables_.find(nvr->Key());
  // An NVR whose table never arrived is not sent an empty one.
  if (table == tables_.end()) return;
  // Only on the selected NVR's own link: nothing goes while it is not connected.
  workers_.Start([link = LinkOf(*nvr), copy = table->second] { link->SendTable(copy); });
}

void CNvrManageDlg::SendOutputCommand(std::uint8_t code) {
  const Nvr* nvr = SelectedNvr();
  if (nvr == nullptr) return;
  workers_.Start([link = LinkOf(*nvr), code] { link->SendOutputCommand(code); });
}

// Bottom-aligned at the button's top-left corner, so the menu opens above the button.
void CNvrManageDlg::OnSplitButton() {
  RECT button{};
  GetDlgItem(res::kNvrSplit)->GetWindowRect(&button);
  split_menu_.TrackPopupMenu(TPM_LEFTALIGN | TPM_BOTTOMALIGN, button.left, button.top, this);
}

void CNvrManageDlg::OnTreeClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  tree_.ScreenToClient(&cursor);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(cursor.x, cursor.y), &flags);
  // A click on the expand button only toggles the node. A click on a root just records it in
  // current_, and only a channel fills the camera fields.
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON)) return;
  current_ = item;
  if (tree_.GetParentItem(item) != nullptr) ShowChannel(item);
}

void CNvrManageDlg::OnTreeRightClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  POINT local = cursor;
  tree_.ScreenToClient(&local);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(local.x, local.y), &flags);
  // Only roots offer the refresh menu, shown at the screen position of the cursor, not the tree's
  // client position.
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON) || tree_.GetParentItem(item) != nullptr) return;
  current_ = item;
  refresh_menu_.TrackPopupMenu(TPM_LEFTALIGN, cursor.x, cursor.y, this);
}

// Drops the NVR's cached table and its channel items, then queries the table again.
void CNvrManageDlg::RefreshNvr(HTREEITEM root) {
  if (root == nullptr || tree_.GetParentItem(root) != nullptr) return;
  if (!TakeEditTurn(kRefreshIntervalMs)) return;
  const Nvr* nvr = FindNvr(tree_.GetItemText(root));
  if (nvr == nullptr) return;
  tables_.erase(nvr->Key());
  while (HTREEITEM child = tree_.GetChildItem(root)) tree_.DeleteItem(child);
  tree_.SetItemData(root, 0);
  // Raising the generation discards the answer of any query still outstanding, for every NVR, not
  // only this one.
  ++generation_;
  QueryChannelTable(*nvr);
}

// A channel of another NVR first switches the combo box and link to that NVR, then fills the
// camera fields from the cached slot whose converted name equals the item's label.
void CNvrManageDlg::ShowChannel(HTREEITEM item) {
  HTREEITEM root = tree_.GetParentItem(item);
  const std::string nvr_name = tree_.GetItemText(root);
  const int index = nvr_box_.FindStringExact(-1, nvr_name);
  if (index >= 0 && index != nvr_box_.GetCurSel()) {
    nvr_box_.SetCurSel(index);
    OpenNvrLink();
  }
  const Nvr* nvr = FindNvr(nvr_name);
  const proto::NvrChannelTable* table =
      nvr != nullptr ? CachedTable(nvr->address, nvr->record.port) : nullptr;
  if (table == nullptr) return;
  const std::string camera = tree_.GetItemText(item);
  // Among channels with the same name, the one in the lowest slot is shown.
  for (int i = 0; i < ChannelCount(*table); ++i) {
    const proto::NvrChannelEntry& slot = table->entries[static_cast<std::size_t>(i)];
    if (GbkToUtf8(proto::TextOf(slot.name)) != camera) continue;
    SetDlgItemText(res::kNvrCameraName, camera);
    SetDlgItemText(res::kNvrCameraAddress, std::string(proto::TextOf(slot.address)));
    SetDlgItemText(res::kNvrCameraPort, std::to_string(slot.port));
    SetDlgItemText(res::kNvrCameraUser, std::string(proto::TextOf(slot.user)));
    SetDlgItemText(res::kNvrCameraPassword, std::string(proto::TextOf(slot.password)));
    kind_box_.SetCurSel(slot.kind == proto::kNvrCameraKindDome ? 1 : 0);
    break;
  }
  // Address, user and password are locked for a shown channel even when no slot matched; OnClear
  // unlocks them.
  for (UINT id : {res::kNvrCameraAddress, res::kNvrCameraUser, res::kNvrCameraPassword}) {
    GetDlgItem(static_cast<int>(id))->EnableWindow(FALSE);
  }
}

// One click fills the camera fields from a search row; a double click also adds it through OnAdd,
// under the same rate limit.
void CNvrManageDlg::OnFoundClicked(int row, bool add) {
  if (row < 0 || row >= found_.GetItemCount()) return;
  const std::string address = found_.GetItemText(row, 1);
  std::string name = found_.GetItemText(row, 2);
  const int kind = ParseNumber(found_.GetItemText(row, 3));
  OnClear();
  SetDlgItemText(res::kNvrCameraAddress, address);
  if (name.empty() || name == "IPNetCam") name = address.substr(address.rfind('.') + 1);
  SetDlgItemText(res::kNvrCameraName, name);
  SetDlgItemText(res::kNvrCameraPort, "5505");
  SetDlgItemText(res::kNvrCameraUser, "admin");
  kind_box_.SetCurSel(kind == proto::kNvrCameraKindDome ? 1 : 0);
  if (add) OnAdd();
}

// Checks every entry of every cached table, not only the slots below the count.
bool CNvrManageDlg::InAnyTable(const std::string& address) const {
  for (const auto& [nvr, table] : tables_) {
    for (const proto::NvrChannelEntry& slot : table.entries) {
      if (proto::TextOf(slot.address) == address) return true;
    }
  }
  return false;
}

// In new-only mode, cameras already in a cached table are hidden, and row numbers stay consecutive
// after filtering.
void CNvrManageDlg::RefreshFoundList() {
  found_.DeleteAllItems();
  if (!search_) return;
  int row = 0;
  for (const lansearch::LanSearchResult& result : search_->results().rows()) {
    // Cameras only: those that answered the probe, and those the sweep found (code 0).
    const bool camera = result.type_code == 0 || (result.type_code >= 80 && result.type_code <= 160);
    if (!camera || (!list_all_ && InAnyTable(result.address))) continue;
    found_.InsertItem(row, std::to_string(row + 1));
    found_.SetItemText(row, 1, result.address);
    found_.SetItemText(row, 2, result.name);
    found_.SetItemText(row, 3, std::to_string(result.type_code));
    ++row;
  }
}

// The direction flips on every header click, whichever column it is. Values compare by length
// first, so numeric text sorts as numbers: "9" comes before "10".
void CNvrManageDlg::SortFound(int column) {
  found_ascending_ = !found_ascending_;
  struct Order {
    const CListCtrl* list;
    int column;
    bool ascending;
  } order{&found_, column, found_ascending_};
  // The list hands over the rows' places before the sort and keeps them until the order is known.
  found_.SortItemsEx(
      [](LPARAM a, LPARAM b, LPARAM data) {
        const auto* o = reinterpret_cast<const Order*>(data);
        const std::string x = o->list->GetItemText(static_cast<int>(a), o->column);
        const std::string y = o->list->GetItemText(static_cast<int>(b), o->column);
        int c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
        return o->ascending ? c : -c;
      },
      reinterpret_cast<DWORD_PTR>(&order));
}

// A manual search cancels the pending first search, so the search does not start twice.
void CNvrManageDlg::StartSearch() {
  if (!search_) return;
  KillTimer(kFirstSearchTimer);
  search_->Start({true, false});
}

// Rate-limited by its own clock. It rereads the device file and rebuilds the combo box, tree and
// tables from scratch; the generation bump drops the answers of queries made before.
void CNvrManageDlg::ReloadNvrList() {
  const std::uint64_t now = platform::ui::NowMs();
  if (reloaded_once_ && now - last_reload_ < kReloadIntervalMs) return;
  reloaded_once_ = true;
  last_reload_ = now;
  image_ = DeviceFileImage{};
  if (auto loaded = LoadDeviceFile(DeviceFilePath())) image_ = *loaded;
  ++generation_;
  nvrs_.clear();
  tables_.clear();
  current_ = nullptr;
  tree_.DeleteAllItems();
  nvr_box_.ResetContent();
  BuildNvrList();
}

// The first search waits while the page is hidden and checks again after kHiddenRecheckMs. Every
// other timer id belongs to the search.
void CNvrManageDlg::OnTimer(UINT_PTR id) {
  if (id == kFirstSearchTimer) {
    // A page nobody sees does not probe the LAN: the first search waits until it is shown.
    if (!IsWindowVisible()) {
      SetTimer(kFirstSearchTimer, kHiddenRecheckMs);
      return;
    }
    StartSearch();
    return;
  }
  if (search_) search_->OnTimer(static_cast<int>(id));
}

// Runs the search's posted work on the window thread.
LRESULT CNvrManageDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == lansearch::WM_LAN_SEARCH_POSTED) {
    if (search_link_) search_link_->RunPosted();
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

BOOL CNvrManageDlg::PreTranslateMessage(MSG* msg) {
  // Enter and Escape are swallowed so they do not trigger the dialog's default OK or Cancel on
  // this page.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// Cancels pending network work and silences posted callbacks before the search and links are torn
// down; the workers themselves are joined in the destructor.
void CNvrManageDlg::OnDestroy() {
  quit_->store(true);
  KillTimer(kFirstSearchTimer);
  alive_.reset();
  if (search_) search_->Stop();
  search_.reset();
  search_link_.reset();
  for (auto& [key, link] : links_) link->Close();
  CDialog::OnDestroy();
}

}  // namespace center
