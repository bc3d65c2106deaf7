/*
 * Edits the 64-record plan one group at a time. GroupScreens expands a group's code and master to
 * its screens, and each change is written to every one of them so they stay identical. The lookups
 * scan only the first side x side screens. Stream ports are stored as the device's port plus one,
 * and CameraLabel reverses that.
 */
#include "center/tvwall/tv_plan.h"

#include "center/tvwall/tv_layout.h"

namespace center::tvwall {
namespace {

using engine::protocol::SetText;
using engine::protocol::TextOf;

TvScreenRecord& At(TvFileImage& image, int screen) {
  return image.screens[static_cast<std::size_t>(screen)];
}
const TvScreenRecord& At(const TvFileImage& image, int screen) {
  return image.screens[static_cast<std::size_t>(screen)];
}

DecoderCameraEntry EntryFor(const engine::protocol::DeviceRecord& camera) {
  DecoderCameraEntry entry;
  SetText(entry.address, TextOf(camera.address));
  // The stored stream port is the camera's port plus one; CameraLabel subtracts one to show the
  // device port.
  entry.stream_port = static_cast<std::uint16_t>(camera.port + 1);
  entry.onvif = camera.protocol == engine::protocol::kProtocolOnvif ? 1 : 0;
  return entry;
}

}  // namespace

int GroupMaster(const TvFileImage& image, int side, int screen) {
  if (screen < 0 || screen >= side * side) return -1;
  const TvScreenRecord& r = At(image, screen);
  // Only the record's own group is checked against the grid, not that the screen falls inside it.
  if (r.code == kNoGroup || !FitsInGrid(r.code, r.master, side)) return -1;
  return r.master;
}

void SetScreenLayout(TvFileImage& image, int side, int code, int master, int mark, int value) {
  for (int k : GroupScreens(code, master, side)) {
    TvScreenRecord& r = At(image, k);
    r.code = value;
    r.paint_mark = static_cast<std::uint8_t>(mark);
    // Clearing a group (value 0) sets master to -1, as an empty record reads.
    r.master = value == kNoGroup ? -1 : master;
  }
}

bool IsGroupFree(const TvFileImage& image, int side, int code, int screen, bool moving,
                 int moving_master, int moving_code) {
  for (int k : GroupScreens(code, screen, side)) {
    const TvScreenRecord& r = At(image, k);
    if (r.code == kNoGroup) continue;
    // Screens of the group being moved count as free, so a move may overlap its old place. For
    // example, a 1 x 2 moved from 0 to 1 covers its own screen 1.
    if (moving && r.master == moving_master && r.code == moving_code) continue;
    return false;
  }
  return true;
}

void AssignCamera(TvFileImage& image, int side, int code, int master,
                  const engine::protocol::DeviceRecord& camera, int window) {
  for (int k : GroupScreens(code, master, side)) {
    TvScreenRecord& r = At(image, k);
    const bool four = r.decoder_type == kFourWindowDecoder;
    // A four-window decoder skips a window outside 0..3; any other decoder always uses window 0,
    // whatever window says.
    if (four && (window < 0 || window >= kDecoderWindows)) continue;
    const std::size_t w = four ? static_cast<std::size_t>(window) : 0;
    r.camera_windows = four ? kDecoderWindows : 1;
    SetText(r.camera_names[w], TextOf(camera.name), kCameraNameChars);
    r.cameras[w] = EntryFor(camera);
  }
}

void ClearWindow(TvFileImage& image, int side, int master, int code, int window) {
  if (window < 0 || window >= kDecoderWindows) return;
  for (int k : GroupScreens(code, master, side)) {
    TvScreenRecord& r = At(image, k);
    r.camera_names[static_cast<std::size_t>(window)].fill('\0');
    r.cameras[static_cast<std::size_t>(window)] = DecoderCameraEntry{};
  }
}

void BindDecoder(TvFileImage& image, int side, int code, int master, std::string_view address,
                 int decoder_type) {
  for (int k : GroupScreens(code, master, side)) {
    TvScreenRecord& r = At(image, k);
    // Rebinding keeps the layout fields and reserved bytes but drops the old decoder's cameras,
    // names and window count.
    const TvScreenRecord keep = r;
    r = TvScreenRecord{};
    r.master = keep.master;
    r.code = keep.code;
    r.paint_mark = keep.paint_mark;
    r.reserved = keep.reserved;
    r.decoder_bound = 1;
    SetText(r.decoder_address, address);
    r.decoder_type = decoder_type;
  }
}

void UnbindDecoder(TvFileImage& image, int side, int code, int master) {
  for (int k : GroupScreens(code, master, side)) {
    TvScreenRecord& r = At(image, k);
    const TvScreenRecord keep = r;
    r = TvScreenRecord{};
    r.master = keep.master;
    r.code = keep.code;
    r.paint_mark = keep.paint_mark;
    r.reserved = keep.reserved;
  }
}

void DeleteGroup(TvFileImage& image, int side, int code, int master) {
  for (int k : GroupScreens(code, master, side)) At(image, k) = TvScreenRecord{};
}

bool CameraOnWall(const TvFileImage& image, int side,
                  const engine::protocol::DeviceRecord& camera) {
  const DecoderCameraEntry wanted = EntryFor(camera);
  for (int k = 0; k < side * side; ++k) {
    for (const DecoderCameraEntry& e : At(image, k).cameras) {
      // Address and stream port must both match, since two cameras may share an address.
      if (TextOf(e.address) == TextOf(wanted.address) && e.stream_port == wanted.stream_port) {
        return true;
      }
    }
  }
  return false;
}

std::string CameraLabel(const TvFileImage& image, int side, const DecoderCameraEntry& camera) {
  std::string label(TextOf(camera.address));
  if (label.empty()) return label;
  for (int k = 0; k < side * side; ++k) {
    for (const DecoderCameraEntry& e : At(image, k).cameras) {
      // Another entry with the same address but a different port adds the device port to the
      // label. For example, stream port 8001 gives address:8000.
      if (TextOf(e.address) == label && e.stream_port != camera.stream_port) {
        return label + ":" + std::to_string(camera.stream_port - 1);
      }
    }
  }
  return label;
}

bool DecoderOnWall(const TvFileImage& image, int side, std::string_view address) {
  for (int k = 0; k < side * side; ++k) {
    const TvScreenRecord& r = At(image, k);
    if (r.decoder_bound != 0 && TextOf(r.decoder_address) == address) return true;
  }
  return false;
}

DecoderMessage CamerasMessage(const TvScreenRecord& master) {
  // A four-window decoder gets all four entries. Any other decoder gets a fresh entry copied from
  // window 0's address, stream port and ONVIF flag.
  if (master.decoder_type == kFourWindowDecoder) return FourCamerasMessage(master.cameras);
  DecoderCameraEntry entry;
  SetText(entry.address, TextOf(master.cameras[0].address));
  entry.stream_port = master.cameras[0].stream_port;
  entry.onvif = master.cameras[0].onvif;
  return SingleCameraMessage(entry);
}

}  // namespace center::tvwall
