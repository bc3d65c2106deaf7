// The result list control, headless: its columns, its rows, and sorting by a column click.
#include <thread>

#include <gtest/gtest.h>

#include "center/lansearch/lan_probe.h"
#include "center/lansearch/lan_search_list.h"
#include "platform/ui/test_hooks.h"

namespace center::lansearch {
namespace {

namespace test = platform::ui::test;

// A page that hands the search's posted work to its link, as the device page does.
class Page : public CWnd {
 public:
  // A visible top-level window that serves as the list's parent. The posted message reaches
  // RunPosted only after a test has set `link`; before that it is answered and nothing runs.
  Page() {
    Create("page", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 500, 300}, nullptr);
    MapMessage(WM_LAN_SEARCH_POSTED, [this](WPARAM, LPARAM) -> LRESULT {
      if (link) link->RunPosted();
      return 0;
    });
  }
  // Not owned: the test that creates the link sets it.
  LanSearchWindowLink* link = nullptr;
};

class LanSearchListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(list_.CreateList(RECT{0, 0, 480, 280}, &page_));
    // The list is a child of page_ with the default id. Attaching it makes Refresh and header
    // clicks use search_'s results.
    list_.Attach(search_);
  }
  std::vector<std::string> ColumnTexts(int column) const {
    std::vector<std::string> texts;
    for (int row = 0; row < list_.GetItemCount(); ++row) {
      texts.push_back(list_.GetItemText(row, column));
    }
    return texts;
  }
  // A mouse click on a column header.
  void ClickColumn(int column) {
    RECT header{};
    ASSERT_TRUE(list_.GetHeaderCtrl()->GetItemRect(column, &header));
    // Clicks the middle of the header item, then drains events so the list has sorted before the
    // test reads it.
    test::Click(list_.m_hWnd, (header.left + header.right) / 2, (header.top + header.bottom) / 2);
    test::ProcessEventsUntilIdle();
  }

  Page page_;
  // Post and the timer calls do nothing, because these tests fill the results by hand and never
  // run a search. host_ is declared before search_, which is built from it.
  LanSearchHost host_{[](std::function<void()>) {}, [](int, std::chrono::milliseconds) {},
                      [](int) {}};
  LanSearch search_{host_};
  LanSearchList list_;
};

TEST_F(LanSearchListTest, HasTheSevenColumnsAndShowsEveryResult) {
  ASSERT_EQ(list_.GetHeaderCtrl()->GetItemCount(), kColumnCount);
  EXPECT_NE(list_.GetExtendedStyle() & LVS_EX_FULLROWSELECT, 0u);
  EXPECT_NE(list_.GetExtendedStyle() & LVS_EX_GRIDLINES, 0u);
  EXPECT_EQ(list_.GetDlgCtrlID(), static_cast<int>(kLanSearchListId));
  search_.results().Add("10.0.0.20", "NVR-1", 181, kProtocolPrivate, "", 0);
  search_.results().Add("10.0.0.3", "", 0, kProtocolOnvif, "IPC-9", 8080);
  list_.Refresh();
  ASSERT_EQ(list_.GetItemCount(), 2);
  // Column 0 holds the row number, 4 the type code (0 for the ONVIF row), 5 the protocol as a
  // number and 6 the port. Rows appear in the order they were added.
  EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ColumnTexts(1), (std::vector<std::string>{"10.0.0.20", "10.0.0.3"}));
  EXPECT_EQ(ColumnTexts(3), (std::vector<std::string>{"NVR", "IPC-9"}));
  EXPECT_EQ(ColumnTexts(4), (std::vector<std::string>{"181", "0"}));
  EXPECT_EQ(ColumnTexts(5), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ColumnTexts(6), (std::vector<std::string>{"5500", "8080"}));
}

// Each header click sorts by that column's text, shorter texts first, and turns the direction
// round, whichever column the last click was on.
TEST_F(LanSearchListTest, EveryHeaderClickSortsByTextAndTurnsTheDirectionRound) {
  search_.results().Add("10.0.0.20", "b", 181, kProtocolPrivate, "", 0);
  search_.results().Add("9.0.0.100", "aa", 81, kProtocolPrivate, "", 0);
  search_.results().Add("10.0.0.3", "c", 31, kProtocolPrivate, "", 0);
  list_.Refresh();
  const struct {
    int column;
    std::vector<std::string> texts;
  } clicks[] = {{1, {"10.0.0.3", "10.0.0.20", "9.0.0.100"}},
                {1, {"9.0.0.100", "10.0.0.20", "10.0.0.3"}},
                {2, {"b", "c", "aa"}},
                {2, {"aa", "c", "b"}}};
  for (const auto& c : clicks) {
    ClickColumn(c.column);
    EXPECT_EQ(ColumnTexts(c.column), c.texts) << c.column;
  }
}

TEST_F(LanSearchListTest, WorkPostedToThePageRunsOnItsThread) {
  LanSearchWindowLink link(page_);
  page_.link = &link;
  int ran = 0;
  // The worker takes a copy of the post function and posts from its own thread. The work waits in
  // the link's queue until the page's loop delivers WM_LAN_SEARCH_POSTED, so `ran` is still 0
  // after the join.
  std::thread worker([&, post = link.host().post] { post([&] { ++ran; }); });
  worker.join();
  EXPECT_EQ(ran, 0);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace center::lansearch
