/*
 * Declares the numbers that tie the control's code to its registered resources: dialog templates
 * (IDD), control ids (IDC), strings (IDS), menus (IDR) and menu commands (ID), along with the
 * tree's image indices and the PTZ face lookup. vantor_resources.cpp registers templates, menus
 * and strings under these values, and RegisterPageResources handles the settings, view, server and
 * small dialogs. Several values are also written as bare literals in the menu registration and
 * view dialog code, so changing one here means changing those literals with it.
 */
#pragma once
// The control's resources: dialog templates, menus, strings and icons under their ids.

#include "platform/ui/win_types.h"

namespace vantor {

inline constexpr UINT IDD_ABOUTBOX = 1;
// CVantorPropPage builds its dialog from this template and reports its size from it.
inline constexpr UINT IDD_PROPPAGE = 200;
inline constexpr UINT IDD_MAINVIEW = 201;
inline constexpr UINT IDD_CONNECT = 203;

inline constexpr UINT IDS_TYPE_NAME = 1;
inline constexpr UINT IDS_PROPPAGE_NAME = 2;
// Same number as IDD_PROPPAGE, but it is registered through RegisterStrings rather than
// RegisterDialog.
inline constexpr UINT IDS_PROPPAGE_CAPTION = 200;
inline constexpr UINT IDS_CAPTION_ERROR = 104;
inline constexpr UINT IDS_CAPTION_PROMPT = 105;
inline constexpr UINT IDS_CAPTION_FAILED = 106;
inline constexpr UINT IDS_SEND_FAILED = 122;
inline constexpr UINT IDS_CANNOT_CONNECT = 136;
inline constexpr UINT IDS_NO_SESSION = 137;
inline constexpr UINT IDS_SERVER = 138;
inline constexpr UINT IDS_EXISTS = 139;
inline constexpr UINT IDS_SEND_TO_SERVER = 140;
inline constexpr UINT IDS_CONFIRM_DISCONNECT = 142;
inline constexpr UINT IDS_CONFIRM_RECONNECT = 130;

// Main view controls.
inline constexpr UINT IDC_VIDEO_AREA = 216;
inline constexpr UINT IDC_TREE = 218;
inline constexpr UINT IDC_CONNECT = 217;
inline constexpr UINT IDC_SETTINGS = 219;
inline constexpr UINT IDC_STOP_ALL = 220;
inline constexpr UINT IDC_LISTEN = 224;
inline constexpr UINT IDC_SPLIT1 = 225;
inline constexpr UINT IDC_SPLIT4 = 226;
inline constexpr UINT IDC_SPLIT9 = 227;
inline constexpr UINT IDC_SPLIT16 = 228;
inline constexpr UINT IDC_FULL_SCREEN = 229;
// Registered with WS_DISABLED, so this button starts disabled.
inline constexpr UINT IDC_OPEN = 2002;
inline constexpr UINT IDC_RECORD = 2003;
// Same value as IDC_SEARCH_PLAY; the two belong to different templates.
inline constexpr UINT IDC_PLAY = 281;
inline constexpr UINT IDC_PAUSE = 232;
inline constexpr UINT IDC_STOP = 234;
inline constexpr UINT IDC_FRAME = 236;
inline constexpr UINT IDC_FASTER = 235;
inline constexpr UINT IDC_SNAPSHOT = 244;
inline constexpr UINT IDC_PRINT = 245;
inline constexpr UINT IDC_VIEW = 289;
// Each PTZ button's face bitmaps are found by PtzButtonFaces in kPtzFaces order, not in the order
// of these ids.
inline constexpr UINT IDC_PTZ_UP = 260;
inline constexpr UINT IDC_PTZ_LEFT = 261;
inline constexpr UINT IDC_PTZ_DOWN = 263;
inline constexpr UINT IDC_PTZ_RIGHT = 264;
inline constexpr UINT IDC_PTZ_OPEN = 265;
inline constexpr UINT IDC_PTZ_FAR = 266;
inline constexpr UINT IDC_PTZ_WIDE = 267;
inline constexpr UINT IDC_PTZ_CLOSE = 268;
inline constexpr UINT IDC_PTZ_NEAR = 269;
inline constexpr UINT IDC_PTZ_TELE = 270;
inline constexpr UINT IDC_SCREEN_NUMBER = 279;
inline constexpr UINT IDC_SPEED = 306;
inline constexpr UINT IDC_VERSION = 307;
inline constexpr UINT IDC_LABEL_FOCUS = 308;
inline constexpr UINT IDC_LABEL_IRIS = 309;
inline constexpr UINT IDC_LABEL_ZOOM = 310;

// Connect dialog controls.
inline constexpr UINT IDC_CONNECT_ADDRESS = 213;
inline constexpr UINT IDC_CONNECT_PORT = 288;
inline constexpr UINT IDC_CONNECT_USER = 207;
inline constexpr UINT IDC_CONNECT_PASSWORD = 208;
inline constexpr UINT IDC_CONNECT_GO = 215;
inline constexpr UINT IDC_CONNECT_CANCEL = 223;
inline constexpr UINT IDC_CONNECT_CLOSE = 305;
// Same value as IDC_STREAM_CHOICE below.
inline constexpr UINT IDC_CONNECT_MORE = 298;

// ---- Settings, view, server and small dialogs ----
inline constexpr UINT IDD_SELECT_DATE = 248;
inline constexpr UINT IDD_SETTINGS = 249;
inline constexpr UINT IDD_RECORD_PAGE = 250;
inline constexpr UINT IDD_GENERAL_PAGE = 252;
inline constexpr UINT IDD_SERVER_DETAILS = 286;
inline constexpr UINT IDD_VIEW = 288;
// Same number as IDC_VIEW, but one is a template id and the other a control id.
inline constexpr UINT IDD_SCREEN_PAGE = 289;
inline constexpr UINT IDD_SERVER_PAGE = 290;
inline constexpr UINT IDD_COUNTDOWN = 317;

inline constexpr UINT IDC_DLG_OK = 253;  // Save, OK or the date, by dialog
inline constexpr UINT IDC_DLG_CANCEL = 254;
inline constexpr UINT IDC_SETTINGS_TAB = 257;
inline constexpr UINT IDC_AUTOPLAY = 277;
inline constexpr UINT IDC_FREE_SPACE_MODE = 297;
inline constexpr UINT IDC_STREAM_CHOICE = 298;
inline constexpr UINT IDC_DISK_LIST = 274;
// Same value as IDC_CONNECT_USER.
inline constexpr UINT IDC_RECORD_LENGTH = 207;
inline constexpr UINT IDC_RECORD_FOLDER = 276;
// The drive map on the record page: which folder of this system a drive letter stands for.
inline constexpr UINT IDC_MAP_LETTER = 3101;
inline constexpr UINT IDC_MAP_FOLDER = 3102;
inline constexpr UINT IDC_MAP_SET = 3103;
inline constexpr UINT IDC_VIEW_TAB = 290;
inline constexpr UINT IDC_SCREEN_LIST = 291;
inline constexpr UINT IDC_SERVER_LIST = 292;
inline constexpr UINT IDC_SERVER_COUNT = 300;
inline constexpr UINT IDC_SERVER_DETAILS = 299;
inline constexpr UINT IDC_DETAILS_NAME = 284;
inline constexpr UINT IDC_DETAILS_ADDRESS = 285;
inline constexpr UINT IDC_DETAILS_PORT = 286;
inline constexpr UINT IDC_DETAILS_COUNT = 287;
inline constexpr UINT IDC_DETAILS_LIST = 282;
inline constexpr UINT IDC_CALENDAR = 278;
inline constexpr UINT IDC_COUNTDOWN_TEXT = 294;
inline constexpr UINT IDC_COUNTDOWN_COUNT = 295;

// Registers the templates and strings of the dialogs above (called by RegisterVantorResources).
void RegisterPageResources();
// ---- end of settings, view, server and small dialogs ----

// Menus and their commands.
inline constexpr UINT IDR_TREEMENU = 239;
inline constexpr UINT IDR_SCREENMENU = 240;
inline constexpr UINT IDR_TREEFILEMENU = 251;
inline constexpr UINT IDR_RECORDMENU = 283;
inline constexpr UINT IDR_SERVERMENU = 285;
inline constexpr UINT IDR_LISTENAUDIOMENU = 321;
// The server menu is registered with these constants themselves.
inline constexpr UINT ID_SERVER_DISCONNECT = 32809;
inline constexpr UINT ID_SERVER_DETAILS = 32810;
inline constexpr UINT ID_SERVER_RECONNECT = 32811;
inline constexpr UINT ID_RECORD_ALL = 32804;

// Menus and commands of the screens, the tree's cameras and recordings, recording and listening.
inline constexpr UINT ID_TREE_PLAY = 32768;
// The tree, screen and file menus register these commands by literal number (32768 for
// ID_TREE_PLAY, for example), so a new value here is not carried into the menus.
inline constexpr UINT ID_TREE_STOP = 32769;
inline constexpr UINT ID_TREE_REPLAY = 32770;
inline constexpr UINT ID_TREE_RECORD_START = 32773;
inline constexpr UINT ID_TREE_RECORD_STOP = 32774;
inline constexpr UINT ID_TREE_REMOTE_FILES = 32783;
inline constexpr UINT ID_SCREEN_PLAY = 32775;
inline constexpr UINT ID_SCREEN_PAUSE = 32807;
inline constexpr UINT ID_SCREEN_STOP = 32776;
inline constexpr UINT ID_SCREEN_RECORD_START = 32777;
inline constexpr UINT ID_SCREEN_RECORD_STOP = 32778;
inline constexpr UINT ID_SCREEN_SNAPSHOT = 32791;
inline constexpr UINT ID_SCREEN_PRINT = 32792;
inline constexpr UINT ID_FILE_PLAY = 32784;
inline constexpr UINT ID_FILE_PAUSE = 32813;
inline constexpr UINT ID_FILE_STOP = 32785;
inline constexpr UINT ID_FILE_REPLAY = 32803;
inline constexpr UINT ID_FILE_RECORD_START = 32786;
inline constexpr UINT ID_FILE_RECORD_STOP = 32787;
inline constexpr UINT ID_FILE_DELETE = 32788;
inline constexpr UINT ID_LISTEN_MUTE = 32812;
// Screen 5 gives 40005 for recording and 40025 for listening. The blocks 40000 to 40015 and 40020
// to 40035 do not overlap.
inline constexpr UINT ID_RECORD_SCREEN_FIRST = 40000;  // + screen, 0-15
inline constexpr UINT ID_LISTEN_SCREEN_FIRST = 40020;  // + screen, 0-15
// The server details list writes this string followed by the 1-based screen, as in " 05" for
// screen 4.
inline constexpr UINT IDS_SCREEN = 201;
// The recording search page.
inline constexpr UINT IDD_FILE_SEARCH_PAGE = 318;
inline constexpr UINT IDC_SEARCH_SERVER = 1076;
inline constexpr UINT IDC_SEARCH_CAMERA = 1077;
inline constexpr UINT IDC_SEARCH_START = 1078;
inline constexpr UINT IDC_SEARCH_TYPE = 1079;
inline constexpr UINT IDC_SEARCH_LIST = 1080;
inline constexpr UINT IDC_SEARCH_QUERY = 1081;
inline constexpr UINT IDC_SEARCH_END = 1084;
inline constexpr UINT IDC_SEARCH_PLAY = 281;
inline constexpr UINT IDS_SEARCH_NO_SERVER = 145;
inline constexpr UINT IDS_SEARCH_NO_CAMERA = 146;
// The server page shows this string, by the literal 147, when not exactly one server row is
// checked.
inline constexpr UINT IDS_SEARCH_CHECK_ONE = 147;
inline constexpr UINT IDS_SEARCH_ONLY_ONE = 148;
inline constexpr UINT IDS_SEARCH_CONNECT_FAILED = 154;
// The view dialog uses 156 as the first column title of the server list and the details list.
inline constexpr UINT IDS_SEARCH_INDEX = 156;
inline constexpr UINT IDS_SEARCH_FILE_NAME = 166;
inline constexpr UINT IDS_SEARCH_CREATED = 167;
inline constexpr UINT IDS_SEARCH_PATH = 168;
inline constexpr UINT IDS_SEARCH_LOCATION = 169;
inline constexpr UINT IDS_SEARCH_TYPE = 170;
inline constexpr UINT IDS_SEARCH_CAMERA = 171;
// The screen page uses 172 as the title of its server column.
inline constexpr UINT IDS_SEARCH_SERVER = 172;
inline constexpr UINT IDS_SEARCH_TYPE_LOCAL = 173;
inline constexpr UINT IDS_SEARCH_TYPE_RECORDER = 174;
// The screen page shows this string, by the literal 204, in the server column of a screen in state
// 3.
inline constexpr UINT IDS_SEARCH_LOCAL_PC = 204;

// The tree's state images, in image-list order from entry 0.
inline constexpr UINT kTreeIcons[] = {319, 245, 287, 244, 242, 341, 342, 343, 338, 339, 340};
// Index into kTreeIcons: 1 selects icon 245, the device glyph.
inline constexpr int kImageServer = 1;
// Index 3 selects icon 244, the grey channel glyph.
inline constexpr int kImageCameraIdle = 3;

// ---- screens ----
inline constexpr int kImageCameraPlayingRecording = 2;
// Index 4 selects icon 242 (play); index 2 above selects 287 (record).
inline constexpr int kImageCameraPlaying = 4;
// Index 5 selects icon 341, the amber pause glyph.
inline constexpr int kImageCameraPaused = 5;
// Index 6 selects icon 342, the red pause glyph.
inline constexpr int kImageCameraPausedRecording = 6;
inline constexpr UINT IDS_STOP_SCREEN_FIRST = 118;
inline constexpr UINT IDS_STREAM_INIT_FAILED = 120;
inline constexpr UINT IDS_REMOTE_INIT_FAILED = 121;
inline constexpr UINT IDS_NO_IDLE_SCREEN = 149;
// The screen page's default state text, by the literal 162; the server page also uses 162 as a
// column title.
inline constexpr UINT IDS_SCREEN_IDLE = 162;
// Server details shows this text for link_state 2 and paints that cell red.
inline constexpr UINT IDS_LINK_LOST = 194;
inline constexpr UINT IDS_LOCAL_PLAYBACK = 211;
inline constexpr UINT IDS_SCREEN_PAUSED = 213;
inline constexpr UINT IDS_CONFIRM_STOP_ALL = 215;
// Registered by the literal 133 in vantor_resources.cpp.
inline constexpr UINT IDS_CREATE_SCREENS_FAILED = 133;
inline constexpr UINT IDD_FULLSCREEN = 246;
inline constexpr UINT IDR_FULLSCREENMENU = 247;
// Same number as IDD_SELECT_DATE, but one is a control id and the other a template id.
inline constexpr UINT IDC_FULLSCREEN_PICTURE = 248;
// The full-screen menu is registered with these constants themselves, and none of its items is
// grayed.
inline constexpr UINT ID_FULLSCREEN_EXIT = 32779;
inline constexpr UINT ID_FULLSCREEN_STOP = 32780;
inline constexpr UINT ID_FULLSCREEN_SNAPSHOT = 32781;
inline constexpr UINT ID_FULLSCREEN_PRINT = 32782;
inline constexpr UINT ID_FULLSCREEN_PLAY = 32793;
inline constexpr UINT ID_FULLSCREEN_RECORD_START = 32794;
inline constexpr UINT ID_FULLSCREEN_RECORD_STOP = 32795;
inline constexpr UINT ID_FULLSCREEN_PAUSE = 32808;
inline constexpr UINT ID_SCREEN_FULLSCREEN = 32790;
// ---- end screens ----
// The drive list's reserve size checks.
inline constexpr UINT IDS_BAD_RESERVE = 109;
inline constexpr UINT IDS_RESERVE_NOT_BELOW_FREE = 110;

// The view's band around the video area, which the PTZ pad's faces are drawn on.
inline constexpr COLORREF kViewBandColour = RGB(52, 52, 86);
// The normal and pressed faces of a PTZ pad button (its control id); {0, 0} for another id.
struct ButtonFaces {
  // The registered bitmap id of the normal face; pressed is always normal + 1 for a pad button.
  UINT normal;
  UINT pressed;
};
// IDC_PTZ_DOWN, the third kPtzFaces entry, gives {3004, 3005}.
ButtonFaces PtzButtonFaces(UINT control);

// Registers everything once per process; later calls do nothing.
void RegisterVantorResources();

}  // namespace vantor
