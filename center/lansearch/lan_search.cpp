/*
 * Runs one settings page's LAN search on the window thread by combining three sources: answers to
 * the private probe, an ARP sweep and ONVIF discovery. The constructor subscribes to the shared
 * probe service. Its listener parses datagrams on the service thread and posts valid answers to
 * the window thread. Start clears the list, opens a 3 s answer window and arms a 4 s sweep timer.
 * Any answer inside the window cancels the sweep, otherwise OnTimer starts it. The sweep and ONVIF
 * jobs run on worker threads that post results back. Posted work holds a weak copy of self_ and
 * its job, so it does nothing once the search is destroyed, stopped or replaced by a newer job.
 */
#include "center/lansearch/lan_search.h"

#include <arpa/inet.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "center/lansearch/lan_probe.h"
#include "platform/net/address.h"

namespace center::lansearch {
namespace {

std::vector<in_addr> HostsOfSlash24(in_addr local) {
  std::vector<in_addr> hosts;
  const std::uint32_t base = ntohl(local.s_addr) & 0xFFFFFF00u;
  for (std::uint32_t n = 2; n <= 254; ++n) hosts.push_back(in_addr{htonl(base | n)});
  return hosts;
}

}  // namespace

LanSearch::LanSearch(LanSearchHost host, LanSearchOptions options)
    : host_(std::move(host)),
      options_(std::move(options)),
      service_(LanProbeService::Acquire()),
      self_(std::make_shared<LanSearch*>(this)) {
  std::weak_ptr<LanSearch*> self = self_;
  // Copied so the service-thread listener never reads `this`.
  auto post = host_.post;
  // The service's thread hands each datagram over; only the window thread looks at the state.
  subscription_ = service_->Subscribe(
      [self, post](const sockaddr_in& from, in_addr receiving, std::span<const std::uint8_t> d) {
        auto answer = ParseLanProbeAnswer(d, receiving);
        if (!answer) return;  // not an answer at all: the client's own probe, or noise
        post([self, from, answer = std::move(*answer)] {
          if (auto alive = self.lock()) {
            LanSearch& search = **alive;
            // Answers arriving after the window closes are dropped, including those between 3 s
            // and the 4 s sweep timer. A sweep still pending then goes ahead.
            if (!search.answer_window_open()) return;
            // An answering network is not swept.
            if (search.sweep_pending_) {
              search.sweep_pending_ = false;
              search.host_.kill_timer(kSweepTimer);
              search.NotifySearching();
            }
            // The address comes from the sender and the name from the answer. Duplicate addresses
            // are rejected by the list.
            search.Add(platform::net::ToString(from.sin_addr), answer.name, answer.type_code,
                       kProtocolPrivate, "", 0);
          }
        });
      });
}

LanSearch::~LanSearch() {
  // Cleared first, so Stop's NotifySearching calls nothing on a page that is going away.
  on_searching_changed_ = nullptr;
  // After this returns the service thread calls the listener no more. Work it already posted is
  // dropped once self_ is destroyed.
  subscription_.Reset();
  Stop();
  // Cancelled, every thread ends within a tenth of a second; what they post after this is
  // dropped (the search is gone).
  for (Worker& worker : workers_) worker.thread.join();
}

void LanSearch::StartWorker(std::shared_ptr<Job> job, std::function<void()> body) {
  // Joining here only touches threads whose body has returned, so it does not block.
  JoinEndedWorkers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), done] {
    body();
    // Set after the body returns, so JoinEndedWorkers joins only threads that are about to end.
    done->store(true);
  });
  workers_.push_back({std::move(job), std::move(done), std::move(thread)});
}

void LanSearch::JoinEndedWorkers() {
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
}

void LanSearch::NotifySearching() {
  if (on_searching_changed_) on_searching_changed_();
}

void LanSearch::PostToSelf(std::function<void(LanSearch&)> work) {
  std::weak_ptr<LanSearch*> self = self_;
  host_.post([self, work = std::move(work)] {
    if (auto alive = self.lock()) work(**alive);
  });
}

bool LanSearch::Start(LanSearchMethods methods) {
  const auto now = host_.now();
  // Example: started at t = 0, a call at 3.9 s returns false and one at 4 s proceeds unless
  // busy(). The answer window is not part of busy().
  if (started_once_ && now - last_start_ < kStartInterval) return false;
  if (busy()) return false;
  started_once_ = true;
  last_start_ = now;
  results_.Clear();
  if (on_results_changed_) on_results_changed_();

  // ready_ is false while a window is open, so a start during one sends no probe. If the service
  // is not ready, SendProbe fails, but the timers still run and the sweep starts at 4 s.
  if (methods.private_probe && ready_) {
    host_.set_timer(kAnswerWindowTimer, kAnswerWindow);
    ready_ = false;
    searching_ = true;
    host_.set_timer(kSweepTimer, kSweepDelay);
    sweep_pending_ = true;
    service_->SendProbe();
  }
  if (methods.onvif) StartOnvif();
  NotifySearching();
  return true;
}

void LanSearch::Stop() {
  // Only timers that are actually running are killed.
  if (searching_ && !ready_) host_.kill_timer(kAnswerWindowTimer);
  if (sweep_pending_) host_.kill_timer(kSweepTimer);
  ready_ = true;
  searching_ = false;
  sweep_pending_ = false;
  if (sweep_) sweep_->cancel = true;
  if (onvif_) onvif_->cancel = true;
  // busy() turns false at once, although the workers may still run. Their posts are dropped
  // because the cancel flag is set, and their threads stay in workers_ until joined.
  sweep_.reset();
  onvif_.reset();
  NotifySearching();
}

void LanSearch::OnTimer(int id) {
  if (id == kAnswerWindowTimer) {
    // Killed on the first tick, so each timer acts once.
    host_.kill_timer(kAnswerWindowTimer);
    ready_ = true;
  } else if (id == kSweepTimer) {
    host_.kill_timer(kSweepTimer);
    // A tick that arrives after an answer or Stop cleared sweep_pending_ starts nothing.
    if (!sweep_pending_) return;
    sweep_pending_ = false;
    StartSweep();
  }
  NotifySearching();
}

void LanSearch::Add(const std::string& address, const std::string& name, int type_code,
                    int protocol, const std::string& model, int port) {
  if (results_.Add(address, name, type_code, protocol, model, port) && on_results_changed_) {
    on_results_changed_();
  }
}

void LanSearch::StartSweep() {
  auto job = std::make_shared<Job>();
  sweep_ = job;
  const platform::iphlp::ResolveOptions resolve = [&] {
    platform::iphlp::ResolveOptions o = options_.sweep;
    // The lambda below holds `job`, so this pointer to its flag stays valid while the sweep runs.
    o.cancel = &job->cancel;
    return o;
  }();
  std::weak_ptr<LanSearch*> self = self_;
  auto post = host_.post;
  // One job sweeps every interface; it ends by clearing its state, whatever it found.
  StartWorker(job, [job, resolve, self, post] {
    for (const platform::iphlp::SweepInterface& local : platform::iphlp::SweepableInterfaces()) {
      if (job->cancel) break;
      const auto found =
          platform::iphlp::ResolveNeighbours(local.address, HostsOfSlash24(local.address), resolve);
      for (const platform::iphlp::Neighbour& n : found) {
        // Keeps only neighbours whose MAC starts with the camera prefix (rfind at 0 is a
        // starts-with test).
        if (platform::iphlp::FormatMac(n.mac).rfind(kCameraMacPrefix, 0) != 0) continue;
        const std::string address = platform::net::ToString(n.address);
        const std::string host_number = std::to_string(ntohl(n.address.s_addr) & 0xFF);
        post([self, job, address, host_number] {
          auto alive = self.lock();
          // Cancelled by Stop or by a later search's Stop, so nothing from this sweep is added.
          if (!alive || job->cancel) return;
          (*alive)->Add(address, host_number, 0, kProtocolPrivate, "", 0);
        });
      }
    }
    post([self, job] {
      auto alive = self.lock();
      // After Stop, or once a newer sweep has replaced this one, sweep_ is no longer this job, so
      // its end leaves that state alone.
      if (!alive || (*alive)->sweep_ != job) return;
      (*alive)->sweep_.reset();
      (*alive)->NotifySearching();
    });
  });
}

void LanSearch::StartOnvif() {
  auto job = std::make_shared<Job>();
  onvif_ = job;
  engine::onvif::DiscoveryOptions discovery = options_.onvif;
  const engine::onvif::OnvifCredentials credentials = options_.onvif_credentials;
  std::weak_ptr<LanSearch*> self = self_;
  auto post = host_.post;
  StartWorker(job, [job, discovery, credentials, self, post]() mutable {
    discovery.cancel = &job->cancel;
    // DiscoverOnvifDevices fills at most this many records and sets `count`.
    std::vector<engine::onvif::OnvifDeviceRecord> records(engine::onvif::kMaxOnvifDevices);
    int count = 0;
    engine::onvif::DiscoverOnvifDevices(records, &count, discovery);
    // The devices are asked side by side, each within its own time-outs.
    std::atomic<int> next{0};
    auto ask = [&] {
      engine::onvif::OnvifSession session;
      session.set_cancel(&job->cancel);
      // Each asker takes the next unclaimed index from the shared counter, so every record is
      // asked exactly once.
      for (int i = next++; i < count && !job->cancel; i = next++) {
        engine::onvif::OnvifDeviceRecord& record = records[static_cast<std::size_t>(i)];
        session.GetDeviceInformation(record, credentials);
        const auto service = engine::onvif::ParseXAddrs(record.service_address);
        // Port 80 is used when the service address does not parse.
        const int port = service ? service->port : 80;
        const std::string address = record.device_address;
        const std::string model = record.model;
        post([self, job, address, model, port] {
          auto alive = self.lock();
          if (!alive || job->cancel) return;
          (*alive)->Add(address, "", 0, kProtocolOnvif, model, port);
        });
      }
    };
    std::vector<std::thread> askers;
    // Example: 3 devices give 3 askers and 20 give 8. No devices gives none. The askers are joined
    // before `records` and `next` go out of scope.
    for (int i = 0; i < std::min(count, kOnvifAskers); ++i) askers.emplace_back(ask);
    for (std::thread& asker : askers) asker.join();
    post([self, job] {
      auto alive = self.lock();
      if (!alive || (*alive)->onvif_ != job) return;
      (*alive)->onvif_.reset();
      (*alive)->NotifySearching();
    });
  });
}

}  // namespace center::lansearch
