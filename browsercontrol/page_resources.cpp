// Templates and texts of the connect dialog, the settings and view dialogs with their pages,
// the server details, the date picker and the countdown box.

#include "browsercontrol/vantor_resources.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;

// Every control's base style: a child window created visible, so each control shows as soon as its
// dialog does.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Top-level dialogs get a title bar and a system menu with its close box; the page templates below
// use bare WS_CHILD instead.
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU;
// Report-view lists with a border, whose selected row stays highlighted even after the list loses
// focus.
constexpr DWORD kListStyle = kChild | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS;

// Rectangles are {left, top, right, bottom}, so Text(100, {14, 16, 96, 36}, ...) is a label 82
// wide and 20 high; both helpers give plain kChild controls with no border.
ControlTemplate Text(UINT id, RECT r, const char* text) { return {id, ControlKind::Static, r, text, kChild}; }
// Push makes an ordinary button; where Enter should press a button, the template spells it out as
// DefPushButton instead.
ControlTemplate Push(UINT id, RECT r, const char* text) { return {id, ControlKind::PushButton, r, text, kChild}; }

// Four label-and-field rows 32 units apart, then Connect, Cancel and ">>" on one row; the
// registered height of 226 already includes the band from 190 to 216 that holds Close. Address and
// port are editable drop-downs, so typed values are kept, and the password edit masks its text.
void RegisterConnectDialog() {
  // The lower part, below the row of buttons, shows with ">>".
  platform::ui::RegisterDialog(
      {IDD_CONNECT, "连接服务器", SIZE{300, 226}, kPopup,
       {Text(100, {14, 16, 96, 36}, "IP Address:"),
        {IDC_CONNECT_ADDRESS, ControlKind::ComboBox, {100, 12, 286, 36}, "", kChild | CBS_DROPDOWN},
        Text(101, {14, 48, 96, 68}, "Port:"),
        {IDC_CONNECT_PORT, ControlKind::ComboBox, {100, 44, 286, 68}, "", kChild | CBS_DROPDOWN},
        Text(102, {14, 80, 96, 100}, "User name:"),
        {IDC_CONNECT_USER, ControlKind::Edit, {100, 76, 286, 100}, "", kChild | WS_BORDER | ES_AUTOHSCROLL},
        Text(103, {14, 112, 96, 132}, "Password:"),
        {IDC_CONNECT_PASSWORD, ControlKind::Edit, {100, 108, 286, 132}, "",
         kChild | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD},
        {IDC_CONNECT_GO, ControlKind::DefPushButton, {100, 144, 160, 170}, "Connect", kChild},
        Push(IDC_CONNECT_CANCEL, {166, 144, 226, 170}, "Cancel"),
        Push(IDC_CONNECT_MORE, {232, 144, 286, 170}, ">>"),
        Push(IDC_CONNECT_CLOSE, {226, 190, 286, 216}, "Close")}});
}

// The settings window is one tab control with Save and Cancel (保存, 取消) under it; its pages are
// separate child templates registered after it.
void RegisterSettingsDialogs() {
  platform::ui::RegisterDialog({IDD_SETTINGS, "设置", SIZE{520, 420}, kPopup,
                                {{IDC_SETTINGS_TAB, ControlKind::TabControl, {10, 10, 510, 370}, "", kChild},
                                 Push(IDC_DLG_OK, {330, 382, 410, 408}, "保存"),
                                 Push(IDC_DLG_CANCEL, {420, 382, 500, 408}, "取消")}});
  // Pages use WS_CHILD without WS_VISIBLE, so each starts hidden and has no caption; at 480 by 320
  // a page fits inside the tab's 500 by 360 area. Its combo boxes are drop-down lists, so only
  // listed items can be picked.
  platform::ui::RegisterDialog(
      {IDD_GENERAL_PAGE, "", SIZE{480, 320}, WS_CHILD,
       {{IDC_AUTOPLAY, ControlKind::CheckBox, {20, 20, 320, 44}, "连接服务器后自动播放", kChild},
        Text(101, {20, 62, 120, 82}, "磁盘空间:"),
        {IDC_FREE_SPACE_MODE, ControlKind::ComboBox, {130, 58, 330, 82}, "", kChild | CBS_DROPDOWNLIST},
        Text(102, {20, 102, 120, 122}, "码流:"),
        {IDC_STREAM_CHOICE, ControlKind::ComboBox, {130, 98, 450, 122}, "", kChild | CBS_DROPDOWNLIST}}});
  // Disk list on top, two lines whose empty text is filled at run time, then one row pairing a
  // drive letter with a folder and the 映射 (map) button.
  platform::ui::RegisterDialog(
      {IDD_RECORD_PAGE, "", SIZE{480, 320}, WS_CHILD,
       {{IDC_DISK_LIST, ControlKind::ListView, {10, 10, 470, 200}, "", kListStyle},
        Text(IDC_RECORD_LENGTH, {10, 210, 470, 230}, ""),
        Text(IDC_RECORD_FOLDER, {10, 236, 470, 256}, ""),
        Text(101, {10, 270, 90, 290}, "盘符映射:"),
        {IDC_MAP_LETTER, ControlKind::ComboBox, {90, 266, 150, 290}, "", kChild | CBS_DROPDOWNLIST},
        {IDC_MAP_FOLDER, ControlKind::Edit, {156, 266, 400, 290}, "", kChild | WS_BORDER | ES_AUTOHSCROLL},
        Push(IDC_MAP_SET, {406, 266, 470, 290}, "映射")}});
}

// The view window is a single tab control that fills all of it except a 10-unit margin; its screen
// and server pages are 720 by 420 children.
void RegisterViewDialogs() {
  platform::ui::RegisterDialog({IDD_VIEW, "查看", SIZE{760, 480}, kPopup,
                                {{IDC_VIEW_TAB, ControlKind::TabControl, {10, 10, 750, 470}, "", kChild}}});
  // The screen list is 700 wide in its page, while the server list spans the full 720 and stops at
  // 360 to leave room for the count and the 详情 (details) button.
  platform::ui::RegisterDialog({IDD_SCREEN_PAGE, "", SIZE{720, 420}, WS_CHILD,
                                {{IDC_SCREEN_LIST, ControlKind::ListView, {0, 0, 700, 410}, "", kListStyle}}});
  // The server count label shows "0" until it is filled.
  platform::ui::RegisterDialog({IDD_SERVER_PAGE, "", SIZE{720, 420}, WS_CHILD,
                                {{IDC_SERVER_LIST, ControlKind::ListView, {0, 0, 720, 360}, "", kListStyle},
                                 Text(IDC_SERVER_COUNT, {10, 372, 200, 392}, "0"),
                                 Push(IDC_SERVER_DETAILS, {600, 368, 690, 394}, "详情")}});
  // Label ids 101 to 104 repeat those of other templates, so an id is only distinct within one
  // dialog; the details popup lays out name, address, port and camera count as label and value
  // pairs in two columns above the camera list.
  platform::ui::RegisterDialog(
      {IDD_SERVER_DETAILS, "服务器详情", SIZE{900, 420}, kPopup,
       {Text(101, {10, 10, 90, 30}, "服务器名称:"), Text(IDC_DETAILS_NAME, {90, 10, 300, 30}, ""),
        Text(102, {310, 10, 390, 30}, "服务器地址:"), Text(IDC_DETAILS_ADDRESS, {390, 10, 600, 30}, ""),
        Text(103, {10, 40, 90, 60}, "服务器端口:"), Text(IDC_DETAILS_PORT, {90, 40, 300, 60}, ""),
        Text(104, {310, 40, 390, 60}, "摄像机总数:"), Text(IDC_DETAILS_COUNT, {390, 40, 600, 60}, ""),
        {IDC_DETAILS_LIST, ControlKind::ListView, {10, 70, 890, 370}, "", kListStyle},
        Push(IDC_DLG_OK, {800, 382, 880, 408}, "OK")}});
}

void RegisterSmallDialogs() {
  // The calendar is made by the dialog itself (IDC_CALENDAR, above the buttons).
  platform::ui::RegisterDialog({IDD_SELECT_DATE, "选择日期", SIZE{260, 240}, kPopup,
                                {{IDC_DLG_OK, ControlKind::DefPushButton, {60, 204, 130, 230}, "确定", kChild},
                                 Push(IDC_DLG_CANCEL, {140, 204, 210, 230}, "取消")}});
  // The countdown's centred counter starts at "25", and the message line above it is empty in the
  // template.
  platform::ui::RegisterDialog({IDD_COUNTDOWN, "", SIZE{320, 140}, kPopup,
                                {Text(IDC_COUNTDOWN_TEXT, {10, 10, 310, 70}, ""),
                                 {IDC_COUNTDOWN_COUNT, ControlKind::Static, {140, 76, 180, 96}, "25",
                                  kChild | SS_CENTER},
                                 Push(IDC_DLG_OK, {120, 104, 200, 130}, "OK")}});
}

// String ids are sparse; 111 is the id PlanRecordSave returns when no drive is chosen, and 113 to
// 116 are input errors matching the connect dialog's fields.
void RegisterPageStrings() {
  platform::ui::RegisterStrings({{111, "必须选择一个磁盘用来保存录像！"},
                                 {113, "IP地址输入错误"},
                                 {114, "端口必须是取值范围为0-65535的整数！"},
                                 {115, "用户名输入错误！"},
                                 {116, "密码输入错误！"},
                                 {147, "必须选择一项！"},
                                 {156, "索引"},
                                 {157, "服务器地址"},
                                 {158, "服务器名称"},
                                 {159, "服务器端口"},
                                 {160, "摄像机总数"},
                                 {161, "正在播放"},
                                 {162, "空闲"},
                                 {163, "正在录像"},
                                 {164, "手动释放空间"},
                                 {165, "自动释放空间"},
                                 {172, "所属服务器"},
                                 {175, "磁盘"},
                                 {176, "总的空间"},
                                 {177, "剩余空间"},
                                 {178, "预留空间"},
                                 {179, "屏幕ID"},
                                 {180, "当前状态"},
                                 {181, "对象名字"},
                                 {182, "对象位置"},
                                 {184, "本地播放"},
                                 {185, "远程播放"},
                                 {186, "无"},
                                 {187, "摄像机名称"},
                                 {188, "摄像机位置"},
                                 {189, "连接状态"},
                                 {190, "播放屏幕"},
                                 {191, "录像保存目录"},
                                 {192, "未连接"},
                                 {193, "否"},
                                 {194, "连接中断"},
                                 {195, "正常"},
                                 {196, "无连接"},
                                 {197, "无视频"},
                                 {198, "是"},
                                 {199, "常规"},
                                 {201, "屏幕"},
                                 {204, "本地电脑"},
                                 {209, "每"},
                                 {210, "分钟"},
                                 {212, "录像"},
                                 {217, "屏幕"},
                                 {218, "服务器"},
                                 {219, "文件"},
                                 {223, "摄像机"},
                                 {2250, "总是大码流"},
                                 {2251, "总是小码流"},
                                 {2252, "放大时大码流，缩小时小码流"}});
}

}  // namespace

// Registers every dialog template and string of this file in one call.
void RegisterPageResources() {
  RegisterConnectDialog();
  RegisterSettingsDialogs();
  RegisterViewDialogs();
  RegisterSmallDialogs();
  RegisterPageStrings();
}

}  // namespace vantor
