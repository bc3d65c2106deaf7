/*
 * Holds process-wide tables of dialogs, menus, strings, bitmaps and icons keyed by id, all guarded
 * by one mutex. Registering an id again replaces the earlier entry. Images are converted once at
 * registration, bitmaps to RGB32 and icons to premultiplied ARGB, and lookups hand back image
 * copies. Dialogs and menus are handed back as pointers into their maps. Icon handles encode the
 * id plus one.
 */
#include "platform/ui/resources.h"

#include <QImage>
#include <map>
#include <mutex>

#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/resources_internal.h"

namespace platform::ui {
namespace {

// Guards every table below; programs register at start, windows read later.
std::mutex g_mutex;
// Map nodes do not move when other ids are added, so FindDialog and FindMenu pointers outlive
// later registrations. Re-registering the same id overwrites the template in place, and
// UnregisterMenu frees it.
std::map<UINT, DialogTemplate> g_dialogs;
std::map<UINT, MenuTemplate> g_menus;
std::map<UINT, std::string> g_strings;
std::map<UINT, QImage> g_bitmaps;
std::map<UINT, QImage> g_icons;

// Pixels are read row-major at y*width+x. Missing trailing entries become COLORREF 0: a 2x2 image
// from 3 values takes 0 for its bottom-right pixel.
QImage FromPixels(int width, int height, const std::vector<COLORREF>& pixels) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      const COLORREF c = i < pixels.size() ? pixels[i] : 0;
      image.setPixel(x, y, detail::ToQColor(c).rgb());
    }
  }
  return image;
}

}  // namespace

void RegisterDialog(DialogTemplate dialog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The id is read before the move empties the template.
  const UINT id = dialog.id;
  g_dialogs.insert_or_assign(id, std::move(dialog));
}

const DialogTemplate* FindDialog(UINT id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dialogs.find(id);
  return it == g_dialogs.end() ? nullptr : &it->second;
}

void RegisterMenu(MenuTemplate menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const UINT id = menu.id;
  g_menus.insert_or_assign(id, std::move(menu));
}

void UnregisterMenu(UINT id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_menus.erase(id);
}

const MenuTemplate* FindMenu(UINT id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_menus.find(id);
  return it == g_menus.end() ? nullptr : &it->second;
}

void RegisterStrings(std::initializer_list<std::pair<UINT, const char*>> strings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Each text is copied into a std::string, so the caller's pointers are not kept.
  for (const auto& [id, text] : strings) g_strings.insert_or_assign(id, text);
}

bool RegisterBitmapEncoded(UINT id, const unsigned char* data, std::size_t size) {
  QImage image;
  // Decoding happens before the lock, so a slow load does not block lookups. Failure registers
  // nothing.
  if (!image.loadFromData(data, static_cast<int>(size))) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bitmaps.insert_or_assign(id, image.convertToFormat(QImage::Format_RGB32));
  return true;
}

bool RegisterBitmapFile(UINT id, const std::string& path) {
  QImage image;
  if (!image.load(QString::fromStdString(path))) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bitmaps.insert_or_assign(id, image.convertToFormat(QImage::Format_RGB32));
  return true;
}

void RegisterBitmapPixels(UINT id, int width, int height, const std::vector<COLORREF>& pixels) {
  QImage image = FromPixels(width, height, pixels);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bitmaps.insert_or_assign(id, std::move(image));
}

bool RegisterIconEncoded(UINT id, const unsigned char* data, std::size_t size) {
  QImage image;
  if (!image.loadFromData(data, static_cast<int>(size))) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  // The premultiplied format keeps the icon's alpha, unlike the opaque RGB32 used for bitmaps.
  g_icons.insert_or_assign(id, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return true;
}

void RegisterIconPixels(UINT id, int width, int height, const std::vector<COLORREF>& pixels) {
  QImage image = FromPixels(width, height, pixels);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_icons.insert_or_assign(id, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// An icon handle carries its id; 0 is kept for "no icon".
HICON IconHandle(UINT id) {
  // Adding 1 keeps id 0 from turning into a null handle: id 5 becomes handle 6, and null means no
  // icon is registered.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_icons.count(id) == 0) return nullptr;
  return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(id) + 1);
}

UINT IconId(HICON icon) {
  // Does not consult the table. A null handle wraps to 0xFFFFFFFF.
  return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(icon) - 1);
}

namespace detail {

QImage FindBitmapImage(UINT id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_bitmaps.find(id);
  // An empty QImage signals a missing id.
  return it == g_bitmaps.end() ? QImage() : it->second;
}

void RegisterBitmapImage(UINT id, const QImage& image) {
  QImage copy = image.convertToFormat(QImage::Format_RGB32);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bitmaps.insert_or_assign(id, std::move(copy));
}

void RegisterIconImage(UINT id, const QImage& image) {
  QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_icons.insert_or_assign(id, std::move(copy));
}

QImage FindIconImage(HICON icon) {
  // The null check comes first, because IconId would turn null into 0xFFFFFFFF.
  if (icon == nullptr) return QImage();
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_icons.find(IconId(icon));
  return it == g_icons.end() ? QImage() : it->second;
}

}  // namespace detail
}  // namespace platform::ui

bool LoadString(UINT id, std::string& text) {
  std::lock_guard<std::mutex> lock(platform::ui::g_mutex);
  auto it = platform::ui::g_strings.find(id);
  if (it == platform::ui::g_strings.end()) {
    // The output is cleared on a miss, so callers never see stale text.
    text.clear();
    return false;
  }
  text = it->second;
  return true;
}

// Cannot tell a missing id from a registered empty string.
std::string LoadString(UINT id) {
  std::string text;
  LoadString(id, text);
  return text;
}
