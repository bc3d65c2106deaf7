/*
 * Registers the device page's dialog template with the platform UI layer: the group and device
 * tree down the left, the device form with its four buttons in the middle, and the search options
 * with the search button on the right. RegisterAll builds the whole template in one call, and
 * RegisterDevicePageResources runs it under a once flag, so it can be called before each page is
 * made without registering twice.
 */
#include "center/settings/device_page_resources.h"

#include <mutex>

#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace center::res {

using platform::ui::ControlKind;

namespace {

// Given to every static label and group box in the template below, none of which has a constant of
// its own in the header.
constexpr UINT kNoId = 0xFFFF;
// Shared by the five text boxes; the port box adds ES_NUMBER so only digits can be typed, and the
// password box adds ES_PASSWORD so its text is masked.
constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;

void RegisterAll() {
  // WS_GROUP on the ONVIF radio starts the form's protocol pair and WS_GROUP on 列出所有设备 starts the
  // list-mode pair, so the two radio pairs form separate groups.
  platform::ui::RegisterDialog(
      {kDevicePageDialog, "", {570, 440}, WS_CHILD,
       {{kDevTree, ControlKind::TreeView, {4, 6, 170, 434}, "", WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_LINESATROOT},
        {kNoId, ControlKind::GroupBox, {176, 6, 362, 300}, "设备信息", 0},
        {kNoId, ControlKind::Static, {182, 28, 262, 48}, "*组名:", 0},
        {kDevGroup, ControlKind::ComboBox, {264, 26, 356, 50}, "", WS_TABSTOP | CBS_DROPDOWNLIST},
        {kNoId, ControlKind::Static, {182, 58, 262, 78}, "*类型:", 0},
        {kDevType, ControlKind::ComboBox, {264, 56, 356, 80}, "", WS_TABSTOP | CBS_DROPDOWNLIST},
        {kNoId, ControlKind::Static, {182, 88, 262, 108}, "*名称:", 0},
        {kDevName, ControlKind::Edit, {264, 86, 356, 110}, "", kEditStyle},
        {kNoId, ControlKind::Static, {182, 116, 356, 134}, "*IP 地址/域名/ID号:", 0},
        {kDevAddress, ControlKind::Edit, {182, 136, 356, 160}, "", kEditStyle},
        {kNoId, ControlKind::Static, {182, 170, 262, 190}, "*端口:", 0},
        {kDevPort, ControlKind::Edit, {264, 168, 356, 192}, "", kEditStyle | ES_NUMBER},
        {kNoId, ControlKind::Static, {182, 200, 262, 220}, "用户名:", 0},
        {kDevUser, ControlKind::Edit, {264, 198, 356, 222}, "", kEditStyle},
        {kNoId, ControlKind::Static, {182, 230, 262, 250}, "密码:", 0},
        {kDevPassword, ControlKind::Edit, {264, 228, 356, 252}, "", kEditStyle | ES_PASSWORD},
        {kDevOnvif, ControlKind::RadioButton, {182, 258, 260, 276}, "ONVIF", WS_GROUP},
        {kDevPrivate, ControlKind::RadioButton, {264, 258, 356, 276}, "私有", 0},
        {kDevAddOrModify, ControlKind::PushButton, {182, 308, 266, 334}, "添加", WS_TABSTOP},
        {kDevClear, ControlKind::PushButton, {272, 308, 356, 334}, "清空", WS_TABSTOP},
        {kDevAddGroup, ControlKind::PushButton, {182, 342, 266, 368}, "增加组", WS_TABSTOP},
        {kDevDelete, ControlKind::PushButton, {272, 342, 356, 368}, "删除", WS_TABSTOP},
        {kNoId, ControlKind::GroupBox, {368, 6, 566, 434}, "搜索", 0},
        {kDevListAll, ControlKind::RadioButton, {374, 26, 560, 46}, "列出所有设备", WS_TABSTOP | WS_GROUP},
        {kDevListNew, ControlKind::RadioButton, {374, 48, 560, 68}, "列出未添加的设备", 0},
        {kNoId, ControlKind::Static, {374, 72, 444, 92}, "设备协议:", 0},
        {kDevSearchPrivate, ControlKind::CheckBox, {446, 72, 500, 92}, "私有", WS_TABSTOP},
        {kDevSearchOnvif, ControlKind::CheckBox, {502, 72, 562, 92}, "ONVIF", WS_TABSTOP},
        {kDevSearch, ControlKind::PushButton, {374, 398, 458, 426}, "搜索", WS_TABSTOP}}});
}

}  // namespace

void RegisterDevicePageResources() {
  // std::call_once runs RegisterAll once even when called from several threads; a later caller
  // waits for the first to finish, and if RegisterAll throws, the flag stays unset and the next
  // call tries again.
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace center::res
