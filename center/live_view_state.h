#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace center {

inline constexpr int kMaxPanes = 64;

// What a pane of the live view shows.
enum class PaneKind : int {
  kEmpty = 0,
  kChannel = 1,        // a stream channel the container owns (a recorder's channel)
  kStopping = 2,       // its stream is being stopped; free once it has, so no two streams share it
  kReserved = 3,       // kept for a device still opening, which shows there once it plays
  kCameraSession = 5,  // a camera session that owns its stream channel
};

struct PaneRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

// The n x n cells of the video area, numbered row by row from 0.
class PaneGrid {
 public:
  PaneGrid(PaneRect area, int n) : area_(area), n_(n < 1 ? 1 : n) {}

  int n() const { return n_; }
  // The pane whose cell strictly contains the point; -1 on a cell border or outside.
  int PaneAt(int x, int y) const;
  PaneRect Cell(int pane) const;

 private:
  PaneRect area_;
  int n_;
};

// A double-click counts only when at least `min_interval` milliseconds (a second by default)
// have passed since the last one that counted. Tick counts wrap, so the interval is an unsigned
// difference.
class DoubleClickGuard {
 public:
  static constexpr std::uint32_t kMinInterval = 1000;
  explicit DoubleClickGuard(std::uint32_t min_interval = kMinInterval)
      : min_interval_(min_interval) {}
  bool Accept(std::uint32_t now);

 private:
  std::uint32_t min_interval_;
  bool seen_ = false;
  std::uint32_t last_ = 0;
};

// The stream index for a new pane or an enlargement change from [stream] streamtype: 0 the sub
// stream always, 1 the main stream while a pane is enlarged, 2 the main stream always.
int GetStreamIndex(int stream_type, bool enlarged);
// The same, with cameras reached by address kept on the CIF stream (2) while nothing is
// enlarged when [stream] ipcstreamtype asks for it.
int StreamForPane(int stream_type, bool ipc_stream_cif, int device_type, bool enlarged);

// Command 11 to a recorder: follow the client's stream choice for one camera. The head is
// followed by the channel's description value printed as a decimal number, without terminator.
std::vector<std::uint8_t> EncodeStreamChoice(int stream_index, int camera_number,
                                             std::int32_t description_value);

// The PTZ action a button's release sends: the move its press started stops.
inline constexpr int kPtzStop = 10;

// PTZ action 999 toggles a per-pane state: the action sent is 13 when the state became set and
// 14 when it was cleared; every other action goes out as it is.
class PtzToggles {
 public:
  static constexpr int kToggleAction = 999;
  int ActionFor(int pane, int action);

 private:
  std::array<bool, kMaxPanes> set_{};
};

// The pane kinds of the live view. Worker threads read them while the GUI thread changes them,
// so every access is locked; the free-pane search and its claim are one step.
class PaneTable {
 public:
  PaneKind Kind(int pane) const;
  void SetKind(int pane, PaneKind kind);
  // Claims the first empty pane for `kind`; -1 when all 64 are in use.
  int ClaimFreePane(PaneKind kind);
  // Claims this pane for `kind` when it is empty.
  bool ClaimPane(int pane, PaneKind kind);
  // Keeps the first `count` empty panes at once (kReserved), so panes kept together stay
  // together; fewer when fewer are empty.
  std::vector<int> ReserveFreePanes(int count);
  // Gives a pane kept by kReserved to `kind`; false when it is not kept.
  bool ClaimReserved(int pane, PaneKind kind);
  // Frees a pane still kept by kReserved.
  void ReleaseReserved(int pane);
  // The highest pane in use + 1: the number of panes that streams occupy.
  int UsedExtent() const;
  std::array<PaneKind, kMaxPanes> Snapshot() const;

 private:
  mutable std::mutex lock_;  // guards kinds_
  std::array<PaneKind, kMaxPanes> kinds_{};
};

}  // namespace center
