// Runs inside a private network namespace: the probe's multicast, the ARP sweep and the ONVIF
// discovery never leave it.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "center/lansearch/lan_probe.h"
#include "center/lansearch/lan_search.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/lan/arp_peers.h"
#include "testing/sim/lan/sim_lan_device.h"
#include "testing/sim/onvif/sim_onvif.h"

namespace center::lansearch {
namespace {

using namespace std::chrono_literals;

// The window thread of a page: runs what the workers post, keeps the timers (fired by the
// test) and a clock the test moves.
class PageLoop {
 public:
  // Timers are only recorded by id and never fire; tests call OnTimer themselves. `now` reads the
  // clock that Advance moves, so the restart interval can be tested without sleeping.
  LanSearchHost host() {
    LanSearchHost h;
    h.post = [this](std::function<void()> work) {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(work));
      ready_.notify_one();
    };
    h.set_timer = [this](int id, std::chrono::milliseconds) { timers_.insert(id); };
    h.kill_timer = [this](int id) { timers_.erase(id); };
    h.now = [this] { return now_; };
    return h;
  }
  // Runs posted work until `done` holds or `bound` passes; false on the bound.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    // The deadline uses the real clock. Each work item is taken under the lock but run after
    // unlocking, because work may post again and std::mutex cannot be locked twice by one thread.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      std::unique_lock guard(lock_);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Short waits: the condition may change without anything being posted.
      if (!ready_.wait_for(guard, 10ms, [this] { return !queue_.empty(); })) continue;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      work();
    }
    return true;
  }
  // Runs what arrives during `span`, for checks that something does not happen.
  void RunFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // The bound is 100 ms longer than the span, so the time condition ends the run and not the
    // bound. The result is ignored.
    RunUntil([end] { return std::chrono::steady_clock::now() >= end; }, span + 100ms);
  }
  bool timer(int id) const { return timers_.count(id) != 0; }
  // Moves only the clock that host() hands out; RunUntil's deadlines still use real time.
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  std::mutex lock_;  // guards queue_
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::set<int> timers_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

class LanSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Opens the outbound policy to the multicast addresses and to the 10.212 networks of the
    // simulated peers. TearDown then fails the test if the search sent anything that the policy
    // denied.
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
    platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("10.212.0.0"), 16);
    // Short sweep waits and receive timeouts keep each test to a few seconds.
    options_.sweep.pacing = 0ms;
    options_.sweep.wait = 1500ms;
    options_.onvif.receive_timeout = 300ms;
  }
  void TearDown() override { EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u); }

  LanSearchOptions options_;
  PageLoop page_;
  // The first flag selects the private probe and the second ONVIF discovery.
  const LanSearchMethods private_only_{true, false};
  const LanSearchMethods onvif_only_{false, true};
};

TEST_F(LanSearchTest, AValidAnswerIsListedAndItsNetworkIsNotSwept) {
  sim::SimLanDevice nvr({});
  ASSERT_TRUE(nvr.ready());
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  // Start opens the answer window at once by setting its timer.
  EXPECT_TRUE(page_.timer(kAnswerWindowTimer));
  ASSERT_TRUE(page_.RunUntil([&] { return search.results().rows().size() == 1; }));
  const LanSearchResult& row = search.results().rows()[0];
  EXPECT_EQ(row.address, "127.0.0.1");
  EXPECT_EQ(row.name, "NVR-1");
  EXPECT_EQ(row.type_name, "NVR");
  EXPECT_EQ(row.type_code, 181);
  EXPECT_EQ(row.protocol, kProtocolPrivate);
  EXPECT_EQ(row.port, 5500);
  // A valid answer cancels the pending sweep and kills its timer.
  EXPECT_FALSE(search.sweep_pending());
  EXPECT_FALSE(page_.timer(kSweepTimer));
}

class RefusedAnswer : public LanSearchTest,
                      public testing::WithParamInterface<sim::SimLanDevice::Options> {};

TEST_P(RefusedAnswer, IsNotListedAndLeavesTheSweepPending) {
  sim::SimLanDevice device(GetParam());
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  // Waits until the device has seen a probe, then gives its answer 300 ms to arrive and be
  // refused.
  ASSERT_TRUE(page_.RunUntil([&] { return device.probes() >= 1; }));
  page_.RunFor(300ms);
  EXPECT_TRUE(search.results().rows().empty());
  // Neither the refused answer nor the search's own looped-back probe stopped the sweep.
  EXPECT_TRUE(search.sweep_pending());
  EXPECT_TRUE(page_.timer(kSweepTimer));
}

sim::SimLanDevice::Options With(std::uint8_t first, std::uint8_t network, std::uint16_t type,
                                std::size_t size) {
  sim::SimLanDevice::Options o;
  o.first_byte = first;
  o.network_byte = network;
  o.type_code = type;
  o.answer_size = size;
  return o;
}

}  // namespace
}  // namespace center::lansearch

namespace sim {
// gtest finds PrintTo by argument-dependent lookup, so it must live in sim, the namespace of
// Options. Each parameter then prints as its four fields.
void PrintTo(const SimLanDevice::Options& o, std::ostream* os) {
  *os << "byte 0 " << int(o.first_byte) << ", byte 1 " << int(o.network_byte) << ", type "
      << o.type_code << ", " << o.answer_size << " bytes";
}
}  // namespace sim

namespace center::lansearch {
namespace {

INSTANTIATE_TEST_SUITE_P(Forms, RefusedAnswer,
                         testing::Values(With('d', 0, 181, 5),    // too short
                                         With('d', 77, 181, 80),  // another network
                                         With('d', 0, 170, 80),   // unknown type
                                         With('x', 0, 181, 80)));

TEST_F(LanSearchTest, TheSweepFindsExactlyTheSystemsCameras) {
  // Four peers answer ARP on 10.212.9 and differ only in their hardware addresses, yet only .5 and
  // .6 are to be listed.
  sim::ArpPeerNetwork lan("10.212.9", {{5, "02:12:00:00:00:05"},
                                       {6, "02:12:00:12:34:56"},
                                       {7, "02:34:56:00:00:07"},
                                       {8, "0A:12:00:00:00:08"}});
  ASSERT_TRUE(lan.ready());
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  // The timers are fired by hand. Closing the answer window with no answer leaves the sweep
  // pending, and the sweep timer then starts it.
  search.OnTimer(kAnswerWindowTimer);
  EXPECT_FALSE(search.answer_window_open());
  search.OnTimer(kSweepTimer);
  EXPECT_TRUE(search.sweep_running());
  ASSERT_TRUE(page_.RunUntil([&] { return !search.sweep_running(); }));
  // Sorting by address makes the checks independent of the order in which the sweep listed the
  // rows. A swept row's name is the last number of its address, with type code 0 and port 5505.
  search.results().Sort(Column::kAddress, true);
  const auto& rows = search.results().rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address, "10.212.9.5");
  EXPECT_EQ(rows[0].name, "5");
  EXPECT_EQ(rows[1].address, "10.212.9.6");
  EXPECT_EQ(rows[1].name, "6");
  for (const LanSearchResult& row : rows) {
    EXPECT_EQ(row.protocol, kProtocolPrivate);
    EXPECT_EQ(row.port, 5505);
    EXPECT_EQ(row.type_code, 0);
  }
}

TEST_F(LanSearchTest, AStartWhileASearchRunsIsRefusedAndKeepsTheList) {
  sim::SimLanDevice nvr({});
  sim::SimOnvifResponder camera({});
  options_.onvif.receive_timeout = 1500ms;
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start({true, true}));
  ASSERT_TRUE(page_.RunUntil([&] { return search.results().rows().size() == 1; }));
  ASSERT_TRUE(search.onvif_running());
  // Five seconds on the page's clock pass the restart interval, so only the running search can
  // refuse the start.
  page_.Advance(5s);
  EXPECT_FALSE(search.Start({true, true}));
  EXPECT_EQ(search.results().rows().size(), 1u);
  ASSERT_TRUE(page_.RunUntil([&] { return !search.busy(); }));
}

TEST_F(LanSearchTest, AStartWhileTheSweepRunsIsRefused) {
  sim::ArpPeerNetwork lan("10.212.10", {{5, "02:12:00:00:00:05"}});
  ASSERT_TRUE(lan.ready());
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  search.OnTimer(kAnswerWindowTimer);
  search.OnTimer(kSweepTimer);
  // The clock is past the interval here too, so only the running sweep refuses the start.
  page_.Advance(5s);
  EXPECT_FALSE(search.Start(private_only_));
  ASSERT_TRUE(page_.RunUntil([&] { return !search.sweep_running(); }));
  EXPECT_EQ(search.results().rows().size(), 1u);
  // The finished sweep left nothing pending: the next search may start.
  EXPECT_TRUE(search.Start(private_only_));
  // A start that is accepted clears the previous results.
  EXPECT_TRUE(search.results().rows().empty());
}

TEST_F(LanSearchTest, StartsWithinFourSecondsDoNothing) {
  sim::SimLanDevice nvr({});
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  ASSERT_TRUE(page_.RunUntil([&] { return search.results().rows().size() == 1; }));
  // Closes the answer window so that only the time since the last start can refuse the next Start:
  // at 3.9 s it is refused, at 4.1 s accepted.
  search.OnTimer(kAnswerWindowTimer);
  page_.Advance(3900ms);
  EXPECT_FALSE(search.Start(private_only_));
  EXPECT_EQ(search.results().rows().size(), 1u);
  const int probes = nvr.probes();
  page_.Advance(200ms);
  EXPECT_TRUE(search.Start(private_only_));
  ASSERT_TRUE(page_.RunUntil([&] { return search.results().rows().size() == 1; }));
  // The accepted start sent a new probe, and the list it cleared holds the NVR again.
  EXPECT_GT(nvr.probes(), probes);
}

TEST_F(LanSearchTest, AnswersAfterTheWindowAreNotTaken) {
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(private_only_));
  // The window closes before the device exists. The probe sent through the shared service makes
  // the device answer, but too late for the answer to be taken.
  search.OnTimer(kAnswerWindowTimer);
  sim::SimLanDevice nvr({});
  LanProbeService::Acquire()->SendProbe();
  ASSERT_TRUE(page_.RunUntil([&] { return nvr.probes() >= 1; }));
  page_.RunFor(300ms);
  EXPECT_TRUE(search.results().rows().empty());
}

TEST_F(LanSearchTest, OnvifDevicesAreListedWithModelAndPort) {
  sim::SimOnvifResponder camera({});
  LanSearch search(page_.host(), options_);
  ASSERT_TRUE(search.Start(onvif_only_));
  // ONVIF alone opens no answer window. The row takes its type name from the camera's model and
  // its port from the camera's HTTP port.
  EXPECT_FALSE(page_.timer(kAnswerWindowTimer));
  ASSERT_TRUE(page_.RunUntil([&] { return !search.onvif_running(); }));
  ASSERT_EQ(search.results().rows().size(), 1u);
  const LanSearchResult& row = search.results().rows()[0];
  EXPECT_EQ(row.address, "127.0.0.1");
  EXPECT_EQ(row.name, "");
  EXPECT_EQ(row.type_name, "SimCam IPC-1");
  EXPECT_EQ(row.protocol, kProtocolOnvif);
  EXPECT_EQ(row.port, camera.http_port());
  EXPECT_EQ(camera.accepted(), 1);
}

// Four cameras that each take 1.5 s to give their information are asked side by side: the
// search ends long before four of those waits one after another would.
TEST_F(LanSearchTest, OnvifDevicesAreAskedSideBySide) {
  std::vector<std::unique_ptr<sim::SimOnvifResponder>> cameras;
  for (int i = 0; i < 4; ++i) {
    sim::SimOnvifResponder::Options options;
    options.information_delay = 1500ms;
    // Each answers for another address of the network, so each is a row of its own.
    options.advertised_host = "127.0.0." + std::to_string(i + 2);
    options.model = "Slow-" + std::to_string(i);
    cameras.push_back(std::make_unique<sim::SimOnvifResponder>(options));
    ASSERT_TRUE(cameras.back()->ready());
  }
  LanSearch search(page_.host(), options_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(search.Start(onvif_only_));
  ASSERT_TRUE(page_.RunUntil([&] { return !search.onvif_running(); }, 20s));
  const auto took = std::chrono::steady_clock::now() - start;
  std::set<std::string> models;
  for (const LanSearchResult& row : search.results().rows()) models.insert(row.type_name);
  EXPECT_EQ(models, (std::set<std::string>{"Slow-0", "Slow-1", "Slow-2", "Slow-3"}));
  // Side by side, the four 1.5 s waits overlap; one after another they would take 6 s, and the
  // check allows under 4.5 s.
  EXPECT_LT(took, 4 * 1500ms - 1500ms) << "the information requests went one after another";
}

// Counts the entries of /proc/self/task, one per thread of the process.
std::size_t ProcessThreads() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// Closing the page while an information request waits on a camera that never takes the
// connection: the search's threads are stopped and joined before it is gone.
TEST_F(LanSearchTest, ClosingTheSearchJoinsItsThreads) {
  sim::SimOnvifResponder::Options options;
  options.unanswered_http = true;
  sim::SimOnvifResponder camera(options);
  ASSERT_TRUE(camera.ready());
  // Counted before the search exists, so the check after reset shows that every thread the search
  // started is gone.
  const std::size_t before = ProcessThreads();
  auto search = std::make_unique<LanSearch>(page_.host(), options_);
  ASSERT_TRUE(search->Start(onvif_only_));
  // Discovery is over (two cycles of 300 ms); the request's connect now waits.
  page_.RunFor(1500ms);
  ASSERT_TRUE(search->onvif_running());
  ASSERT_GT(ProcessThreads(), before);
  const auto start = std::chrono::steady_clock::now();
  // Destroying the search has to end the waiting connect: it must return within 2 s and leave the
  // thread count as it was.
  search.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(ProcessThreads(), before);
}

TEST_F(LanSearchTest, PagesShareOneProbeServiceAndEachHearsTheAnswer) {
  sim::SimLanDevice nvr({});
  PageLoop other_page;
  LanSearch devices(page_.host(), options_);
  // Two searches on two page loops: each receives the NVR's answer through its own page's queue.
  LanSearch nvr_channels(other_page.host(), options_);
  ASSERT_TRUE(devices.Start(private_only_));
  ASSERT_TRUE(nvr_channels.Start(private_only_));
  ASSERT_TRUE(page_.RunUntil([&] { return devices.results().rows().size() == 1; }));
  ASSERT_TRUE(other_page.RunUntil([&] { return nvr_channels.results().rows().size() == 1; }));
}

TEST_F(LanSearchTest, WorkPostedForADestroyedSearchIsDropped) {
  sim::SimOnvifResponder camera({});
  auto search = std::make_unique<LanSearch>(page_.host(), options_);
  ASSERT_TRUE(search->Start(onvif_only_));
  // The search is destroyed right after Start. The loop keeps running for 800 ms, so any work the
  // search posted is delivered after it is gone.
  search.reset();
  page_.RunFor(800ms);
  // The cancelled worker sent no second probe and asked no device; what it posted was dropped.
  EXPECT_LE(camera.probes(), 1);
  EXPECT_EQ(camera.accepted(), 0);
}

}  // namespace
}  // namespace center::lansearch
