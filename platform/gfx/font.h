#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QFont>
#include <QImage>

#include "platform/gfx/types.h"

namespace platform::gfx {

class Device;

struct FontDesc {
  int height = 0;  // pixels
  int weight = 400;  // 100 ... 900, 700 bold
  std::string face;
};

// Draws text into the render target of the scene in progress on its device. A line is laid
// out and rasterised once; while its text, colour and rectangle stay the same (a pane's name,
// drawn with every picture) drawing it is a blend of the kept coverage, with no allocation.
// Any thread may draw; the kept lines are shared under the font's lock.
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
  // One rasterised line: premultiplied colour over a transparent image of the rectangle's
  // size, and the part of it that has ink.
  struct Line {
    std::string text;
    Color colour = 0;
    Rect rect;
    QImage image;
    Rect ink;
    int height = 0;
    std::uint64_t used = 0;
  };
  // Enough for the two colours of every pane's name.
  static constexpr std::size_t kKeptLines = 128;

  Font(Device* device, QFont font) : device_(device), font_(std::move(font)) {}
  const Line& Find(const char* text, const Rect& rect, Color colour) const;

  Device* device_;
  QFont font_;
  mutable std::mutex lines_mutex_;  // guards lines_ and uses_
  mutable std::vector<Line> lines_;
  mutable std::uint64_t uses_ = 0;
};

}  // namespace platform::gfx
