/*
 * Registers two dialog templates: the settings dialog itself, a captioned popup with a tab control
 * above a row of help, save, cancel and apply buttons, and the software page, a child template of
 * the same 570 by 440 size as the device page. Both are built by one RegisterAll, which
 * RegisterSettingsResources runs under a once flag, so repeated calls register nothing new.
 */
#include "center/settings/settings_resources.h"

#include <mutex>

#include "platform/ui/resources.h"

namespace center::res {

using platform::ui::ControlKind;

namespace {

// Taken by every static label and both group boxes in the software page and by none of the
// settings dialog's controls, since those all have constants of their own.
constexpr UINT kNoId = 0xFFFF;
constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;
// Masks the typed text; used by the auto-login password and all three change-password boxes.
constexpr DWORD kPasswordStyle = kEditStyle | ES_PASSWORD;

void RegisterAll() {
  // The tab control spans y 10 to 490, so the buttons at y 502 to 530 sit below it; help stands
  // alone at the left while save, cancel and apply are packed toward the right edge.
  platform::ui::RegisterDialog(
      {kConfigDialog, "设置", {600, 540}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kConfigTab, ControlKind::TabControl, {10, 10, 590, 490}, "", WS_TABSTOP},
        {kConfigHelp, ControlKind::PushButton, {10, 502, 80, 530}, "帮助", WS_TABSTOP},
        {kConfigSave, ControlKind::PushButton, {350, 502, 425, 530}, "保存", WS_TABSTOP},
        {kConfigCancel, ControlKind::PushButton, {432, 502, 507, 530}, "取消", WS_TABSTOP},
        {kConfigApply, ControlKind::PushButton, {514, 502, 589, 530}, "应用", WS_TABSTOP}}});

  // The simple and central mode radios form one group, started by WS_GROUP on 简约模式; the unlabeled
  // group box from y 334 to 432 frames the change-password checkbox, the three password rows and
  // the 确定修改 button.
  platform::ui::RegisterDialog(
      {kSoftSetDialog, "", {570, 440}, WS_CHILD,
       {{kNoId, ControlKind::Static, {10, 14, 120, 36}, "拍照路径设置", 0},
        {kSoftPhotoFolder, ControlKind::Edit, {125, 12, 460, 36}, "", kEditStyle},
        {kSoftBrowsePhoto, ControlKind::PushButton, {468, 12, 550, 36}, "浏览...", WS_TABSTOP},
        {kNoId, ControlKind::Static, {10, 46, 120, 68}, "录像路径设置", 0},
        {kSoftRecordFolder, ControlKind::Edit, {125, 44, 460, 68}, "", kEditStyle},
        {kSoftBrowseRecord, ControlKind::PushButton, {468, 44, 550, 68}, "浏览...", WS_TABSTOP},
        {kNoId, ControlKind::Static, {10, 80, 120, 102}, "码流选择", 0},
        {kSoftStreamType, ControlKind::ComboBox, {125, 78, 460, 102}, "",
         WS_TABSTOP | CBS_DROPDOWNLIST},
        {kSoftIpcCif, ControlKind::CheckBox, {10, 110, 460, 132}, "直连摄像机小画面码流强制CIF码流",
         WS_TABSTOP},
        {kSoftChangeMode, ControlKind::CheckBox, {10, 140, 120, 162}, "改变模式", WS_TABSTOP},
        {kSoftSimpleMode, ControlKind::RadioButton, {125, 140, 250, 162}, "简约模式",
         WS_TABSTOP | WS_GROUP},
        {kSoftCentralMode, ControlKind::RadioButton, {260, 140, 420, 162}, "集中管理模式", 0},
        {kSoftAutoPlay, ControlKind::CheckBox, {10, 170, 460, 192}, "打开软件时自动播放所有设备",
         WS_TABSTOP},
        {kSoftAssociateDvr, ControlKind::CheckBox, {10, 200, 200, 222}, "同步操作到DVR",
         WS_TABSTOP},
        {kSoftPicture169, ControlKind::CheckBox, {210, 200, 400, 222}, "16:9显示画面", WS_TABSTOP},
        {kNoId, ControlKind::Static, {10, 232, 190, 254}, "画面滚动播放时间间隔", 0},
        {kSoftInterval, ControlKind::Edit, {195, 230, 255, 254}, "", kEditStyle},
        {kNoId, ControlKind::Static, {260, 232, 290, 254}, "秒", 0},
        {kNoId, ControlKind::GroupBox, {6, 262, 564, 326}, "登录设置", 0},
        {kSoftAutoLogin, ControlKind::CheckBox, {14, 284, 130, 306}, "是否自动登录", WS_TABSTOP},
        {kNoId, ControlKind::Static, {140, 286, 200, 306}, "用户名", 0},
        {kSoftAutoLoginUser, ControlKind::Edit, {205, 284, 340, 308}, "", kEditStyle},
        {kNoId, ControlKind::Static, {350, 286, 400, 306}, "密码", 0},
        {kSoftAutoLoginPassword, ControlKind::Edit, {405, 284, 555, 308}, "", kPasswordStyle},
        {kNoId, ControlKind::GroupBox, {6, 334, 564, 432}, "", 0},
        {kSoftChangePassword, ControlKind::CheckBox, {14, 346, 130, 368}, "修改密码", WS_TABSTOP},
        {kNoId, ControlKind::Static, {140, 348, 220, 368}, "旧密码", 0},
        {kSoftOldPassword, ControlKind::Edit, {225, 346, 400, 370}, "", kPasswordStyle},
        {kNoId, ControlKind::Static, {140, 378, 220, 398}, "新密码", 0},
        {kSoftNewPassword, ControlKind::Edit, {225, 376, 400, 400}, "", kPasswordStyle},
        {kNoId, ControlKind::Static, {140, 408, 220, 428}, "确认新密码", 0},
        {kSoftNewPasswordAgain, ControlKind::Edit, {225, 404, 400, 428}, "", kPasswordStyle},
        {kSoftApplyPassword, ControlKind::PushButton, {420, 404, 550, 428}, "确定修改",
         WS_TABSTOP}}});
}

}  // namespace

void RegisterSettingsResources() {
  // std::call_once makes later calls return without registering again; if RegisterAll throws, the
  // flag stays unset and the next call retries.
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace center::res
