#pragma once
// The single-device view of central management mode: every online channel of one recorder at
// once, in an n x n layout chosen from how many there are. The main window connects the
// recorder and lends its session here; Return closes the channels and hands the session back
// (message 10002). Panes, menu, enlargement, rolling and talk-back are the live view's, with
// the differences set in its role.

#include <cstdint>
#include <memory>

#include "center/brief_model_dlg.h"

namespace center {

// The layout for `online` channels: 2 x 2 for up to four, then 3, 4, 5, and 6 x 6 above 25.
int SubDisplaySplit(int online);

class CSubDisplayDlg : public CBriefModelDlg {
 public:
  // `context.role` is replaced by the single-device view's.
  CSubDisplayDlg(CWnd* parent, LiveViewContext context);
  ~CSubDisplayDlg() override;

  // Window thread: shows the session's online channels over the rectangle (in the parent's
  // coordinates); each opens on a worker into the pane of its place among the online rows, a
  // channel that fails leaving its pane empty. 1, or 0 when no renderer could be made.
  int ShowDevice(std::shared_ptr<engine::CDevice> session,
                 const engine::protocol::DeviceRecord& record, const RECT& rect,
                 bool full_screen, engine::CLogFile* log);
  // Closes everything and hands the session back: the opening workers are joined and every
  // channel stopped on a worker, then the window hides and the parent gets 10002 with the
  // session in lParam. Refused while rolling.
  void OnReturn();

  // What tests read.
  bool IsReturning() const { return returning_; }
  bool IsShowing() const { return session_ != nullptr; }
  // The pane last sent to the recorder with 210/211; -1 for none.
  int PaneToldToRecorder() const { return told_pane_; }

 protected:
  void OnEnlargementChanged(int pane, bool enlarged) override;
  void OnDestroy() override;

 private:
  static LiveViewContext WithRole(LiveViewContext context);
  void StopOpening();
  bool FollowsRecorder() const;
  // Command 210 for the recorder's own output: one pane enlarged, or back to the grid.
  static constexpr int kRecorderEnlarged = 211;
  static constexpr int kRecorderGrid = 212;
  void TellRecorder(int argument, int pane);

  std::shared_ptr<engine::CDevice> session_;
  engine::protocol::DeviceRecord record_;
  // The listened pane when the view was last left, listened again when it next shows a device.
  int kept_listened_ = -1;
  int told_pane_ = -1;
  bool returning_ = false;
  // The channel openings of the device shown; a new set for every ShowDevice, since a stopped
  // set starts nothing.
  std::unique_ptr<WorkerSet> openers_;
};

}  // namespace center
