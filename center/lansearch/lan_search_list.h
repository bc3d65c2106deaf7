#pragma once
// The result list of a LAN search (control 1140 of the device page), and the link that lets a
// page's window run the search: posted work arrives as a message, timers as the page's timers.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "center/lansearch/lan_search.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/wnd.h"

namespace center::lansearch {

inline constexpr UINT kLanSearchListId = 1140;
// Posted to the page when a worker has handed over work for the window thread.
inline constexpr UINT WM_LAN_SEARCH_POSTED = WM_USER + 1132;

class LanSearchList : public CListCtrl {
 public:
  // Creates the report list with its seven columns, full-row select and grid lines.
  BOOL CreateList(const RECT& rect, CWnd* parent, UINT id = kLanSearchListId);
  // Shows `search`'s results from now on, refreshed on every change; a click on a column
  // header sorts by that column, a second click the other way.
  void Attach(LanSearch& search);
  // The rows again, from the attached search's list.
  void Refresh();

 protected:
  BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  LanSearch* search_ = nullptr;
  // The direction of the last sort; the first click sorts ascending.
  bool ascending_ = false;
};

// Runs a search's posted work and timers on `window`'s thread. The page forwards
// WM_LAN_SEARCH_POSTED to RunPosted() and its timers 1 and 2 to the search's OnTimer.
class LanSearchWindowLink {
 public:
  explicit LanSearchWindowLink(CWnd& window);
  LanSearchHost host() const;
  void RunPosted();

 private:
  struct Queue {
    std::mutex lock;  // guards work
    std::deque<std::function<void()>> work;
  };
  CWnd& window_;
  HWND hwnd_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace center::lansearch
