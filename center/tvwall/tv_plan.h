#pragma once
// Changes to the plan of the wall, as the wall window and the settings page make them. Every
// screen of a group carries the same master, code, decoder and cameras, so each change is made
// to all of them.

#include <string>
#include <string_view>

#include "center/tvwall/tv_file.h"
#include "engine/protocol/device_record.h"

namespace center::tvwall {

// The master of screen k's group, or -1 when k is outside the grid or in no group.
int GroupMaster(const TvFileImage& image, int side, int screen);

// For every screen of the group: layout code = value, paint mark = mark, master = `master`
// (-1 when value is 0).
void SetScreenLayout(TvFileImage& image, int side, int code, int master, int mark, int value);

// True when every screen the group would cover has no group, or (when `moving`) belongs to the
// group at `moving_master` with `moving_code`.
bool IsGroupFree(const TvFileImage& image, int side, int code, int screen, bool moving,
                 int moving_master = -1, int moving_code = 0);

// Puts `camera` into window `window` (a four-window decoder; 0 to 3 only) or into window 0 (any
// other decoder) of every screen of the group.
void AssignCamera(TvFileImage& image, int side, int code, int master,
                  const engine::protocol::DeviceRecord& camera, int window);
// Empties window `window`'s camera name and entry in every screen of the group.
void ClearWindow(TvFileImage& image, int side, int master, int code, int window);

// Binds the decoder to every screen of the group; its cameras are forgotten.
void BindDecoder(TvFileImage& image, int side, int code, int master, std::string_view address,
                 int decoder_type);
void UnbindDecoder(TvFileImage& image, int side, int code, int master);
// Zeroes every record of the group.
void DeleteGroup(TvFileImage& image, int side, int code, int master);

// True when the camera (its address and port: two may share an address) stands in a window of
// any of the first n x n screens.
bool CameraOnWall(const TvFileImage& image, int side,
                  const engine::protocol::DeviceRecord& camera);
// What the wall shows for a camera entry: its address, with its command port as the device list
// has it ("address:port") when another camera of the first n x n screens shares the address.
std::string CameraLabel(const TvFileImage& image, int side, const DecoderCameraEntry& camera);
// True when a screen of the grid is bound to the decoder at `address`.
bool DecoderOnWall(const TvFileImage& image, int side, std::string_view address);

// What tells a group's decoder its cameras: message 105 with the four windows for a four-window
// decoder, else message 101 with window 0.
DecoderMessage CamerasMessage(const TvScreenRecord& master);

}  // namespace center::tvwall
