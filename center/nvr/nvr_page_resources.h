/*
 * Ids of the NVR page's dialog template, of its controls, and of the commands of its split menu
 * and NVR popup; RegisterNvrPageResources places the template under kNvrPageDialog.
 */
#pragma once
// The dialog template of the NVR page, registered once.

#include "platform/ui/win_types.h"

namespace center::res {

inline constexpr UINT kNvrPageDialog = 620;
inline constexpr UINT kNvrSplit = 1193;
inline constexpr UINT kNvrBox = 1194;
inline constexpr UINT kNvrAddress = 1114;
inline constexpr UINT kNvrPort = 1115;
inline constexpr UINT kNvrCameraName = 1195;
inline constexpr UINT kNvrCameraAddress = 1196;
inline constexpr UINT kNvrCameraPort = 1197;
inline constexpr UINT kNvrCameraPassword = 1198;
inline constexpr UINT kNvrCameraUser = 1199;
inline constexpr UINT kNvrClear = 1200;
inline constexpr UINT kNvrAdd = 1201;
inline constexpr UINT kNvrDelete = 1202;
inline constexpr UINT kNvrSearch = 1203;
inline constexpr UINT kNvrFound = 1204;
inline constexpr UINT kNvrTree = 1205;
inline constexpr UINT kNvrSave = 1206;
inline constexpr UINT kNvrRolling = 1207;
inline constexpr UINT kNvrKind = 1208;
inline constexpr UINT kNvrListAll = 1209;
inline constexpr UINT kNvrListNew = 1210;

// Commands of the split menu and of the NVR item's popup.
inline constexpr UINT kNvrCmdSplit4 = 32838;
inline constexpr UINT kNvrCmdSplit9 = 32839;
inline constexpr UINT kNvrCmdSplit16 = 32840;
inline constexpr UINT kNvrCmdSplit25 = 32845;
inline constexpr UINT kNvrCmdRefresh = 32844;

// Registers the template on the first call only; every later call returns without doing anything,
// so callers may call it before each dialog they create.
void RegisterNvrPageResources();

}  // namespace center::res
