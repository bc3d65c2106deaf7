// Handles, messages across threads, WindowProc before the handler table, timers on the virtual
// clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/timers.h"
#include "platform/ui/wnd.h"

namespace {

namespace test = platform::ui::test;

// A top-level window that records the application messages it receives.
class RecordingWnd : public CWnd {
 public:
  RecordingWnd() {
    Create("recorder", WS_OVERLAPPED | WS_VISIBLE, RECT{10, 10, 210, 110}, nullptr);
    for (UINT msg : {300u, 301u, 1724u, 2525u, 10002u, 10003u, 10004u, 10005u, 10007u, 10008u, 12001u,
                     12002u, 12003u, 13001u, 13002u}) {
      MapMessage(msg, [this, msg](WPARAM wp, LPARAM lp) -> LRESULT {
        received.push_back({msg, wp, lp});
        return static_cast<LRESULT>(msg) + lp;
      });
    }
  }
  struct Got {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };
  std::vector<Got> received;
  std::vector<UINT_PTR> ticks;

 protected:
  void OnTimer(UINT_PTR id) override { ticks.push_back(id); }
};

class MessagesTest : public ::testing::Test {
 protected:
  test::UiTestScope ui_;
};

TEST_F(MessagesTest, ProgramMessageNumbersArriveUnchangedByPostAndSend) {
  RecordingWnd wnd;
  const std::vector<UINT> numbers = {300, 301, 1724, 2525, 10002, 10003, 10004, 10005,
                                     10007, 10008, 12001, 12002, 12003, 13001, 13002};
  for (UINT msg : numbers) ASSERT_TRUE(wnd.PostMessage(msg, msg + 1, -static_cast<LPARAM>(msg)));
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(wnd.received.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(wnd.received[i].msg, numbers[i]);
    EXPECT_EQ(wnd.received[i].wp, numbers[i] + 1);
    EXPECT_EQ(wnd.received[i].lp, -static_cast<LPARAM>(numbers[i]));
  }
  // On the window's own thread a send is a direct call that returns the handler's result.
  EXPECT_EQ(::SendMessage(wnd.m_hWnd, 12002, 0, 5), 12007);
}

TEST_F(MessagesTest, WorkerPostsAndSendsArriveInOrderAndSendsGetTheirAnswer) {
  RecordingWnd wnd;
  const HWND hwnd = wnd.m_hWnd;
  std::atomic<LRESULT> answer{-1};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) ::PostMessage(hwnd, 12001, 0, i);
    answer = ::SendMessage(hwnd, 12003, 0, 50);  // waits for the window thread
    ::PostMessage(hwnd, 12001, 0, 51);
  });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return wnd.received.size() == 52; }));
  worker.join();
  EXPECT_EQ(answer.load(), 12003 + 50);
  for (std::size_t i = 0; i < wnd.received.size(); ++i) EXPECT_EQ(wnd.received[i].lp, static_cast<LPARAM>(i));
}

TEST_F(MessagesTest, SendToAWindowThatIsGoneReturnsZero) {
  auto wnd = std::make_unique<RecordingWnd>();
  const HWND hwnd = wnd->m_hWnd;

  // Gone while the sender waits: the send is abandoned and the handler never runs.
  std::atomic<LRESULT> waited{-1};
  std::atomic<bool> started{false};
  std::thread sender([&] {
    started = true;
    waited = ::SendMessage(hwnd, 12001, 0, 7);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the send queue up
  wnd.reset();
  sender.join();
  EXPECT_EQ(waited.load(), 0);
  test::ProcessEventsUntilIdle();

  // Already gone: 0 at once, from any thread; posting fails; the handle is not reused.
  EXPECT_EQ(::SendMessage(hwnd, 12001, 0, 1), 0);
  LRESULT fromWorker = -1;
  std::thread([&] { fromWorker = ::SendMessage(hwnd, 12001, 0, 1); }).join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_FALSE(::PostMessage(hwnd, 12001, 0, 1));
  EXPECT_FALSE(IsWindow(hwnd));
  RecordingWnd next;
  EXPECT_NE(next.m_hWnd, hwnd);
}

TEST_F(MessagesTest, StoppingAWorkerThatIsSendingDoesNotDeadlock) {
  RecordingWnd wnd;
  const HWND hwnd = wnd.m_hWnd;
  platform::ui::StopFlag stop;
  std::atomic<int> answered{0};
  std::atomic<bool> sending{false};
  std::thread worker([&] {
    platform::ui::StopFlagScope bind(stop);
    while (!stop.IsSet()) {
      sending = true;
      if (::SendMessage(hwnd, 12001, 0, 1) != 0) ++answered;
    }
    // Once stopping, sends give up at once.
    EXPECT_EQ(::SendMessage(hwnd, 12001, 0, 1), 0);
  });
  while (!sending) std::this_thread::yield();
  // The window thread stops the worker without handling any message meanwhile.
  stop.Set();
  worker.join();
  EXPECT_EQ(answered.load(), 0);
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(wnd.received.empty()) << "an abandoned send must not reach the handler";
}

// Stopped while its message waits in the queue, a worker's message never reaches the window,
// even when the window thread takes it before the worker has woken to give up.
TEST_F(MessagesTest, AMessageOfAWorkerStoppedBeforeItIsTakenNeverArrives) {
  RecordingWnd wnd;
  const HWND hwnd = wnd.m_hWnd;
  test::ProcessEventsUntilIdle();
  std::atomic<bool> stop{false};
  std::atomic<LRESULT> answer{-1};
  std::thread worker([&] {
    platform::ui::StopFlagScope bind(stop);
    answer = ::SendMessage(hwnd, 12001, 0, 1);
  });
  while (test::QueuedForWindowThread() == 0) std::this_thread::yield();
  // Set without waking the worker: it sleeps on while the window thread takes its message.
  stop.store(true);
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(wnd.received.empty());
  platform::ui::WakeWaitingSenders();
  worker.join();
  EXPECT_EQ(answer.load(), 0);
}

TEST_F(MessagesTest, CallOnGuiThreadRunsThereAndAnswers) {
  std::atomic<bool> onGui{false};
  LRESULT result = 0;
  std::thread worker([&] {
    result = platform::ui::CallOnGuiThread([&]() -> LRESULT {
      onGui = platform::ui::OnGuiThread();
      return 42;
    });
  });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return onGui.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
}

// WindowProc sees a message before the table; what it passes on reaches the table.
class FilteringWnd : public RecordingWnd {
 public:
  std::vector<UINT> seen;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == 12001 || msg == 12002) seen.push_back(msg);
    if (msg == 12002) return -2;  // handled here; the table never sees it
    return CWnd::WindowProc(msg, wp, lp);
  }
};

TEST_F(MessagesTest, WindowProcComesBeforeTheHandlerTable) {
  FilteringWnd wnd;
  EXPECT_EQ(wnd.SendMessage(12001, 0, 1), 12002);
  EXPECT_EQ(wnd.SendMessage(12002, 0, 1), -2);
  EXPECT_EQ(wnd.seen, (std::vector<UINT>{12001, 12002}));
  ASSERT_EQ(wnd.received.size(), 1u);
  EXPECT_EQ(wnd.received[0].msg, 12001u);
}

TEST_F(MessagesTest, TimersFireInOrderOnTheVirtualClock) {
  test::VirtualClock clock;
  RecordingWnd wnd;
  wnd.SetTimer(1003, 1000);
  wnd.SetTimer(7, 300);
  clock.Advance(999);
  EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{7, 7, 7}));
  clock.Advance(1);
  EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{7, 7, 7, 1003}));
  EXPECT_TRUE(wnd.KillTimer(7));
  EXPECT_FALSE(wnd.KillTimer(7));
  clock.Advance(2000);
  EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{7, 7, 7, 1003, 1003, 1003}));
  EXPECT_EQ(platform::ui::NowMs(), 3000u);
  // Interval code reading the layer's tick clock follows the same virtual time.
  const platform::ui::LayerTickClock ticks;
  const std::uint32_t before = ticks.Now();
  clock.Advance(1001);
  EXPECT_EQ(platform::win::TicksSince(before, ticks.Now()), 1001u);
}

TEST_F(MessagesTest, KillTimerFromAWorkerIsCarriedOutByTheWindowThread) {
  test::VirtualClock clock;
  RecordingWnd wnd;
  wnd.SetTimer(1002, 1000);
  clock.Advance(1000);
  ASSERT_EQ(wnd.ticks.size(), 1u);
  const HWND hwnd = wnd.m_hWnd;
  std::thread([&] { ::KillTimer(hwnd, 1002); }).join();
  test::ProcessEventsUntilIdle();
  clock.Advance(5000);
  EXPECT_EQ(wnd.ticks.size(), 1u);
}

TEST_F(MessagesTest, DestroyingAWindowStopsItsTimers) {
  test::VirtualClock clock;
  auto wnd = std::make_unique<RecordingWnd>();
  wnd->SetTimer(1, 100);
  wnd->DestroyWindow();
  clock.Advance(1000);
  EXPECT_TRUE(wnd->ticks.empty());
}

class PaintCounter : public CWnd {
 public:
  PaintCounter() { Create("painted", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 50, 50}, nullptr); }
  int paints = 0;

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    ++paints;
  }
};

TEST_F(MessagesTest, AWorkerMayInvalidateAWindowWhichRepaintsOnItsThread) {
  PaintCounter wnd;
  test::GrabWindow(wnd.m_hWnd);
  ASSERT_EQ(wnd.paints, 1);
  const HWND hwnd = wnd.m_hWnd;
  std::thread([&] { EXPECT_TRUE(::InvalidateRect(hwnd, nullptr, FALSE)); }).join();
  test::ProcessEventsUntilIdle();
  test::GrabWindow(wnd.m_hWnd);
  EXPECT_EQ(wnd.paints, 2);
  test::GrabWindow(wnd.m_hWnd);
  EXPECT_EQ(wnd.paints, 2) << "a valid window is not painted again";
}

TEST_F(MessagesTest, StringTableLookup) {
  platform::ui::RegisterStrings({{143, "确定要退出程序？"}, {107, "退出"}});
  EXPECT_EQ(LoadString(143), "确定要退出程序？");
  std::string text = "old";
  EXPECT_TRUE(LoadString(107, text));
  EXPECT_EQ(text, "退出");
  EXPECT_FALSE(LoadString(4711, text));
  EXPECT_EQ(text, "");
}

}  // namespace
