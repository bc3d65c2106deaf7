#pragma once
// A plain top-level window around the live view, standing in for the main window: it hands the
// view its rectangle and ends the program's loop when it closes.

#include <memory>

#include "center/brief_model_dlg.h"
#include "platform/ui/wnd.h"

namespace center {

class CLiveViewFrame : public CWnd {
 public:
  explicit CLiveViewFrame(LiveViewContext context);
  ~CLiveViewFrame() override;

  BOOL CreateFrame(int width, int height);
  CBriefModelDlg& View() { return *view_; }

 protected:
  void OnClose() override;
  void OnDestroy() override;

 private:
  std::unique_ptr<CBriefModelDlg> view_;
};

}  // namespace center
