/*
 * Ids of the device page's dialog template and of its controls, and the function that registers
 * that template, defined with a once flag so repeated calls add nothing.
 */
#pragma once
// The dialog template of the device page, registered once.

#include "platform/ui/win_types.h"

namespace center::res {

// Several control ids below repeat values used by the software page in settings_resources.h, such
// as 1114 and 1115, so an id is to be looked up only in the dialog it belongs to.
inline constexpr UINT kDevicePageDialog = 594;
inline constexpr UINT kDevTree = 1113;
inline constexpr UINT kDevGroup = 1117;
inline constexpr UINT kDevType = 1118;
inline constexpr UINT kDevName = 1127;
inline constexpr UINT kDevAddress = 1114;
inline constexpr UINT kDevPort = 1115;
inline constexpr UINT kDevUser = 1116;
inline constexpr UINT kDevPassword = 1045;
inline constexpr UINT kDevOnvif = 1214;
inline constexpr UINT kDevPrivate = 1215;
inline constexpr UINT kDevAddOrModify = 1119;
inline constexpr UINT kDevClear = 1134;
inline constexpr UINT kDevAddGroup = 1120;
inline constexpr UINT kDevDelete = 1121;
inline constexpr UINT kDevResults = 1140;
inline constexpr UINT kDevListAll = 1141;
inline constexpr UINT kDevListNew = 1142;
inline constexpr UINT kDevSearch = 1143;
inline constexpr UINT kDevSearchPrivate = 1217;
inline constexpr UINT kDevSearchOnvif = 1218;

void RegisterDevicePageResources();

}  // namespace center::res
