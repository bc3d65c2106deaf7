#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <shared_mutex>

#include "platform/gfx/writer_first_lock.h"
#include "platform/gfx/device.h"
#include "platform/gfx/font.h"
#include "platform/gfx/present_target.h"
#include "platform/ui/win_types.h"

namespace engine {

// Draws the YUY2 pictures of up to 64 streams into the panes of one window: a grid of panes,
// or one enlarged pane (optionally letterboxed to 16:9), each picture with a line of text.
// Play threads draw concurrently; the owner's thread changes the layout.
class CVideoRender {
 public:
  static constexpr int kMaxPanes = 64;
  static constexpr platform::gfx::Color kNormalTextColour = 0xFF00FF00;
  static constexpr platform::gfx::Color kRecordingTextColour = 0xFFFF0000;
  static constexpr platform::gfx::Color kTitleColour = 0xFF9696C8;

  // `background` is 0x00BBGGRR, the colour the window erases to.
  CVideoRender(platform::gfx::PresentTarget* window, std::uint32_t background);
  // Presents into the client area of a window of the window layer; the window's own painting
  // shows around and between the panes. Made on the window thread. A handle that names no
  // window leaves the renderer without a device (CreateAllSurfaces fails).
  CVideoRender(HWND window, COLORREF background);
  ~CVideoRender();
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  void SetPaneSize(int width, int height, int pane);
  int StorePaneSize(int width, int height, int pane);
  void SetPaneCount(int count);
  long CreateAllSurfaces();
  long CreateOneSurfaces(int pane);
  void DrawFrame(const std::uint8_t* yuy2, int pane, bool recording, const char* text,
                 bool clear);
  // The same picture, drawn from the decoder's planes of it (when given) where the blit takes
  // them: the faster route for shrinking panes. The YUY2 picture is drawn otherwise.
  void DrawFrame(const std::uint8_t* yuy2, const platform::gfx::PlanarPicture* planes, int pane,
                 bool recording, const char* text, bool clear);
  // A picture not yet packed: drawn from its planes where the blit takes them, else from what
  // `packed` makes of it then.
  class PackedPicture {
   public:
    virtual const std::uint8_t* Packed() = 0;

   protected:
    ~PackedPicture() = default;
  };
  void DrawFrame(const platform::gfx::PlanarPicture& planes, PackedPicture& packed, int pane,
                 bool recording, const char* text, bool clear);
  void ToggleSinglePane(int pane);
  // Clears the pane to the background with `title` (UTF-8, may be empty) in its middle. Until
  // OpenPane gives it to a new stream, pictures drawn into the pane are dropped, so a stream
  // that no longer owns it shows nothing there.
  void ClearPane(int pane, const char* title);
  // As ClearPane (no late picture shows, PaneTitle tells the title), but nothing is drawn: the
  // pane's area goes back to the window's own painting, which shows the pane's state itself.
  void ReleasePane(int pane, const char* title);
  void OpenPane(int pane);
  // The title of a cleared pane; nothing while a stream owns it.
  std::optional<std::string> PaneTitle(int pane) const;
  void PauseDrawing(int milliseconds);
  void ResumeDrawing();
  void Set16To9(bool on);
  void Set16To9AndRefresh(int pane, bool on);

  // What the owner reads back (pane hit-testing, state after a toggle).
  platform::gfx::Rect PaneRect(int pane) const;
  platform::gfx::Rect ClientRect() const;
  platform::gfx::Rect LetterboxRect() const;
  platform::gfx::Size PaneSize(int pane) const;
  int PaneCount() const;
  bool IsSinglePane() const;
  int SinglePane() const;

 private:
  // The objects of one pane: `taken` is the size of the pictures it was made for (none before),
  // `chain` is drawn and presented. `mutex` serialises drawing into them: the blit (its scaler
  // lives in the back buffer, or in the chain's view of the window), and the present.
  struct Pane {
    platform::gfx::Size taken{};
    std::unique_ptr<platform::gfx::SwapChain> chain;
    std::mutex mutex;
  };

  void ComputeLayout(int count);
  bool IsDoubleWidthDesktop() const;
  bool IsWide(int pane) const;
  long CreatePaneObjects(int pane);
  long CreateFullChain();
  // The drawing and exit checks and locks around DrawLocked.
  void DrawGuarded(const std::uint8_t* yuy2, const platform::gfx::PlanarPicture* planes,
                   PackedPicture* packed, int pane, bool recording, const char* text, bool clear);
  void DrawLocked(const std::uint8_t* yuy2, const platform::gfx::PlanarPicture* planes,
                  PackedPicture* packed, int pane, bool recording, const char* text, bool clear);
  void Scene(platform::gfx::Surface* back, platform::gfx::Color colour, const char* text,
             const platform::gfx::Rect& where);
  void EraseAround(const platform::gfx::Rect& keep);
  void CreateDevice();
  void RegisterExitHandler();

  // The present target made for a window handle; declared first so that it outlives the device.
  std::unique_ptr<platform::gfx::PresentTarget> owned_window_;
  platform::gfx::PresentTarget* window_;
  std::uint32_t background_;
  std::unique_ptr<platform::gfx::Device> device_;
  std::unique_ptr<platform::gfx::Font> font_;

  // Drawing holds it shared; the layout, the mode and surface creation hold it exclusive. It
  // guards everything below up to `single_pane_`, and the pane objects' pointers.
  mutable platform::gfx::WriterFirstLock layout_mutex_;
  std::array<Pane, kMaxPanes> panes_;
  std::unique_ptr<platform::gfx::SwapChain> full_chain_;
  std::array<platform::gfx::Rect, kMaxPanes> pane_rects_{};
  std::array<platform::gfx::Size, kMaxPanes> pane_sizes_;
  platform::gfx::Rect client_rect_;
  platform::gfx::Rect letterbox_rect_;
  // A cleared pane's title; null while the pane is open to a stream.
  std::array<std::unique_ptr<std::string>, kMaxPanes> titles_;
  int pane_count_ = 0;
  bool single_mode_ = false;
  int single_pane_ = 0;

  std::mutex full_mutex_;   // serialises drawing into the full swap chain's back buffer
  std::mutex scene_mutex_;  // the device's render target and scene, and the font
  std::atomic<bool> drawing_{true};
  std::atomic<bool> wide_16to9_{true};
};

}  // namespace engine
