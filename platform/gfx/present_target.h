#pragma once

#include <cstdint>

#include "platform/gfx/surface.h"
#include "platform/gfx/types.h"

namespace platform::gfx {

// Draws a picture into pixels it is given: 32-bit, rows `pitch` bytes apart. `read_elsewhere`:
// another thread reads them next (a window's repaint), so they are best written past this
// core's cache.
class InPlaceDraw {
 public:
  virtual bool Draw(std::uint8_t* bits, int pitch, bool read_elsewhere) = 0;

 protected:
  ~InPlaceDraw() = default;
};

// Where swap chains present: the client area of one window. Every operation may be called from
// any thread; a window implementation copies what it is given and repaints on its own thread.
class PresentTarget {
 public:
  virtual ~PresentTarget() = default;

  // Size of the client area, (0, 0) at its top-left corner.
  virtual Size ClientSize() const = 0;
  // Size of the screen the window is shown on.
  virtual Size ScreenSize() const = 0;
  // Copies a 32-bit surface into `dest` of the client area, scaling when the sizes differ.
  // Copies of the same size into rectangles that do not overlap may run side by side.
  virtual void Present(const Surface& back_buffer, const Rect& dest) = 0;
  // Lets `draw` write `dest` of the client area in place, as a present of a picture drawn
  // there (when `draw` returns true); false, with nothing drawn, where the target keeps no
  // pixels of its own or `dest` is not wholly inside the client area. Draws into rectangles
  // that do not overlap may run side by side; other presents into `dest` wait while one draws,
  // and so do repaints of it (one held up long leaves `dest` out until it is drawn).
  virtual bool PresentInPlace(const Rect& dest, InPlaceDraw& draw) {
    (void)dest;
    (void)draw;
    return false;
  }
  // Fills an area of the client area with a colour, as erasing a window's background does.
  virtual void Erase(const Rect& area, Color colour) = 0;
};

}  // namespace platform::gfx
