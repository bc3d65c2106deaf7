#include "engine/render/video_render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::gfx::Color;
using platform::gfx::Format;
using platform::gfx::Rect;
using platform::gfx::Size;
using platform::gfx::Surface;
using platform::gfx::TextureFilter;

namespace {

constexpr long kOk = platform::gfx::kOk;
constexpr long kFail = platform::gfx::kFail;
constexpr Rect kTextRect{1, 0, 150, 50};

bool PaneInRange(int pane) { return pane >= 0 && pane < engine::CVideoRender::kMaxPanes; }

// 0x00BBGGRR to 0xAARRGGBB.
Color FromColorRef(std::uint32_t ref) {
  return 0xFF000000u | ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
}

// When the process ends underneath its windows (the display connection broke and the window
// layer ended the program), play threads still run while the drawing layer's globals are torn
// down. The exit handler closes every renderer to new draws and waits for those under way (the
// lock's exclusive side, kept for good), so no thread draws into what is gone. The lock is never
// destroyed, as a thread may still wait on it while the process ends.
std::atomic<bool> g_exiting{false};
std::once_flag g_exit_handler_once;

platform::gfx::WriterFirstLock& ExitLock() {
  static auto* lock = new platform::gfx::WriterFirstLock();
  return *lock;
}

void StopDrawingAtExit() {
  g_exiting.store(true);
  ExitLock().lock();
}

void Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

namespace engine {

CVideoRender::CVideoRender(platform::gfx::PresentTarget* window, std::uint32_t background)
    : window_(window), background_(background) {
  CreateDevice();
}

void CVideoRender::CreateDevice() {
  pane_sizes_.fill({10, 10});
  device_ = platform::gfx::Device::Create(window_);
  if (device_) {
    font_ = platform::gfx::Font::Create(device_.get(), {18, 700, "Tahoma"});
    if (!font_) device_.reset();
  }
  if (device_) std::call_once(g_exit_handler_once, [this] { RegisterExitHandler(); });
}

// The drawing layer makes its globals (fonts, their caches, the fallback fonts of other scripts)
// on first use, and they go at exit in the reverse order: text of both kinds is drawn once
// first, so the handler, registered after them, runs before any of them is gone.
void CVideoRender::RegisterExitHandler() {
  const auto chain = device_->CreateAdditionalSwapChain(64, 32);
  if (chain) {
    std::lock_guard scene_lock(scene_mutex_);
    if (device_->SetRenderTarget(chain->GetBackBuffer()) >= 0 && device_->BeginScene() >= 0) {
      font_->DrawText("连接中断 Camera 01", kTextRect, kNormalTextColour);
      device_->EndScene();
    }
  }
  std::atexit(StopDrawingAtExit);
}

// Play threads are stopped before the owner deletes the renderer; the members release the rest.
CVideoRender::~CVideoRender() = default;

void CVideoRender::SetPaneSize(int width, int height, int pane) {
  StorePaneSize(width, height, pane);
}

int CVideoRender::StorePaneSize(int width, int height, int pane) {
  if (!PaneInRange(pane)) return pane;
  std::unique_lock lock(layout_mutex_);
  pane_sizes_[pane] = {width, height};
  return pane;
}

void CVideoRender::SetPaneCount(int count) {
  {
    std::unique_lock lock(layout_mutex_);
    ComputeLayout(std::clamp(count, 0, kMaxPanes));
  }
  // Pictures of the old layout would otherwise stay in the gaps of the new one.
  if (window_) window_->Erase(ClientRect(), FromColorRef(background_));
}

void CVideoRender::ComputeLayout(int count) {
  const Size client = window_ ? window_->ClientSize() : Size{};
  const int w = client.width;
  const int h = client.height;
  pane_count_ = count;
  client_rect_ = {0, 0, w, h};

  const int band = w * 9 / 16;
  if (band <= h) {
    const int top = (h - band) / 2;
    letterbox_rect_ = {0, top, w, top + band};
  } else {
    // A window wider than 16:9: the band keeps the window's height and is centred across.
    const int width = h * 16 / 9;
    const int left = (w - width) / 2;
    letterbox_rect_ = {left, 0, left + width, h};
  }

  if (count == 1) {
    pane_rects_[0] = {1, 1, w - 1, h - 1};
    return;
  }
  if (count == kMaxPanes && IsDoubleWidthDesktop()) {
    const int s = window_->ScreenSize().width;
    const int ch = h / 6;
    const int half = s / 2;
    const int cw_right = (w - half) / 6;
    pane_rects_[0] = {2, 2, 2 * s / 12 - 1, 2 * ch - 1};
    pane_rects_[32] = {half + 2, 2, half + 2 * cw_right - 1, 2 * ch - 1};
    int left_pane = 1;
    int right_pane = 33;
    for (int row = 0; row < 6; ++row) {
      for (int col = 0; col < 6; ++col) {
        const bool large = row < 2 && col < 2;
        const bool empty = row == 5 && col == 5;
        if (large || empty) continue;
        pane_rects_[left_pane++] = {col * s / 12 + 2, row * ch + 2, (col + 1) * s / 12 - 1,
                                    (row + 1) * ch - 1};
        pane_rects_[right_pane++] = {half + 2 + col * cw_right, row * ch + 2,
                                     half + 2 + (col + 1) * cw_right - 1, (row + 1) * ch - 1};
      }
    }
    return;
  }
  // n x n grid; a count that is not a square gets the smallest grid holding it.
  int n = 1;
  while (n * n < count) ++n;
  const int cw = w / n;
  const int ch = h / n;
  for (int pane = 0; pane < count; ++pane) {
    const int r = pane / n;
    const int c = pane % n;
    pane_rects_[pane] = {2 + c * cw, 2 + r * ch, 2 + c * cw + cw - 3, 2 + r * ch + ch - 3};
  }
}

bool CVideoRender::IsDoubleWidthDesktop() const {
  const Size screen = window_->ScreenSize();
  static constexpr int kWidths[] = {2048, 2304, 2560, 2720, 2880, 3360, 3840};
  return std::find(std::begin(kWidths), std::end(kWidths), screen.width) != std::end(kWidths) ||
         (screen.width == 1600 && screen.height == 600);
}

bool CVideoRender::IsWide(int pane) const {
  const Size size = pane_sizes_[pane];
  return size.height > 0 && size.width * 10 / size.height > 14;
}

long CVideoRender::CreateAllSurfaces() {
  std::unique_lock lock(layout_mutex_);
  if (!device_) return kFail;
  for (int pane = 0; pane < pane_count_; ++pane) {
    if (CreatePaneObjects(pane) < 0) return kFail;
  }
  return CreateFullChain();
}

long CVideoRender::CreateOneSurfaces(int pane) {
  if (!PaneInRange(pane)) return kFail;
  std::unique_lock lock(layout_mutex_);
  if (!device_ || CreatePaneObjects(pane) < 0) return kFail;
  if (single_mode_) {
    // Clears the enlarged pane until the stream's first picture arrives.
    const Size size = pane_sizes_[pane];
    std::vector<std::uint8_t> black(static_cast<std::size_t>(size.width) * size.height * 2);
    for (std::size_t i = 1; i < black.size(); i += 2) black[i] = 128;
    DrawLocked(black.data(), nullptr, nullptr, pane, false, nullptr, true);
  }
  return kOk;
}

long CVideoRender::CreatePaneObjects(int pane) {
  Pane& p = panes_[pane];
  std::lock_guard pane_lock(p.mutex);
  p.taken = {};
  p.chain.reset();
  const Size size = pane_sizes_[pane];
  // The pictures are drawn straight from the caller's memory: the pane keeps no copy of them.
  if (size.width <= 0 || size.width % 2 != 0 || size.height <= 0) return kFail;
  const Rect& r = pane_rects_[pane];
  p.chain = device_->CreateAdditionalSwapChain(std::max(r.Width(), 1), std::max(r.Height(), 1));
  if (!p.chain) return kFail;
  p.taken = size;
  return kOk;
}

long CVideoRender::CreateFullChain() {
  std::lock_guard full_lock(full_mutex_);
  full_chain_ = device_->CreateAdditionalSwapChain(std::max(client_rect_.Width(), 1),
                                                   std::max(client_rect_.Height(), 1));
  return full_chain_ ? kOk : kFail;
}

void CVideoRender::DrawFrame(const std::uint8_t* yuy2, int pane, bool recording,
                             const char* text, bool clear) {
  DrawFrame(yuy2, nullptr, pane, recording, text, clear);
}

void CVideoRender::DrawFrame(const std::uint8_t* yuy2, const platform::gfx::PlanarPicture* planes,
                             int pane, bool recording, const char* text, bool clear) {
  if (yuy2 == nullptr) return;
  DrawGuarded(yuy2, planes, nullptr, pane, recording, text, clear);
}

void CVideoRender::DrawFrame(const platform::gfx::PlanarPicture& planes, PackedPicture& packed,
                             int pane, bool recording, const char* text, bool clear) {
  DrawGuarded(nullptr, &planes, &packed, pane, recording, text, clear);
}

void CVideoRender::DrawGuarded(const std::uint8_t* yuy2,
                               const platform::gfx::PlanarPicture* planes, PackedPicture* packed,
                               int pane, bool recording, const char* text, bool clear) {
  if (!PaneInRange(pane) || !drawing_.load()) return;
  if (g_exiting.load()) return;
  std::shared_lock exit_guard(ExitLock());
  if (g_exiting.load()) return;
  std::shared_lock lock(layout_mutex_);
  if (!drawing_.load()) return;
  DrawLocked(yuy2, planes, packed, pane, recording, text, clear);
}

void CVideoRender::DrawLocked(const std::uint8_t* yuy2, const platform::gfx::PlanarPicture* planes,
                              PackedPicture* packed, int pane, bool recording, const char* text,
                              bool clear) {
  if (pane >= pane_count_ || !device_ || titles_[pane]) return;
  if (single_mode_ && pane != single_pane_) return;
  Pane& p = panes_[pane];
  std::lock_guard pane_lock(p.mutex);
  const Size size = pane_sizes_[pane];
  // A picture of another size than the pane was made for belongs to a size change whose
  // objects are not made yet; drawing it would read past the picture or the pane.
  if (p.taken != size || (planes != nullptr && planes->size != size)) return;

  const Color colour = recording ? kRecordingTextColour : kNormalTextColour;
  auto draw = [&](Surface* back) {
    const bool planar = planes != nullptr &&
                        device_->StretchPlanar(*planes, back, TextureFilter::kLinear) >= 0;
    if (!planar) {
      const std::uint8_t* picture = yuy2 != nullptr ? yuy2 : packed->Packed();
      if (device_->StretchPicture(picture, size, back, TextureFilter::kLinear) < 0) {
        return false;
      }
    }
    Scene(back, colour, text, kTextRect);
    return true;
  };
  if (!single_mode_) {
    if (!p.chain) return;
    // Each pane is drawn straight into the window's picture, side by side with the others:
    // nothing is copied once more.
    p.chain->DrawAndPresent(&pane_rects_[pane], draw);
    return;
  }
  std::lock_guard full_lock(full_mutex_);
  if (!full_chain_) return;
  // The letterbox band shows the client-sized picture squeezed, text and all.
  const bool letterbox = !clear && wide_16to9_.load() && IsWide(pane);
  full_chain_->DrawAndPresent(letterbox ? &letterbox_rect_ : &client_rect_, draw);
}

void CVideoRender::Scene(Surface* back, Color colour, const char* text, const Rect& where) {
  std::lock_guard scene_lock(scene_mutex_);
  if (device_->SetRenderTarget(back) < 0 || device_->BeginScene() < 0) return;
  font_->DrawText(text, where, colour);
  device_->EndScene();
}

void CVideoRender::ToggleSinglePane(int pane) {
  // The exclusive side of the layout lock waits only for draws already under way.
  {
    std::unique_lock lock(layout_mutex_);
    if (single_mode_) {
      single_mode_ = false;
    } else if (pane >= 0 && pane < pane_count_) {
      single_mode_ = true;
      single_pane_ = pane;
    }
  }
  if (window_) window_->Erase(ClientRect(), FromColorRef(background_));
}

void CVideoRender::ClearPane(int pane, const char* title) {
  if (!PaneInRange(pane)) return;
  std::unique_lock lock(layout_mutex_);
  titles_[pane] = std::make_unique<std::string>(title != nullptr ? title : "");
  if (pane >= pane_count_ || !device_ || (single_mode_ && pane != single_pane_)) return;
  Pane& p = panes_[pane];
  std::lock_guard pane_lock(p.mutex);
  std::lock_guard full_lock(full_mutex_);
  platform::gfx::SwapChain* chain = single_mode_ ? full_chain_.get() : p.chain.get();
  if (chain == nullptr) return;
  Surface* back = chain->GetBackBuffer();
  Surface::LockedRect locked;
  if (back->LockRect(&locked) < 0) return;
  const Color colour = FromColorRef(background_);
  for (int y = 0; y < back->Height(); ++y) {
    auto* row = reinterpret_cast<Color*>(locked.bits + static_cast<std::size_t>(y) * locked.pitch);
    std::fill(row, row + back->Width(), colour);
  }
  back->UnlockRect();
  if (!titles_[pane]->empty()) {
    const int cx = back->Width() / 2;
    const int cy = back->Height() / 2 - 5;
    Scene(back, kTitleColour, titles_[pane]->c_str(), Rect{cx - 60, cy - 12, cx + 60, cy + 12});
  }
  chain->Present(single_mode_ ? &client_rect_ : &pane_rects_[pane]);
}

void CVideoRender::ReleasePane(int pane, const char* title) {
  if (!PaneInRange(pane)) return;
  std::unique_lock lock(layout_mutex_);
  titles_[pane] = std::make_unique<std::string>(title != nullptr ? title : "");
  if (pane >= pane_count_ || !window_ || (single_mode_ && pane != single_pane_)) return;
  window_->Erase(single_mode_ ? client_rect_ : pane_rects_[pane], FromColorRef(background_));
}

void CVideoRender::OpenPane(int pane) {
  if (!PaneInRange(pane)) return;
  std::unique_lock lock(layout_mutex_);
  titles_[pane].reset();
}

std::optional<std::string> CVideoRender::PaneTitle(int pane) const {
  if (!PaneInRange(pane)) return std::nullopt;
  std::shared_lock lock(layout_mutex_);
  if (!titles_[pane]) return std::nullopt;
  return *titles_[pane];
}

void CVideoRender::PauseDrawing(int milliseconds) {
  drawing_.store(false);
  Sleep(milliseconds);
}

void CVideoRender::ResumeDrawing() { drawing_.store(true); }

void CVideoRender::Set16To9(bool on) { wide_16to9_.store(on); }

void CVideoRender::Set16To9AndRefresh(int pane, bool on) {
  wide_16to9_.store(on);
  if (!on || !PaneInRange(pane) || window_ == nullptr) return;
  Rect band;
  {
    std::shared_lock lock(layout_mutex_);
    if (!IsWide(pane)) return;
    band = letterbox_rect_;
  }
  EraseAround(band);
}

void CVideoRender::EraseAround(const Rect& keep) {
  const Rect client = ClientRect();
  const Color colour = FromColorRef(background_);
  window_->Erase({client.left, client.top, client.right, keep.top}, colour);
  window_->Erase({client.left, keep.bottom, client.right, client.bottom}, colour);
  window_->Erase({client.left, keep.top, keep.left, keep.bottom}, colour);
  window_->Erase({keep.right, keep.top, client.right, keep.bottom}, colour);
}

Rect CVideoRender::PaneRect(int pane) const {
  if (!PaneInRange(pane)) return {};
  std::shared_lock lock(layout_mutex_);
  return pane_rects_[pane];
}

Rect CVideoRender::ClientRect() const {
  std::shared_lock lock(layout_mutex_);
  return client_rect_;
}

Rect CVideoRender::LetterboxRect() const {
  std::shared_lock lock(layout_mutex_);
  return letterbox_rect_;
}

Size CVideoRender::PaneSize(int pane) const {
  if (!PaneInRange(pane)) return {};
  std::shared_lock lock(layout_mutex_);
  return pane_sizes_[pane];
}

int CVideoRender::PaneCount() const {
  std::shared_lock lock(layout_mutex_);
  return pane_count_;
}

bool CVideoRender::IsSinglePane() const {
  std::shared_lock lock(layout_mutex_);
  return single_mode_;
}

int CVideoRender::SinglePane() const {
  std::shared_lock lock(layout_mutex_);
  return single_pane_;
}

}  // namespace engine
