#pragma once
// The control's identity: class, interface and type library ids, ProgIDs and the registration
// constants. They are what a page and the registration store know the control by, so they never
// change.

#include "platform/com/com_types.h"

namespace vantor {

using platform::com::GUID;

inline constexpr GUID kLibId{0x629E75D8, 0x1042, 0x4A67, {0xAC, 0x62, 0x62, 0x32, 0xA6, 0x56, 0x92, 0x93}};
inline constexpr GUID kControlClsid{0xE82B3DC2, 0xA1AA, 0x4B22,
                                    {0x8C, 0x4D, 0x9C, 0x89, 0xA8, 0x4E, 0x17, 0xC4}};
inline constexpr GUID kDispatchIid{0xC453AFA6, 0x60C0, 0x4C31,
                                   {0x92, 0x5F, 0x3D, 0x4A, 0x0B, 0x5B, 0x3E, 0x53}};
inline constexpr GUID kEventsIid{0x9B8F5823, 0xFF81, 0x4455,
                                 {0x8A, 0xC8, 0xCD, 0x2D, 0x35, 0xAF, 0x54, 0x50}};
inline constexpr GUID kPropPageClsid{0xC52A4512, 0x36C1, 0x4C74,
                                     {0x85, 0xE0, 0xCD, 0x1B, 0xA2, 0xD8, 0x4B, 0x89}};
inline constexpr GUID kCatidSafeForInitializing{0x7DD95802, 0x9882, 0x11CF,
                                                {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
inline constexpr GUID kCatidSafeForScripting{0x7DD95801, 0x9882, 0x11CF,
                                             {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

inline constexpr const char* kControlProgId = "VANTOR.VantorCtrl.1";
inline constexpr const char* kPropPageProgId = "VANTOR.VantorPropPage.1";
inline constexpr const char* kTypeLibName = "VANTORLib";

// OLEMISC_ACTIVATEWHENVISIBLE | SETCLIENTSITEFIRST | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE.
inline constexpr std::uint32_t kMiscStatus = 0x20191;
inline constexpr platform::com::LCID kLcidEnglish = 1033;

}  // namespace vantor
