#pragma once
// The names of the control's recording tree: <drive>/DVF Media/<server>/20YYMMDD/camera NN/ and
// below it the folder of the recording's kind. The writer makes the tree, storage management
// clears it and the recording search reads it.

namespace vantor {

inline constexpr const char* kRecordRootName = "DVF Media";
inline constexpr const char* kLiveKindFolder = "Realtime file";
inline constexpr const char* kRemoteKindFolder = "Remote file";

}  // namespace vantor
