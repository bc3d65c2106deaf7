#pragma once

#include <memory>
#include <string>

#include <QFont>

#include "platform/gfx/types.h"

namespace platform::gfx {

class Device;

struct FontDesc {
  int height = 0;  // pixels
  int weight = 400;  // 100 ... 900, 700 bold
  std::string face;
};

// Draws text into the render target of the scene in progress on its device.
class Font {
 public:
  // Null without a running Qt GUI application (fonts need one). A face that is not installed
  // falls back to a sans-serif face of the same weight.
  static std::unique_ptr<Font> Create(Device* device, const FontDesc& desc);

  // Draws one line of UTF-8 text left and top aligned in `rect`, clipped to it. Returns the
  // height of the text drawn, 0 when nothing was drawn (no scene, null or empty text).
  int DrawText(const char* text, const Rect& rect, Color colour) const;

  const QFont& font() const { return font_; }

 private:
  Font(Device* device, QFont font) : device_(device), font_(std::move(font)) {}

  Device* device_;
  QFont font_;
};

}  // namespace platform::gfx
