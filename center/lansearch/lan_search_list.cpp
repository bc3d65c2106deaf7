/*
 * Shows a LanSearch's results in an MFC report list and connects a search to a window. Attach
 * makes every change to the results rebuild the list. A header click flips the sort direction,
 * sorts the results and rebuilds. LanSearchWindowLink builds the LanSearchHost: post queues work
 * and posts WM_LAN_SEARCH_POSTED to the window, whose handler must call RunPosted. The timers go
 * straight to the window's SetTimer and KillTimer.
 */
#include "center/lansearch/lan_search_list.h"

#include <string>

namespace center::lansearch {
namespace {

struct ColumnSpec {
  const char* heading;
  int width;
};
// One heading and width per Column, in enum order.
constexpr ColumnSpec kColumns[kColumnCount] = {
    {"序号", 20}, {"IP", 120}, {"摄像机名称", 80}, {"类型名称", 80},
    {"类型编号", 20}, {"传输协议", 20}, {"端口", 20},
};

}  // namespace

BOOL LanSearchList::CreateList(const RECT& rect, CWnd* parent, UINT id) {
  if (!Create(WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, rect, parent, id)) {
    return FALSE;
  }
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  for (int c = 0; c < kColumnCount; ++c) {
    InsertColumn(c, kColumns[c].heading, LVCFMT_LEFT, kColumns[c].width);
  }
  return TRUE;
}

void LanSearchList::Attach(LanSearch& search) {
  search_ = &search;
  // The callback captures this list, so the search must not change its results after the list is
  // destroyed.
  search.set_on_results_changed([this] { Refresh(); });
  Refresh();
}

void LanSearchList::Refresh() {
  // Each change rebuilds every row, not just the one added.
  DeleteAllItems();
  if (search_ == nullptr) return;
  int row = 0;
  for (const LanSearchResult& result : search_->results().rows()) {
    InsertItem(row, result.Text(Column::kNumber));
    for (int c = 1; c < kColumnCount; ++c) {
      SetItemText(row, c, result.Text(static_cast<Column>(c)));
    }
    ++row;
  }
}

BOOL LanSearchList::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_NOTIFY && search_ != nullptr) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->code == LVN_COLUMNCLICK) {
      // iSubItem is the clicked column's index, in Column order.
      const int column = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
      if (column >= 0 && column < kColumnCount) {
        // Every click turns the direction round, whichever column it is on.
        ascending_ = !ascending_;
        search_->results().Sort(static_cast<Column>(column), ascending_);
        Refresh();
      }
      // The page still hears of the click.
    }
  }
  return CListCtrl::OnChildNotify(msg, wParam, lParam, result);
}

LanSearchWindowLink::LanSearchWindowLink(CWnd& window)
    : window_(window), hwnd_(window.GetSafeHwnd()), queue_(std::make_shared<Queue>()) {}

LanSearchHost LanSearchWindowLink::host() const {
  LanSearchHost host;
  // Weak, so work posted after the link is destroyed is dropped.
  std::weak_ptr<Queue> queue = queue_;
  // Taken when the link is constructed, so the window needs its handle by then.
  HWND hwnd = hwnd_;
  host.post = [queue, hwnd](std::function<void()> work) {
    auto alive = queue.lock();
    if (!alive) return;
    {
      std::lock_guard guard(alive->lock);
      alive->work.push_back(std::move(work));
    }
    ::PostMessage(hwnd, WM_LAN_SEARCH_POSTED, 0, 0);
  };
  CWnd* window = &window_;
  host.set_timer = [window](int id, std::chrono::milliseconds ms) {
    window->SetTimer(static_cast<UINT_PTR>(id), static_cast<UINT>(ms.count()));
  };
  host.kill_timer = [window](int id) { window->KillTimer(static_cast<UINT_PTR>(id)); };
  return host;
}

void LanSearchWindowLink::RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(queue_->lock);
      if (queue_->work.empty()) return;
      work = std::move(queue_->work.front());
      queue_->work.pop_front();
    }
    // Runs outside the lock, so the work may post again without deadlock. The loop drains all the
    // work queued so far.
    work();
  }
}

}  // namespace center::lansearch
