#pragma once
// The suite's pictures: button faces, labels, state icons, program icons and the logo, drawn at
// start from the symbolic icons of the Adwaita icon theme (GNOME project, CC-BY-SA 3.0 or
// LGPL 3, installed with the system) and from vector shapes of our own, and registered under the
// ids a program's windows load them by. Every program of the suite draws with the same set, so
// they look alike.

#include <string>

#include "platform/ui/win_types.h"

namespace platform::ui::art {

enum class Glyph {
  // Window and view commands.
  kFullScreen,
  kSplit,
  kSettings,
  kRolling,
  kTvWall,
  kMinimise,
  kClose,
  // Pan and tilt (drawn as our own arrows), the pad's centre, lens pairs.
  kUp,
  kDown,
  kLeft,
  kRight,
  kPadCentre,
  kZoomIn,
  kZoomOut,
  kPlus,
  kMinus,
  kFocus,
  kIris,
  // Playback and media.
  kPlay,
  kPause,
  kStop,
  kRecord,
  kSnapshot,
  kSeekForward,
  kSeekBackward,
  kSkipForward,
  kSkipBackward,
  kListen,
  kTalk,
  kFolder,
  kSave,
  kSearch,
  kPrint,
  // Things in a device tree.
  kGroup,
  kDevice,
  kDeviceOffline,
  kChannel,
  kChannelLost,
  kAlarm,
};

// What lies around a face: `key` fills every pixel the face leaves uncovered (the colour a skin
// button keys out); the face's soft edges are blended into `under`, the colour it is shown on.
struct Backing {
  COLORREF key;
  COLORREF under;
};

// The outline of a face. A ring part is the stretch of the ring between `inner` and `outer`
// around (cx, cy) (in the face's own pixels) that falls inside the face's rectangle: the
// buttons of a round direction pad.
struct Shape {
  enum Kind { kRoundedKey, kDisc, kRingPart } kind = kRoundedKey;
  double cx = 0;
  double cy = 0;
  double inner = 0;
  double outer = 0;
};

// A button's normal and pressed faces of width x height with the glyph centred on them.
void RegisterButtonFaces(UINT normal_id, UINT pressed_id, Glyph glyph, int width, int height,
                         const Shape& shape, Backing backing);

// A bar of width x height that names a pair of buttons sitting at its two ends: the glyph and
// the text in its middle.
void RegisterPairLabel(UINT id, Glyph glyph, const std::string& text, int width, int height,
                       Backing backing);

// A round base of the given radius centred at (cx, cy) in a width x height picture, that a
// direction pad's buttons sit on.
void RegisterPadBase(UINT id, int width, int height, int cx, int cy, int radius,
                     Backing backing);

// The colour of a pad base, which the pad's buttons blend their edges into.
COLORREF PadColour();

// A 16 x 16 icon of the glyph in one colour on a transparent field.
void RegisterStateIcon(UINT id, Glyph glyph, COLORREF colour);

// A program's window icon (32 x 32): the glyph on the suite's emblem.
void RegisterProgramIcon(UINT id, Glyph glyph);

// Writes the program icon at size x size as a PNG (the desktop's menu entry). False when the
// file cannot be written.
bool WriteProgramIcon(const std::string& path, Glyph glyph, int size);

// Writes a logo of width x height naming the program, as a BMP whose uncovered pixels are
// `backing.key`. False when the file cannot be written.
bool WriteLogo(const std::string& path, const std::string& name, const std::string& subtitle,
               int width, int height, Backing backing);

// True when the glyph is drawn from a picture of the icon theme and that picture was found.
bool ThemeGlyphAvailable(Glyph glyph);

}  // namespace platform::ui::art
