/*
 * Registers the template of the NVR page under kNvrPageDialog: a child dialog of 570 by 440
 * holding the NVR box with the NVR's read-only address and port, the channel tree down the left
 * side, and the camera fields and kind box beside the tree. Below those fields sit the edit, save,
 * split and rolling buttons, with two radio buttons and the search button to the right.
 * RegisterNvrPageResources wraps the registration in std::call_once, so any number of calls, from
 * any threads, register the template once.
 */
#include "center/nvr/nvr_page_resources.h"

#include <mutex>

#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace center::res {

using platform::ui::ControlKind;

namespace {

// Id shared by every static label in the template; the labels are placed by the table but carry no
// id of their own.
constexpr UINT kNoId = 0xFFFF;
// Style of the camera text fields; the port field adds ES_NUMBER to take digits only, and the
// password field adds ES_PASSWORD.
constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;

void RegisterAll() {
  // Each control reads as id, kind, rectangle, caption and extra style. WS_GROUP on the first
  // radio button starts a group, so the two radio buttons exclude each other.
  platform::ui::RegisterDialog(
      {kNvrPageDialog, "", {570, 440}, WS_CHILD,
       {{kNoId, ControlKind::Static, {6, 10, 50, 30}, "NVR:", 0},
        {kNvrBox, ControlKind::ComboBox, {52, 8, 190, 32}, "", WS_TABSTOP | CBS_DROPDOWNLIST},
        {kNoId, ControlKind::Static, {196, 10, 240, 30}, "IP:", 0},
        {kNvrAddress, ControlKind::Edit, {242, 8, 380, 32}, "", ES_READONLY},
        {kNoId, ControlKind::Static, {386, 10, 430, 30}, "端口:", 0},
        {kNvrPort, ControlKind::Edit, {432, 8, 500, 32}, "", ES_READONLY},
        {kNvrTree, ControlKind::TreeView, {6, 40, 190, 434}, "",
         WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_LINESATROOT},
        {kNoId, ControlKind::Static, {196, 44, 276, 64}, "摄像机名称:", 0},
        {kNvrCameraName, ControlKind::Edit, {278, 42, 380, 66}, "", kEditStyle},
        {kNoId, ControlKind::Static, {196, 74, 276, 94}, "IP地址:", 0},
        {kNvrCameraAddress, ControlKind::Edit, {278, 72, 380, 96}, "", kEditStyle},
        {kNoId, ControlKind::Static, {196, 104, 276, 124}, "端口:", 0},
        {kNvrCameraPort, ControlKind::Edit, {278, 102, 380, 126}, "", kEditStyle | ES_NUMBER},
        {kNoId, ControlKind::Static, {196, 134, 276, 154}, "用户名:", 0},
        {kNvrCameraUser, ControlKind::Edit, {278, 132, 380, 156}, "", kEditStyle},
        {kNoId, ControlKind::Static, {196, 164, 276, 184}, "密码:", 0},
        {kNvrCameraPassword, ControlKind::Edit, {278, 162, 380, 186}, "", kEditStyle | ES_PASSWORD},
        {kNoId, ControlKind::Static, {196, 194, 276, 214}, "类型:", 0},
        {kNvrKind, ControlKind::ComboBox, {278, 192, 380, 216}, "", WS_TABSTOP | CBS_DROPDOWNLIST},
        {kNvrAdd, ControlKind::PushButton, {196, 226, 286, 252}, "添加", WS_TABSTOP},
        {kNvrDelete, ControlKind::PushButton, {292, 226, 380, 252}, "删除", WS_TABSTOP},
        {kNvrClear, ControlKind::PushButton, {196, 258, 286, 284}, "清空", WS_TABSTOP},
        {kNvrSave, ControlKind::PushButton, {292, 258, 380, 284}, "保存", WS_TABSTOP},
        {kNvrSplit, ControlKind::PushButton, {196, 290, 286, 316}, "画面分割", WS_TABSTOP},
        {kNvrRolling, ControlKind::PushButton, {292, 290, 380, 316}, "画面滚动", WS_DISABLED},
        {kNvrListAll, ControlKind::RadioButton, {390, 44, 566, 64}, "列出所有摄像机", WS_TABSTOP | WS_GROUP},
        {kNvrListNew, ControlKind::RadioButton, {390, 66, 566, 86}, "列出未添加的摄像机", 0},
        {kNvrSearch, ControlKind::PushButton, {390, 404, 476, 430}, "搜索", WS_TABSTOP}}});
}

}  // namespace

void RegisterNvrPageResources() {
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace center::res
