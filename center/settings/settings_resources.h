#pragma once
// Dialog templates of the settings dialog and its software page, registered once at start.

#include "platform/ui/win_types.h"

namespace center::res {

// The settings dialog.
inline constexpr UINT kConfigDialog = 146;
inline constexpr UINT kConfigSave = 1036;
inline constexpr UINT kConfigCancel = 1037;
inline constexpr UINT kConfigTab = 1038;
inline constexpr UINT kConfigHelp = 1101;
inline constexpr UINT kConfigApply = 1131;


// The software page.
inline constexpr UINT kSoftSetDialog = 150;
inline constexpr UINT kSoftPhotoFolder = 1114;
inline constexpr UINT kSoftRecordFolder = 1115;
inline constexpr UINT kSoftInterval = 1116;
inline constexpr UINT kSoftOldPassword = 1118;
inline constexpr UINT kSoftBrowsePhoto = 1137;
inline constexpr UINT kSoftBrowseRecord = 1140;
inline constexpr UINT kSoftStreamType = 1148;
inline constexpr UINT kSoftSimpleMode = 1150;
inline constexpr UINT kSoftCentralMode = 1151;
inline constexpr UINT kSoftChangeMode = 1152;
inline constexpr UINT kSoftAutoPlay = 1153;
inline constexpr UINT kSoftAssociateDvr = 1154;
inline constexpr UINT kSoftPicture169 = 1174;
inline constexpr UINT kSoftAutoLogin = 1175;
inline constexpr UINT kSoftNewPassword = 1176;
inline constexpr UINT kSoftChangePassword = 1177;
inline constexpr UINT kSoftNewPasswordAgain = 1178;
inline constexpr UINT kSoftApplyPassword = 1179;
inline constexpr UINT kSoftAutoLoginUser = 1180;
inline constexpr UINT kSoftAutoLoginPassword = 1181;
inline constexpr UINT kSoftIpcCif = 1213;

// Registers every template above; later calls do nothing.
void RegisterSettingsResources();

}  // namespace center::res
