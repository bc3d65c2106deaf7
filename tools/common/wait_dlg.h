#pragma once
// A small captionless dialog with a moving progress bar that stays up while a worker runs. The
// worker's end sets the done flag (from any thread); the dialog ends at its next tick. The owner
// clears the flag before it starts the worker, so a worker that ends before the dialog has
// opened still ends it at the first tick. Esc and Enter do not close it.

#include <atomic>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace tools {

class CWaitDlg : public CDialog {
 public:
  static constexpr UINT kProgressId = 1043;
  static constexpr UINT kTickMs = 1000;

  // The template holds the progress bar kProgressId; timerId is the tick's timer.
  CWaitDlg(UINT templateId, UINT_PTR timerId, CWnd* parent = nullptr);
  ~CWaitDlg() override;

  void SetDone(bool done) { done_.store(done); }
  bool Done() const { return done_.load(); }

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  UINT_PTR timer_id_;
  CProgressCtrl progress_;
  std::atomic<bool> done_{false};
};

// Registers the dialog's form under templateId unless it is registered already.
void RegisterWaitDialog(UINT templateId);

}  // namespace tools
