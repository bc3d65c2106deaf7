/*
 * Registers the templates of the main window, the login dialog and the about dialog, along with
 * the wait dialog and the program icon, under the ids declared in backup_resources.h. The controls
 * here carry those same ids, so the dialogs' DDX bindings, GetDlgItem lookups and command maps
 * find them. RegisterBackupResources wraps the whole registration in std::call_once, so every
 * dialog constructor may call it and only the first call does the work.
 */
#include "tools/backup/backup_resources.h"

#include <mutex>

#include "platform/ui/art.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"
#include "tools/common/wait_dlg.h"

namespace backup::res {
namespace {

using platform::ui::ControlKind;
// Every static label shares this one id. No code looks a label up, so the ids do not need to
// differ.
constexpr UINT kLabel = 0xFFFF;

void RegisterMain() {
  // kBackup and kClose carry ids 1 and 2, which the header marks as IDOK and IDCANCEL. The tree's
  // TVS_CHECKBOXES style gives the camera items the check boxes that the backup reads. Only the
  // two time pickers get DTS_TIMEFORMAT, so the kDate picker shows a date.
  platform::ui::RegisterDialog(
      {kMainDialog, "录像备份工具V2.0", {600, 430}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kLogin, ControlKind::PushButton, {10, 10, 110, 36}, "登录", WS_VISIBLE | WS_TABSTOP},
        {kTree, ControlKind::TreeView, {10, 44, 260, 420}, "",
         WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_CHECKBOXES | TVS_HASBUTTONS | TVS_HASLINES |
             TVS_LINESATROOT | TVS_SHOWSELALWAYS},
        {kLabel, ControlKind::Static, {280, 48, 370, 70}, "日期：", WS_VISIBLE},
        {kDate, ControlKind::DateTimePicker, {370, 44, 590, 70}, "", WS_VISIBLE | WS_TABSTOP},
        {kLabel, ControlKind::Static, {280, 84, 370, 106}, "开始时间：", WS_VISIBLE},
        {kFromTime, ControlKind::DateTimePicker, {370, 80, 590, 106}, "",
         WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT},
        {kLabel, ControlKind::Static, {280, 120, 370, 142}, "结束时间：", WS_VISIBLE},
        {kToTime, ControlKind::DateTimePicker, {370, 116, 590, 142}, "",
         WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT},
        {kLabel, ControlKind::Static, {280, 156, 370, 178}, "备份路径：", WS_VISIBLE},
        {kFolder, ControlKind::Edit, {280, 182, 590, 206}, "", WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY},
        {kBrowse, ControlKind::PushButton, {490, 212, 590, 238}, "浏览...", WS_VISIBLE | WS_TABSTOP},
        {kLogLine, ControlKind::Edit, {280, 300, 520, 324}, "", WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY},
        {kViewLog, ControlKind::PushButton, {530, 298, 590, 326}, "查看", WS_VISIBLE | WS_TABSTOP},
        {kProgress, ControlKind::Progress, {280, 336, 590, 356}, "", WS_VISIBLE},
        {kBackup, ControlKind::DefPushButton, {380, 386, 480, 414}, "备份", WS_VISIBLE | WS_TABSTOP},
        {kClose, ControlKind::PushButton, {490, 386, 590, 414}, "取消", WS_VISIBLE | WS_TABSTOP}}});

  // The type and language rows are created without WS_VISIBLE and share one rectangle, which
  // overlaps the address row. OnInitDialog hides them again, so they never show. ES_PASSWORD masks
  // the password edit.
  platform::ui::RegisterDialog(
      {kLoginDialog, "登录服务器", {300, 220}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kTypeLabel, ControlKind::Static, {16, 16, 110, 38}, "", 0},
        {kTypeList, ControlKind::ComboBox, {115, 14, 284, 38}, "", CBS_DROPDOWNLIST},
        {kLanguageLabel, ControlKind::Static, {16, 16, 110, 38}, "", 0},
        {kLanguageList, ControlKind::ComboBox, {115, 14, 284, 38}, "", CBS_DROPDOWNLIST},
        {kLabel, ControlKind::Static, {16, 20, 110, 42}, "服务器地址：", WS_VISIBLE},
        {kAddressEdit, ControlKind::Edit, {115, 18, 284, 42}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kLabel, ControlKind::Static, {16, 54, 110, 76}, "服务器端口：", WS_VISIBLE},
        {kPortEdit, ControlKind::Edit, {115, 52, 284, 76}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kLabel, ControlKind::Static, {16, 88, 110, 110}, "用户名：", WS_VISIBLE},
        {kUserEdit, ControlKind::Edit, {115, 86, 284, 110}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kLabel, ControlKind::Static, {16, 122, 110, 144}, "密码：", WS_VISIBLE},
        {kPasswordEdit, ControlKind::Edit, {115, 120, 284, 144}, "",
         WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD},
        {kLoginOk, ControlKind::DefPushButton, {60, 176, 140, 204}, "登录", WS_VISIBLE | WS_TABSTOP},
        {kLoginCancel, ControlKind::PushButton, {160, 176, 240, 204}, "取消", WS_VISIBLE | WS_TABSTOP}}});

  platform::ui::RegisterDialog(
      {kAboutDialog, "关于录像备份工具", {260, 100}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kLabel, ControlKind::Static, {20, 20, 240, 42}, "录像备份工具 V3.0", WS_VISIBLE},
        {IDOK, ControlKind::DefPushButton, {170, 62, 240, 88}, "OK", WS_VISIBLE | WS_TABSTOP}}});
  // The wait dialog's template comes from the shared tools code and is only given this program's
  // id here.
  tools::RegisterWaitDialog(kWaitDialog);
  platform::ui::art::RegisterProgramIcon(kIcon, platform::ui::art::Glyph::kSave);
}

}  // namespace

void RegisterBackupResources() {
  // If RegisterMain throws, call_once leaves the flag unset, and the next call tries the
  // registration again.
  static std::once_flag once;
  std::call_once(once, RegisterMain);
}

}  // namespace backup::res
