/*
 * Builds the control's dialog templates, menus, strings, tree state icons and PTZ button bitmaps
 * in memory, and registers them with the platform ui registry under the ids from
 * vantor_resources.h. RegisterVantorResources runs every Register helper once per process, and the
 * property page and view dialogs call it before they look templates up. PTZ face bitmaps are
 * numbered by their position in kPtzFaces, so RegisterPtzFaces and PtzButtonFaces must walk that
 * array in the same order. Several menu items and strings are keyed by literal numbers that equal
 * the header's constants rather than by the constants themselves.
 */
#include "browsercontrol/vantor_resources.h"

#include <mutex>
#include <vector>

#include "browsercontrol/recording_search.h"
#include "platform/ui/art.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace vantor {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using Item = platform::ui::MenuItemTemplate;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Passed as a menu item's flags; 0 leaves the item enabled.
constexpr UINT kGrayed = 0x1;  // MF_GRAYED

// Button and Label place their control at the origin with only a width and height. Button defaults
// to 52 by 24, and extra adds styles such as WS_DISABLED.
ControlTemplate Button(UINT id, const char* text, int w = 52, int h = 24, DWORD extra = 0) {
  return {id, ControlKind::PushButton, RECT{0, 0, w, h}, text, kChild | extra};
}
ControlTemplate Label(UINT id, const char* text, int w, int h, DWORD style = kChild) {
  return {id, ControlKind::Static, RECT{0, 0, w, h}, text, style};
}

// The PTZ pad: each button's caption and the glyph of its faces, which are registered as
// bitmaps from kPtzFaceFirst on (normal, pressed) in this order.
struct PtzFace {
  UINT control;
  const char* text;
  platform::ui::art::Glyph glyph;
};
// Ten entries, so the faces take ids 3000 to 3019: IDC_PTZ_UP gets 3000/3001, IDC_PTZ_LEFT
// 3002/3003, and so on up to IDC_PTZ_TELE at 3018/3019. Inserting or reordering an entry shifts
// every later pair.
constexpr PtzFace kPtzFaces[] = {
    {IDC_PTZ_UP, "▲", platform::ui::art::Glyph::kUp},
    {IDC_PTZ_LEFT, "◀", platform::ui::art::Glyph::kLeft},
    {IDC_PTZ_DOWN, "▼", platform::ui::art::Glyph::kDown},
    {IDC_PTZ_RIGHT, "▶", platform::ui::art::Glyph::kRight},
    {IDC_PTZ_OPEN, "+", platform::ui::art::Glyph::kPlus},
    {IDC_PTZ_CLOSE, "-", platform::ui::art::Glyph::kMinus},
    {IDC_PTZ_FAR, "+", platform::ui::art::Glyph::kPlus},
    {IDC_PTZ_NEAR, "-", platform::ui::art::Glyph::kMinus},
    {IDC_PTZ_WIDE, "-", platform::ui::art::Glyph::kMinus},
    {IDC_PTZ_TELE, "+", platform::ui::art::Glyph::kPlus}};
constexpr UINT kPtzFaceFirst = 3000;
// The pad buttons in the main view and their face bitmaps share this size, 24 by 24.
constexpr int kPtzSize = 24;

void RegisterPtzFaces() {
  namespace art = platform::ui::art;
  UINT id = kPtzFaceFirst;
  for (const PtzFace& p : kPtzFaces) {
    // The normal face goes at id and the pressed face at id + 1. Both states are drawn on
    // kViewBandColour, the colour of the band the pad sits on.
    art::RegisterButtonFaces(id, id + 1, p.glyph, kPtzSize, kPtzSize, art::Shape{},
                             art::Backing{kViewBandColour, kViewBandColour});
    id += 2;
  }
}

void RegisterDialogs() {
  platform::ui::RegisterDialog({IDD_ABOUTBOX, "About Vantor", SIZE{300, 110}, WS_POPUP | WS_CAPTION,
                                {Label(100, "Vantor Control, Version 1.0", 260, 20),
                                 {IDOK, ControlKind::DefPushButton, RECT{210, 70, 280, 96}, "OK", kChild}}});
  // CVantorPropPage::GetPageInfo reports this SIZE, 250 by 62, as the page's width and height.
  platform::ui::RegisterDialog({IDD_PROPPAGE, "General", SIZE{250, 62}, WS_POPUP | WS_CAPTION,
                                {{100, ControlKind::Static, RECT{10, 10, 240, 30},
                                  "Vantor Control has no properties to set.", kChild}}});

  // Apart from the 805 by 556 custom video area and the tree, these are the button bar and its
  // labels, all at the origin. IDC_OPEN starts disabled through WS_DISABLED.
  std::vector<ControlTemplate> controls = {
      {IDC_VIDEO_AREA, ControlKind::Custom, RECT{0, 0, 805, 556}, "", kChild},
      {IDC_TREE, ControlKind::TreeView, RECT{0, 0, 170, 276}, "Tree1",
       kChild | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS},
      Button(IDC_CONNECT, "连接", 44), Button(IDC_SETTINGS, "设置", 44), Button(IDC_STOP_ALL, "全停止", 44),
      Button(IDC_LISTEN, "监听", 44), Button(IDC_SPLIT1, "1画面"), Button(IDC_SPLIT4, "4画面"),
      Button(IDC_SPLIT9, "9画面"), Button(IDC_SPLIT16, "16画面"), Button(IDC_FULL_SCREEN, "全屏"),
      Button(IDC_OPEN, "打开", 44, 24, WS_DISABLED), Button(IDC_RECORD, "录像", 44),
      Button(IDC_PLAY, "播放", 44), Button(IDC_PAUSE, "暂停", 44), Button(IDC_STOP, "停止", 44),
      Button(IDC_FRAME, "帧播放", 52), Button(IDC_FASTER, "快进", 44), Button(IDC_SNAPSHOT, "快照", 44),
      Button(IDC_PRINT, "打印", 44), Button(IDC_VIEW, "查看", 44),
      Label(IDC_SCREEN_NUMBER, "1", 18, 18, kChild | SS_CENTER), Label(IDC_SPEED, "2X", 30, 18),
      Label(IDC_VERSION, "V2.5", 52, 24), Label(IDC_LABEL_FOCUS, "聚焦", 34, 18),
      Label(IDC_LABEL_IRIS, "光圈", 34, 18), Label(IDC_LABEL_ZOOM, "变焦", 34, 18)};
  // The PTZ pad buttons come last, in kPtzFaces order, each 24 by 24 with its glyph character as
  // caption.
  for (const PtzFace& p : kPtzFaces) controls.push_back(Button(p.control, p.text, kPtzSize, kPtzSize));
  platform::ui::RegisterDialog({IDD_MAINVIEW, "", SIZE{1010, 640}, WS_CHILD, controls});
  // ---- screens ----
  platform::ui::RegisterDialog({IDD_FULLSCREEN, "", SIZE{800, 600}, WS_POPUP,
                                {{IDC_FULLSCREEN_PICTURE, ControlKind::Custom, RECT{0, 0, 800, 600}, "", kChild}}});
  // ---- end screens ----
}

void RegisterMenus() {
  // A separator is an item with id 0, no text, no flags and no children.
  auto sep = [] { return Item{0, nullptr, 0, {}}; };
  // Each menu is a single top-level item with empty text that holds the real items.
  auto popup = [](std::vector<Item> items) {
    return platform::ui::MenuTemplate{0, {Item{0, "", 0, std::move(items)}}};
  };
  // The id is set here rather than in popup, so one popup lambda serves every menu.
  auto reg = [](UINT id, platform::ui::MenuTemplate menu) {
    menu.id = id;
    platform::ui::RegisterMenu(std::move(menu));
  };
  // These literals equal ID_TREE_PLAY, ID_TREE_STOP, ID_TREE_REPLAY, ID_TREE_RECORD_START,
  // ID_TREE_RECORD_STOP and ID_TREE_REMOTE_FILES. Changing a header constant does not change what
  // this menu sends. Replay and both recording items start grayed.
  reg(IDR_TREEMENU, popup({Item{32768, "播放", 0, {}}, Item{32769, "停止", 0, {}}, sep(),
                           Item{32770, "录播", kGrayed, {}}, sep(), Item{32773, "开始录像", kGrayed, {}},
                           Item{32774, "停止录像", kGrayed, {}}, sep(), Item{32783, "远程文件", 0, {}}}));
  // 32775, 32807 and 32776 equal ID_SCREEN_PLAY, _PAUSE and _STOP; 32777 and 32778 the recording
  // pair; 32791 and 32792 snapshot and print; 32790 ID_SCREEN_FULLSCREEN.
  reg(IDR_SCREENMENU, popup({Item{32775, "播放", 0, {}}, Item{32807, "暂停", 0, {}}, Item{32776, "停止", 0, {}},
                             sep(), Item{32777, "开始录像", kGrayed, {}}, Item{32778, "停止录像", kGrayed, {}},
                             sep(), Item{32791, "快照", 0, {}}, Item{32792, "打印", 0, {}}, sep(),
                             Item{32790, "全屏", 0, {}}}));
  // 32784, 32813 and 32785 equal ID_FILE_PLAY, _PAUSE and _STOP; 32803 ID_FILE_REPLAY; 32786 and
  // 32787 the recording pair; 32788 ID_FILE_DELETE.
  reg(IDR_TREEFILEMENU, popup({Item{32784, "播放", 0, {}}, Item{32813, "暂停", 0, {}}, Item{32785, "停止", 0, {}},
                               sep(), Item{32803, "录播", kGrayed, {}}, sep(),
                               Item{32786, "开始录像", kGrayed, {}}, Item{32787, "停止录像", kGrayed, {}}, sep(),
                               Item{32788, "删除", 0, {}}}));
  // Only ID_RECORD_ALL and a separator are registered in this menu.
  reg(IDR_RECORDMENU, popup({Item{ID_RECORD_ALL, "所有", 0, {}}, sep()}));
  reg(IDR_SERVERMENU, popup({Item{ID_SERVER_RECONNECT, "重新连接", 0, {}}, sep(),
                             Item{ID_SERVER_DISCONNECT, "断开连接", 0, {}}, sep(),
                             Item{ID_SERVER_DETAILS, "详情", 0, {}}}));
  // 32812 equals ID_LISTEN_MUTE.
  reg(IDR_LISTENAUDIOMENU, popup({Item{32812, "静音", 0, {}}, sep()}));
  // ---- screens ----
  reg(IDR_FULLSCREENMENU,
      popup({Item{ID_FULLSCREEN_PLAY, "播放", 0, {}}, Item{ID_FULLSCREEN_PAUSE, "暂停", 0, {}},
             Item{ID_FULLSCREEN_STOP, "停止", 0, {}}, sep(), Item{ID_FULLSCREEN_RECORD_START, "开始录像", 0, {}},
             Item{ID_FULLSCREEN_RECORD_STOP, "停止录像", 0, {}}, sep(), Item{ID_FULLSCREEN_SNAPSHOT, "快照", 0, {}},
             Item{ID_FULLSCREEN_PRINT, "打印", 0, {}}, sep(), Item{ID_FULLSCREEN_EXIT, "退出", 0, {}}}));
  // ---- end screens ----
}

// IDS_SCREEN, then literal ids 2223 and 2226 to 2249, which have no named constant in
// vantor_resources.h.
void RegisterCommandStrings() {
  platform::ui::RegisterStrings({{IDS_SCREEN, "屏幕"},
                                 {2223, "全屏"},
                                 {2226, "连接服务器"},
                                 {2227, "设置"},
                                 {2228, "打印"},
                                 {2229, "快照"},
                                 {2230, "打开文件"},
                                 {2231, "查看"},
                                 {2232, "监听"},
                                 {2233, "停掉所有"},
                                 {2234, "录像"},
                                 {2235, "播放"},
                                 {2236, "暂停"},
                                 {2237, "停止"},
                                 {2238, "帧"},
                                 {2239, "快进"},
                                 {2240, "向上转动云台"},
                                 {2241, "向下转动云台"},
                                 {2242, "向左转动云台"},
                                 {2243, "向右转动云台"},
                                 {2244, "变焦短"},
                                 {2245, "变焦长"},
                                 {2246, "光圈大"},
                                 {2247, "光圈小"},
                                 {2248, "聚焦远"},
                                 {2249, "聚焦近"}});
}

// Literals 123 to 127 and 133 have no names here; 133 equals IDS_CREATE_SCREENS_FAILED in the
// header.
void RegisterStringsAndIcons() {
  platform::ui::RegisterStrings({{IDS_TYPE_NAME, "Vantor Control"},
                                 {IDS_PROPPAGE_NAME, "Vantor Property Page"},
                                 {IDS_PROPPAGE_CAPTION, "General"},
                                 {IDS_CAPTION_ERROR, "错误"},
                                 {IDS_CAPTION_PROMPT, "提示"},
                                 {IDS_CAPTION_FAILED, "失败"},
                                 {IDS_SEND_FAILED, "发送数据到服务器失败！"},
                                 {123, "加载树菜单失败！"},
                                 {124, "加载屏幕菜单失败！"},
                                 {125, "加载树文件菜单失败！"},
                                 {126, "加载录像选择菜单失败！"},
                                 {127, "加载服务器菜单失败！"},
                                 {IDS_CONFIRM_RECONNECT, "确定要重新连接服务器"},
                                 {133, "创建播放屏幕失败！"},
                                 {IDS_CANNOT_CONNECT, "连接不上服务器"},
                                 {IDS_NO_SESSION, "服务器套接字不存在！"},
                                 {IDS_SERVER, "服务器"},
                                 {IDS_EXISTS, "已存在"},
                                 {IDS_SEND_TO_SERVER, "发送数据到服务器"},
                                 {IDS_CONFIRM_DISCONNECT, "确定要断开服务器"}});
  // ---- screens ----
  platform::ui::RegisterStrings({{IDS_STOP_SCREEN_FIRST, "请先停止当前屏幕的播放！"},
                                 {IDS_STREAM_INIT_FAILED, "初始化流客户端失败！"},
                                 {IDS_REMOTE_INIT_FAILED, "初始化远程客户端失败！"},
                                 {IDS_NO_IDLE_SCREEN, "当前没有空闲屏幕！"},
                                 {IDS_SCREEN_IDLE, "空闲"},
                                 {IDS_LINK_LOST, "连接中断"},
                                 {IDS_LOCAL_PLAYBACK, "本地播放"},
                                 {IDS_SCREEN_PAUSED, "暂停"},
                                 {IDS_CONFIRM_STOP_ALL, "确定要停掉当前所有屏幕的播放？"}});
  // ---- end screens ----
  platform::ui::RegisterStrings(
      {{IDS_BAD_RESERVE, "输入的预留空间值不正确！单位为G或M, 默认单位为G！"},
       {IDS_RESERVE_NOT_BELOW_FREE, "预留空间必须小于磁盘剩余空间！单位为G或M, 默认单位为G！"}});
  namespace art = platform::ui::art;
  // The bitmap id under which a tree state icon is registered, with the glyph it draws and its
  // colour.
  struct Icon {
    UINT id;
    art::Glyph glyph;
    COLORREF colour;
  };
  // This order must match kTreeIcons, whose index is the tree image number. For example,
  // kImageServer 1 is 245, the blue device, and kImageCameraIdle 3 is 244, the grey channel. Edit
  // both lists together.
  const Icon icons[] = {
      {319, art::Glyph::kGroup, RGB(120, 120, 120)},   {245, art::Glyph::kDevice, RGB(40, 90, 200)},
      {287, art::Glyph::kRecord, RGB(220, 40, 40)},    {244, art::Glyph::kChannel, RGB(90, 90, 90)},
      {242, art::Glyph::kPlay, RGB(30, 160, 60)},      {341, art::Glyph::kPause, RGB(200, 150, 20)},
      {342, art::Glyph::kPause, RGB(220, 40, 40)},     {343, art::Glyph::kChannelLost, RGB(150, 150, 150)},
      {338, art::Glyph::kAlarm, RGB(220, 120, 20)},    {339, art::Glyph::kChannel, RGB(30, 160, 60)},
      {340, art::Glyph::kDeviceOffline, RGB(150, 150, 150)}};
  for (const Icon& icon : icons) art::RegisterStateIcon(icon.id, icon.glyph, icon.colour);
}

// The recording search page (a page of the View dialog).
void RegisterSearchPage() {
  // Combo boxes are drop-down lists with a vertical scroll bar. The result list is a bordered
  // report view that keeps its selection shown.
  constexpr DWORD kCombo = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
  constexpr DWORD kList = kChild | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
  // Unlike the main view, this page gives each control its final rectangle within a 780 by 430
  // child dialog. IDC_SEARCH_PLAY has the same value as IDC_PLAY, but it lives in this separate
  // template.
  platform::ui::RegisterDialog(
      {IDD_FILE_SEARCH_PAGE, "", SIZE{780, 430}, WS_CHILD,
       {{100, ControlKind::Static, RECT{0, 10, 54, 30}, "类型", kChild},
        {IDC_SEARCH_TYPE, ControlKind::ComboBox, RECT{56, 8, 206, 32}, "", kCombo},
        {101, ControlKind::Static, RECT{220, 10, 270, 30}, "服务器", kChild},
        {IDC_SEARCH_SERVER, ControlKind::ComboBox, RECT{272, 8, 422, 32}, "", kCombo},
        {102, ControlKind::Static, RECT{436, 10, 486, 30}, "摄像机", kChild},
        {IDC_SEARCH_CAMERA, ControlKind::ComboBox, RECT{488, 8, 588, 32}, "", kCombo},
        {103, ControlKind::Static, RECT{0, 44, 54, 64}, "开始时间", kChild},
        {IDC_SEARCH_START, ControlKind::DateTimePicker, RECT{56, 40, 206, 64}, "", kChild | WS_TABSTOP},
        {104, ControlKind::Static, RECT{220, 44, 270, 64}, "结束时间", kChild},
        {IDC_SEARCH_END, ControlKind::DateTimePicker, RECT{272, 40, 422, 64}, "", kChild | WS_TABSTOP},
        {IDC_SEARCH_QUERY, ControlKind::PushButton, RECT{604, 8, 674, 34}, "查询", kChild | WS_TABSTOP},
        {IDC_SEARCH_PLAY, ControlKind::PushButton, RECT{604, 40, 674, 66}, "播放", kChild | WS_TABSTOP},
        {IDC_SEARCH_LIST, ControlKind::ListView, RECT{0, 76, 780, 430}, "", kList}}});
  // The kSearch ids come from recording_search.h rather than vantor_resources.h.
  platform::ui::RegisterStrings({{IDS_SEARCH_NO_SERVER, "必须选择服务器！"},
                                 {IDS_SEARCH_NO_CAMERA, "必须选择摄像机！"},
                                 {IDS_SEARCH_CHECK_ONE, "必须选择一项！"},
                                 {IDS_SEARCH_ONLY_ONE, "只能选择一项！"},
                                 {kSearchEndBeforeStart, "开始日期不能大于结束日期！"},
                                 {kSearchEndAfterNow, "结束日期不能大于当前日期！"},
                                 {kSearchStartAfterNow, "开始日期不能大于当前日期！"},
                                 {kSearchSpanTooLong, "查询间隔不能大于7天！"},
                                 {IDS_SEARCH_CONNECT_FAILED, "连接服务器失败！"},
                                 {IDS_SEARCH_FILE_NAME, "文件名"},
                                 {IDS_SEARCH_CREATED, "创建日期"},
                                 {IDS_SEARCH_PATH, "存储路径"},
                                 {IDS_SEARCH_LOCATION, "存储位置"},
                                 {IDS_SEARCH_TYPE, "文件类型"},
                                 {IDS_SEARCH_CAMERA, "所属摄像机"},
                                 {IDS_SEARCH_TYPE_LOCAL, "本地录像文件"},
                                 {IDS_SEARCH_TYPE_RECORDER, "远程DVR文件"}});
  // 156 "索引", 172 "所属服务器" and 204 "本地电脑" are shared with the view pages, which register them.
}

}  // namespace

void RegisterVantorResources() {
  static std::once_flag once;
  // std::call_once makes concurrent first callers wait until registration finishes. If the lambda
  // throws, the flag stays unset and the next call runs every step again.
  std::call_once(once, [] {
    RegisterDialogs();
    RegisterMenus();
    RegisterStringsAndIcons();
    RegisterCommandStrings();
    RegisterPageResources();
    RegisterSearchPage();
    RegisterPtzFaces();
  });
}

// Counts up from kPtzFaceFirst in the same way as RegisterPtzFaces. IDC_PTZ_RIGHT, the fourth
// entry, gives {3006, 3007}; an id outside the table gives {0, 0}.
ButtonFaces PtzButtonFaces(UINT control) {
  UINT id = kPtzFaceFirst;
  for (const PtzFace& p : kPtzFaces) {
    if (p.control == control) return {id, id + 1};
    id += 2;
  }
  return {0, 0};
}

}  // namespace vantor
