/*
 * Registers the playback program's button art, dialog templates, popup menus and one string with
 * the platform UI layer. RegisterArt draws a normal and a pressed bitmap for every button in
 * kFaces and for the play and pause glyphs. RegisterMain builds the main, login, time-tip, about
 * and wait dialogs, the split and screen menus and the string table entry.
 * RegisterPlaybackResources runs both through std::call_once, so it can be called any number of
 * times (each dialog test's SetUp does) and the registration happens only on the first call.
 */
#include "tools/playback/playback_resources.h"

#include <mutex>

#include "platform/ui/art.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "tools/common/wait_dlg.h"

namespace playback::res {
namespace {

using platform::ui::ControlKind;
using Item = platform::ui::MenuItemTemplate;
namespace art = platform::ui::art;

// Background of every button face; RegisterArt passes it as both colours of the Backing.
constexpr COLORREF kPanel = RGB(45, 52, 82);

// Ties a button id to the glyph on its faces; the id also gives the bitmap ids through ButtonFace.
struct Face {
  UINT id;
  art::Glyph glyph;
};
// Button id -> its face (bitmaps id * 2 + 1000 and the next one for pressed).
constexpr Face kFaces[] = {
    {kLogin, art::Glyph::kDevice},        {kPrevMonth, art::Glyph::kLeft},
    {kNextMonth, art::Glyph::kRight},     {kSplit, art::Glyph::kSplit},
    {kFullScreen, art::Glyph::kFullScreen}, {kPhoto, art::Glyph::kSnapshot},
    {kPrint, art::Glyph::kPrint},         {kSlow, art::Glyph::kSeekBackward},
    {kFrame, art::Glyph::kSkipForward},   {kFast, art::Glyph::kSeekForward},
    {kBackup, art::Glyph::kSave},         {kJump, art::Glyph::kSearch},
    {kMinimise, art::Glyph::kMinimise},   {kAbout, art::Glyph::kSettings},
    {kExit, art::Glyph::kClose},
};

// Each button gets two consecutive bitmap ids from ButtonFace: kPrevMonth (1003) gives 2000 + 3 *
// 2 = 2006 for the normal face and 2007 for the pressed one.
void RegisterArt() {
  const art::Backing backing{kPanel, kPanel};
  for (const Face& face : kFaces) {
    art::RegisterButtonFaces(ButtonFace(face.id), ButtonFace(face.id) + 1, face.glyph, kButtonSize,
                             kButtonSize, {}, backing);
  }
  // The play/pause button has no kFaces entry; its play and pause glyphs take the fixed ids in
  // kPlayFaces and kPauseFaces, normal first, then pressed.
  art::RegisterButtonFaces(kPlayFaces[0], kPlayFaces[1], art::Glyph::kPlay, kButtonSize,
                           kButtonSize, {}, backing);
  art::RegisterButtonFaces(kPauseFaces[0], kPauseFaces[1], art::Glyph::kPause, kButtonSize,
                           kButtonSize, {}, backing);
}

// Every main-window control is placed at the origin here; only its size is given.
void RegisterMain() {
  std::vector<platform::ui::ControlTemplate> controls;
  const RECT zero{0, 0, kButtonSize, kButtonSize};
  // One owner-drawn push button per kFaces entry, in table order, each kButtonSize square; owner
  // drawing lets the registered faces replace the standard button look.
  for (const Face& face : kFaces) controls.push_back({face.id, ControlKind::PushButton, zero, "", WS_VISIBLE | BS_OWNERDRAW});
  controls.push_back({kPlayPause, ControlKind::PushButton, zero, "", WS_VISIBLE | BS_OWNERDRAW});
  controls.push_back({kCalendar, ControlKind::Custom, {0, 0, 210, 180}, "", WS_VISIBLE});
  controls.push_back({kMonthLabel, ControlKind::Static, {0, 0, 90, 20}, "", WS_VISIBLE | SS_CENTER});
  // The speed label starts as "1X", the text the window shows at normal speed.
  controls.push_back({kSpeedLabel, ControlKind::Static, {0, 0, 60, 20}, "1X", WS_VISIBLE | SS_CENTER});
  controls.push_back({kPlayTime, ControlKind::Static, {0, 0, 170, 20}, "", WS_VISIBLE | SS_CENTER});
  controls.push_back({kTimePicker, ControlKind::DateTimePicker, {0, 0, 90, 22}, "",
                      WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT});
  controls.push_back({kTimeline, ControlKind::Custom, {0, 0, 100, 100}, "", WS_VISIBLE});
  // The main window is a borderless popup of 1280 x 800.
  platform::ui::RegisterDialog({kMainDialog, "Rewindra", {1280, 800}, WS_POPUP, controls});

  // The type label, type list and auto-login box lack WS_VISIBLE and so start hidden, as the
  // dialog test expects; labels and buttons carry no text here, and the test reads "Port:" from
  // kPortLabel, so their text is set after creation.
  platform::ui::RegisterDialog(
      {kLoginDialog, "登录服务器", {300, 270}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kTypeLabel, ControlKind::Static, {16, 16, 110, 38}, "", 0},
        {kTypeList, ControlKind::ComboBox, {115, 14, 284, 38}, "", CBS_DROPDOWNLIST},
        {kAddressLabel, ControlKind::Static, {16, 20, 110, 42}, "", WS_VISIBLE},
        {kAddressEdit, ControlKind::Edit, {115, 18, 284, 42}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kPortLabel, ControlKind::Static, {16, 54, 110, 76}, "", WS_VISIBLE},
        {kPortEdit, ControlKind::Edit, {115, 52, 284, 76}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kUserLabel, ControlKind::Static, {16, 88, 110, 110}, "", WS_VISIBLE},
        {kUserEdit, ControlKind::Edit, {115, 86, 284, 110}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
        {kPasswordLabel, ControlKind::Static, {16, 122, 110, 144}, "", WS_VISIBLE},
        {kPasswordEdit, ControlKind::Edit, {115, 120, 284, 144}, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD},
        {kPasswordNote, ControlKind::Static, {115, 146, 284, 164}, "", WS_VISIBLE},
        {kLanguageLabel, ControlKind::Static, {16, 172, 110, 194}, "", WS_VISIBLE},
        {kLanguageList, ControlKind::ComboBox, {115, 170, 284, 194}, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
        {kAutoLogin, ControlKind::CheckBox, {16, 200, 200, 220}, "Auto login next time", 0},
        {kLogin, ControlKind::DefPushButton, {60, 228, 140, 256}, "", WS_VISIBLE | WS_TABSTOP},
        {kLoginCancel, ControlKind::PushButton, {160, 228, 240, 256}, "", WS_VISIBLE | WS_TABSTOP}}});

  platform::ui::RegisterDialog({kTimeTipDialog, "", {60, 15}, WS_POPUP,
                                {{kTipStatic, ControlKind::Static, {0, 0, 60, 15}, "", WS_VISIBLE}}});
  // 0xFFFF is the usual id for a static control that is never addressed by id.
  platform::ui::RegisterDialog(
      {kAboutDialog, "About Rewindra", {260, 100}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{0xFFFF, ControlKind::Static, {20, 20, 240, 42}, "录像回放工具 V3.0", WS_VISIBLE},
        {IDOK, ControlKind::DefPushButton, {170, 62, 240, 88}, "OK", WS_VISIBLE | WS_TABSTOP}}});
  // The wait dialog's template comes from the shared tools code, under kWaitDialog.
  tools::RegisterWaitDialog(kWaitDialog);

  // For n from 2 to 8 the item id is 32769 + n: 2 x 2 gets 32771 (kCmdSplitFirst) and 8 x 8 gets
  // 32777 (kCmdSplitLast); kNames[n - 2] puts "2 x 2" at n = 2.
  std::vector<Item> splits;
  for (int n = 2; n <= 8; ++n) {
    static const char* const kNames[] = {"2 x 2", "3 x 3", "4 x 4", "5 x 5", "6 x 6", "7 x 7", "8 x 8"};
    splits.push_back(Item{static_cast<UINT>(32769 + n), kNames[n - 2], 0, {}});
  }
  // Each menu holds one popup item whose children are the commands, so the shown menu is that
  // popup's list.
  platform::ui::RegisterMenu({kShowModeMenu, {Item{0, "mode", MF_POPUP, splits}}});
  platform::ui::RegisterMenu(
      {kScreenMenu,
       {Item{0, "screen", MF_POPUP,
             {Item{kCmdFullScreen, "Full screen", 0, {}}, Item{kCmdListen, "监听", 0, {}}}}}});
  platform::ui::RegisterStrings({{kSocketsFailedString, "Windows sockets initialization failed."}});
}

void RegisterAll() {
  RegisterArt();
  RegisterMain();
}

}  // namespace

// std::call_once makes concurrent callers wait until the first call finishes; if RegisterAll
// throws, the flag stays unset and the next call tries again.
void RegisterPlaybackResources() {
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace playback::res
