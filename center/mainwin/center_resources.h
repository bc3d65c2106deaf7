#pragma once

#include "platform/ui/win_types.h"

namespace center {

inline constexpr UINT IDD_CENTER_DIALOG = 102;
inline constexpr UINT IDR_MAINFRAME = 128;
inline constexpr UINT kMenuPlayback = 598;
inline constexpr UINT kMenuScreen = 131;
inline constexpr UINT kMenuServer = 136;
inline constexpr UINT kMenuShowMode = 47;
inline constexpr UINT kMenuQuit = 181;

inline constexpr UINT kCmdFullScreen = 32784;
inline constexpr UINT kCmdAbout = 32803;
inline constexpr UINT kCmdQuit = 32804;
inline constexpr UINT kCmdSplitFirst = 32809;  // 2 x 2 ... 8 x 8 follow
inline constexpr UINT kCmdSplitLast = 32816;
inline constexpr UINT kCmdPlayback = 32823;
inline constexpr UINT kCmdStopDevice = 32837;
inline constexpr UINT kSysCmdAbout = 16;

// The picture ids of a skin button: normal and pressed.
struct ButtonArt {
  UINT control;
  UINT normal;
  UINT pressed;
};
inline constexpr ButtonArt kButtonArt[] = {
    {1129, 701, 751}, {1112, 702, 752}, {1172, 703, 753}, {1095, 704, 754}, {1013, 705, 755},
    {1012, 706, 756}, {1032, 707, 757}, {1021, 711, 761}, {1024, 712, 762}, {1023, 713, 763},
    {1022, 714, 764}, {1030, 715, 765}, {1025, 716, 766}, {1026, 717, 767}, {1027, 718, 768},
    {1029, 719, 769}, {1028, 720, 770}, {1190, 721, 771}};
// The colour the skin buttons key out.
inline constexpr COLORREF kButtonKeyColour = RGB(255, 0, 255);

// The width of the three pictures that label the PTZ button pairs.
inline constexpr int kPairLabelWidth = 100;

// Registers the main window's template, menus, texts, icons and pictures (the suite's art).
void RegisterCenterResources();

}  // namespace center
