/*
 * Runs the software page of the settings dialog. OnInitDialog maps the control handlers, then
 * FillFromSettings copies the shared AppSettings into the controls and decides which edits start
 * disabled. Check boxes, the stream combo and the mode radio buttons change both their AppSettings
 * field and the settings file the moment they are used. Save first asks Refusal to check the
 * interval, both folders and the auto-login user, and writes only when all of them pass. The
 * auto_password_typed_ flag is cleared on fill and set by any edit of the auto-login password; it
 * decides whether Save stores a whole new auto-login account or the user name alone.
 */
#include "center/settings/soft_set_dlg.h"

#include <cstdlib>

#include "center/settings/settings_resources.h"
#include "common/path_helpers.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/messages.h"
#include "platform/win/gbk.h"

namespace center {
namespace {

// The index in this list is the stored stream_type value: FillFromSettings selects by it and
// OnStreamChosen writes the chosen index, so reordering the entries changes what saved values
// mean.
constexpr const char* kStreamChoices[] = {"总是选择小码流", "放大时选择大码流，缩小时选择小码流",
                                          "总是选择大码流"};

// Bytes the text takes in the settings file's fixed field (GBK, as the file has always held it).
std::size_t FieldBytes(const std::string& text) { return platform::win::Utf8ToGbk(text).size(); }

// A whole decimal number and nothing else; false for empty or trailing text.
bool ParseInterval(const std::string& text, int* value) {
  // The nine-character cap keeps any accepted number below one billion, so strtol's long always
  // fits in int for the cast below. strtol also skips leading spaces and takes a sign, so " 7"
  // parses as 7 and "-3" parses, and Refusal's range check then turns the negative away.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // strtol always sets end, so the real test is *end. For "1x" it stops at 'x' and the text is
  // refused; for "abc" no digit is read, end stays at the start, and the text is refused as well.
  if (end == nullptr || *end != '\0') return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

// The page keeps a reference to the caller's AppSettings, so that object must outlive the page;
// every handler edits it in place.
CSoftSetDlg::CSoftSetDlg(AppSettings& settings)
    : CDialog(res::kSoftSetDialog), settings_(settings) {
  // Done at construction, so it runs before Create uses res::kSoftSetDialog.
  res::RegisterSettingsResources();
}

BOOL CSoftSetDlg::Create(CWnd* parent, HWND notify) {
  // Stored before the window exists, so OnModeChosen can use it from the first click. A null
  // notify only skips the restart message.
  notify_ = notify;
  return CDialog::Create(res::kSoftSetDialog, parent);
}

void CSoftSetDlg::DoDataExchange(CDataExchange* dx) {
  // Binds stream_combo_ to the combo control, which FillFromSettings and OnStreamChosen then use.
  DDX_Control(dx, res::kSoftStreamType, stream_combo_);
}

BOOL CSoftSetDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Handlers are mapped before the controls are filled.
  MapHandlers();
  FillFromSettings();
  return TRUE;
}

BOOL CSoftSetDlg::PreTranslateMessage(MSG* msg) {
  // The page lives inside the settings dialog: neither key may save or close anything.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    // TRUE marks the key as handled, so it reaches neither the focused control nor dialog
    // navigation; all other messages fall through to the base class.
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

// The check-box handlers expect the button to be toggled already when the command arrives:
// WriteFlag reads IsDlgButtonChecked and never flips the field itself.
void CSoftSetDlg::MapHandlers() {
  // Browsing only fills the edit; nothing is written until Save.
  MapCommand(res::kSoftBrowsePhoto, [this] { BrowseFolder(res::kSoftPhotoFolder, "photo"); });
  MapCommand(res::kSoftBrowseRecord, [this] { BrowseFolder(res::kSoftRecordFolder, "record"); });
  MapControl(res::kSoftStreamType, CBN_SELCHANGE, [this] { OnStreamChosen(); });
  MapCommand(res::kSoftIpcCif, [this] {
    WriteFlag(res::kSoftIpcCif, settings_.ipc_stream_cif, "stream", "ipcstreamtype");
  });
  MapCommand(res::kSoftAutoPlay, [this] {
    WriteFlag(res::kSoftAutoPlay, settings_.auto_play, "Model", "bAutoPlay");
  });
  MapCommand(res::kSoftAssociateDvr, [this] {
    WriteFlag(res::kSoftAssociateDvr, settings_.associate_dvr, "Model", "AssociateDVR");
  });
  MapCommand(res::kSoftPicture169, [this] {
    WriteFlag(res::kSoftPicture169, settings_.picture_16_9, "Model", "16And9Picture");
  });
  MapCommand(res::kSoftAutoLogin, [this] {
    WriteFlag(res::kSoftAutoLogin, settings_.auto_login, "Model", "bAutoLogin");
    // Ticking or clearing auto login also enables or disables the account edits to match the new
    // flag.
    GetDlgItem(res::kSoftAutoLoginUser)->EnableWindow(settings_.auto_login);
    GetDlgItem(res::kSoftAutoLoginPassword)->EnableWindow(settings_.auto_login);
  });
  MapCommand(res::kSoftChangeMode, [this] {
    // This check box writes no setting. It only unlocks the two mode radios, which
    // FillFromSettings left disabled.
    const bool enable = IsDlgButtonChecked(res::kSoftChangeMode) != 0;
    GetDlgItem(res::kSoftSimpleMode)->EnableWindow(enable);
    GetDlgItem(res::kSoftCentralMode)->EnableWindow(enable);
  });
  // The argument is the manage_mode value: 0 for the simple radio and 1 for the central one, as
  // FillFromSettings checks them.
  MapCommand(res::kSoftSimpleMode, [this] { OnModeChosen(0); });
  MapCommand(res::kSoftCentralMode, [this] { OnModeChosen(1); });
  MapCommand(res::kSoftChangePassword, [this] {
    EnablePasswordEdits(IsDlgButtonChecked(res::kSoftChangePassword) != 0);
  });
  MapCommand(res::kSoftApplyPassword, [this] { OnChangePassword(); });
  // Any change to this edit sets the flag, so Save will replace the stored auto-login password.
  MapControl(res::kSoftAutoLoginPassword, EN_CHANGE, [this] { auto_password_typed_ = true; });
}

void CSoftSetDlg::FillFromSettings() {
  SetDlgItemText(res::kSoftPhotoFolder, settings_.photo_folder);
  SetDlgItemText(res::kSoftRecordFolder, settings_.record_folder);
  CheckDlgButton(res::kSoftSimpleMode, settings_.manage_mode == 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftCentralMode, settings_.manage_mode == 1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftIpcCif, settings_.ipc_stream_cif ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftAutoPlay, settings_.auto_play ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftAssociateDvr, settings_.associate_dvr ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftPicture169, settings_.picture_16_9 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftAutoLogin, settings_.auto_login ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemText(res::kSoftInterval, std::to_string(settings_.roll_interval));
  SetDlgItemText(res::kSoftAutoLoginUser, settings_.auto_login_user);
  // Emptying the list first keeps it at three entries if the page is filled again.
  stream_combo_.ResetContent();
  for (const char* choice : kStreamChoices) stream_combo_.AddString(choice);
  // A stream_type outside 0..2 leaves the combo with no selection, which is why OnStreamChosen
  // returns early on a negative index.
  stream_combo_.SetCurSel(settings_.stream_type);
  // Mode radios and password edits always start disabled; the account edits follow auto_login.
  GetDlgItem(res::kSoftSimpleMode)->EnableWindow(FALSE);
  GetDlgItem(res::kSoftCentralMode)->EnableWindow(FALSE);
  EnablePasswordEdits(false);
  GetDlgItem(res::kSoftAutoLoginUser)->EnableWindow(settings_.auto_login);
  GetDlgItem(res::kSoftAutoLoginPassword)->EnableWindow(settings_.auto_login);
  // Cleared last so that, until the user types, Save keeps the stored auto-login password.
  auto_password_typed_ = false;
}

void CSoftSetDlg::EnablePasswordEdits(bool enable) {
  for (UINT id : {res::kSoftOldPassword, res::kSoftNewPassword, res::kSoftNewPasswordAgain}) {
    GetDlgItem(static_cast<int>(id))->EnableWindow(enable);
  }
}

void CSoftSetDlg::BrowseFolder(UINT edit, const char* leaf) {
  std::string folder;
  if (!platform::ui::BrowseForFolder(this, "Choose", folder)) return;
  // Exactly one slash joins folder and leaf. "/srv/pics" gives "/srv/pics/photo", and a folder
  // that already ends in '/' gets no extra slash. Cancelling returns above and leaves the edit
  // unchanged.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  SetDlgItemText(static_cast<int>(edit), folder + leaf);
}

void CSoftSetDlg::WriteFlag(UINT button, bool& field, const char* section, const char* key) {
  // field refers into settings_, so the in-memory flag and the file key, stored as 1 or 0, always
  // agree after a click.
  field = IsDlgButtonChecked(static_cast<int>(button)) != 0;
  WriteSetting(settings_, section, key, field ? 1 : 0);
}

void CSoftSetDlg::OnStreamChosen() {
  const int choice = stream_combo_.GetCurSel();
  // The index is negative when nothing is selected, and then nothing is written.
  if (choice < 0) return;
  settings_.stream_type = choice;
  WriteSetting(settings_, "stream", "streamtype", choice);
}

void CSoftSetDlg::OnModeChosen(int mode) {
  // Both radios are set here so exactly one of them shows as checked.
  CheckDlgButton(res::kSoftSimpleMode, mode == 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(res::kSoftCentralMode, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
  const bool changed = settings_.manage_mode != mode;
  settings_.manage_mode = mode;
  // The key is written even when the mode is unchanged. Only a real change shows the restart
  // notice and then notifies the owner; the notice is modal, so it is answered first.
  WriteSetting(settings_, "Model", "managemodel", mode);
  if (!changed) return;
  MessageBox(mode == 0 ? "软件将会重新启动！设置为简约模式" : "软件将会重新启动！设置为集中管理模式");
  if (notify_ != nullptr) ::SendMessage(notify_, WM_MANAGE_MODE_CHANGED, 0, 0);
}

std::string CSoftSetDlg::Refusal(int* interval) const {
  // Checks run in order (interval, photo folder, record folder, user), and the first failure is
  // the one shown. Sizes are counted in GBK bytes with one byte left for the terminator: a
  // 127-byte folder passes and 128 is refused, as the tests show. *interval may be written even on
  // refusal; Save uses it only after success.
  if (!ParseInterval(GetDlgItemText(res::kSoftInterval), interval) || *interval < kMinInterval ||
      *interval > kMaxInterval) {
    return "请输入一个介于 5 和 120 之间的整数。";
  }
  for (UINT id : {res::kSoftPhotoFolder, res::kSoftRecordFolder}) {
    const std::string folder = GetDlgItemText(static_cast<int>(id));
    if (folder.empty()) return "路径不能为空";
    if (FieldBytes(folder) > AppSettings::kFolderField - 1) return "路径太长";
  }
  if (FieldBytes(GetDlgItemText(res::kSoftAutoLoginUser)) > AppSettings::kAccountField - 1) {
    return "用户名太长";
  }
  return {};
}

bool CSoftSetDlg::Save() {
  int interval = 0;
  if (const std::string refusal = Refusal(&interval); !refusal.empty()) {
    MessageBox(refusal);
    return false;
  }
  // The raw text goes into the file, while settings_ keeps the path MediaFolderPath builds from
  // it; the tests show a relative "shots" becoming the program folder plus "shots".
  const std::string photo = GetDlgItemText(res::kSoftPhotoFolder);
  WriteSetting(settings_, "path", "photo", photo);
  settings_.photo_folder = MediaFolderPath(settings_, photo);
  const std::string record = GetDlgItemText(res::kSoftRecordFolder);
  WriteSetting(settings_, "path", "record", record);
  settings_.record_folder = MediaFolderPath(settings_, record);
  // Folders are made only after both paths are resolved; the record folder may not exist until
  // this call.
  common::CreateDirectoryChain(settings_.photo_folder);
  common::CreateDirectoryChain(settings_.record_folder);
  settings_.roll_interval = interval;
  WriteSetting(settings_, "inter", "inter", interval);

  const std::string user = GetDlgItemText(res::kSoftAutoLoginUser);
  if (auto_password_typed_) {
    // A typed password replaces the whole auto-login account. The edit is then emptied, so the
    // clear text never stays on screen.
    SetAutoLoginAccount(settings_, user, GetDlgItemText(res::kSoftAutoLoginPassword));
    SetDlgItemText(res::kSoftAutoLoginPassword, "");
    // Reset after the edit is emptied, because emptying it can itself raise EN_CHANGE and set the
    // flag again.
    auto_password_typed_ = false;
  } else {
    // With the password untouched, only the user name changes and the stored auto-login password
    // stays.
    settings_.auto_login_user = user;
    WriteSetting(settings_, "useset", "autologinuser", user);
  }
  return true;
}

void CSoftSetDlg::OnChangePassword() {
  // The old password is checked before the two new entries are compared, so a wrong old password
  // is reported even when the new ones differ.
  if (!CheckPassword(settings_, GetDlgItemText(res::kSoftOldPassword))) {
    MessageBox("密码不正确");
    return;
  }
  const std::string password = GetDlgItemText(res::kSoftNewPassword);
  if (password != GetDlgItemText(res::kSoftNewPasswordAgain)) {
    MessageBox("2次输入的密码不正确");
    return;
  }
  // The auto-login password stays as it was: with auto login on, the next start asks for the
  // login until the auto-login password is set to the new one.
  ChangePassword(settings_, password, false);
  // The three fields are cleared only after a change succeeds; a refusal leaves them as typed.
  for (UINT id : {res::kSoftOldPassword, res::kSoftNewPassword, res::kSoftNewPasswordAgain}) {
    SetDlgItemText(static_cast<int>(id), "");
  }
}

}  // namespace center
