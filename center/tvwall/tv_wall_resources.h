#pragma once
// Dialog and menu templates of the TV wall window and the TV wall settings page.

#include "platform/ui/win_types.h"

namespace center::tvwall {

// The settings page.
inline constexpr UINT kTvWallSetDialog = 602;
inline constexpr UINT kTvShowModelMenu = 604;
inline constexpr UINT kLayoutButton1x1 = 1157;
inline constexpr UINT kLayoutButton1x2 = 1158;
inline constexpr UINT kLayoutButton2x1 = 1159;
inline constexpr UINT kLayoutButton2x2 = 1160;
inline constexpr UINT kLayoutButton3x3 = 1161;
inline constexpr UINT kGridSideButton = 1167;
inline constexpr UINT kDecoderList = 1170;
inline constexpr UINT kSearchButton = 1173;
// Grid side commands of menu 604: 2 x 2 to 6 x 6.
inline constexpr UINT kSide2Command = 32831;
inline constexpr UINT kSide3Command = 32832;
inline constexpr UINT kSide5Command = 32833;
inline constexpr UINT kSide6Command = 32834;
inline constexpr UINT kSide4Command = 32835;
// The group popup: remove the group; output resolution 0 to 3.
inline constexpr UINT kDeleteGroupCommand = 32830;
inline constexpr UINT kFirstResolutionCommand = 50000;

// Registers every template above and the wall window's; later calls do nothing.
void RegisterTvWallResources();

}  // namespace center::tvwall
