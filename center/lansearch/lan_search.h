#pragma once
// The LAN search of a settings page: the private multicast probe (through the process's probe
// service), the ARP sweep of each local /24 for the system's cameras, and ONVIF discovery. The
// search's state, its timers and its result list belong to the window thread; the probe
// service's thread and the sweep and ONVIF workers only post what they found.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "center/lansearch/lan_probe_service.h"
#include "center/lansearch/lan_results.h"
#include "engine/onvif/onvif_client.h"
#include "platform/iphlp/neighbours.h"

namespace center::lansearch {

// The page's timers.
inline constexpr int kAnswerWindowTimer = 1;  // 3000 ms: answers are taken while it runs
inline constexpr int kSweepTimer = 2;         // 4000 ms: the ARP sweep starts unless answered
inline constexpr std::chrono::milliseconds kAnswerWindow{3000};
inline constexpr std::chrono::milliseconds kSweepDelay{4000};
inline constexpr std::chrono::milliseconds kStartInterval{4000};
// The system's cameras carry MAC addresses beginning with these bytes.
inline constexpr const char* kCameraMacPrefix = "02:12:00";
// The ONVIF devices of one search asked for their information at once.
inline constexpr int kOnvifAskers = 8;

// [trans] Supportprivate and Supportonvif of CenterFile.cfg.
struct LanSearchMethods {
  bool private_probe = true;
  bool onvif = true;
};

// How the search reaches the window thread; a page fills these with its PostMessage, SetTimer
// and KillTimer, a test with its own loop.
struct LanSearchHost {
  std::function<void(std::function<void()>)> post;  // any thread
  std::function<void(int id, std::chrono::milliseconds)> set_timer;
  std::function<void(int id)> kill_timer;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

struct LanSearchOptions {
  platform::iphlp::ResolveOptions sweep;
  engine::onvif::DiscoveryOptions onvif;
  engine::onvif::OnvifCredentials onvif_credentials;
};

class LanSearch {
 public:
  LanSearch(LanSearchHost host, LanSearchOptions options = {});
  ~LanSearch();
  LanSearch(const LanSearch&) = delete;
  LanSearch& operator=(const LanSearch&) = delete;

  // The search button and the page's refresh timer. Nothing happens within 4 s of the last
  // start, nor while a sweep or ONVIF search of the last one still runs (the list is kept then);
  // otherwise the list is emptied and the chosen methods start. True when a search started.
  bool Start(LanSearchMethods methods);
  // Ends the answer window and any sweep or ONVIF search in progress; their workers stop soon
  // after and post nothing more.
  void Stop();
  // The page's OnTimer for kAnswerWindowTimer and kSweepTimer.
  void OnTimer(int id);

  bool answer_window_open() const { return searching_ && !ready_; }
  bool sweep_pending() const { return sweep_pending_; }
  bool sweep_running() const { return sweep_ != nullptr; }
  bool onvif_running() const { return onvif_ != nullptr; }
  bool busy() const { return sweep_pending_ || sweep_ || onvif_; }
  // Some part of a search still runs: its answer window, its sweep or its ONVIF queries.
  bool searching() const { return answer_window_open() || busy(); }
  // Threads of the search that have not been joined yet.
  std::size_t worker_threads() const { return workers_.size(); }

  LanResultList& results() { return results_; }
  // Called on the window thread after every change of the list.
  void set_on_results_changed(std::function<void()> callback) {
    on_results_changed_ = std::move(callback);
  }
  // Called on the window thread whenever `searching()` may have changed.
  void set_on_searching_changed(std::function<void()> callback) {
    on_searching_changed_ = std::move(callback);
  }

 private:
  struct Job {
    std::atomic<bool> cancel{false};
  };
  struct Worker {
    std::shared_ptr<Job> job;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  void OnAnswer(const sockaddr_in& from, in_addr receiving, std::span<const std::uint8_t> data);
  void StartSweep();
  void StartOnvif();
  // Runs `body` on a thread of the search; the threads that have ended are joined first.
  void StartWorker(std::shared_ptr<Job> job, std::function<void()> body);
  void JoinEndedWorkers();
  void NotifySearching();
  void Add(const std::string& address, const std::string& name, int type_code, int protocol,
           const std::string& model, int port);
  // Posts `work` to the window thread, where it runs only while this search still exists.
  void PostToSelf(std::function<void(LanSearch&)> work);

  LanSearchHost host_;
  LanSearchOptions options_;
  std::shared_ptr<LanProbeService> service_;
  LanProbeService::Subscription subscription_;
  // Checked by posted work on the window thread: it runs only while this search exists.
  std::shared_ptr<LanSearch*> self_;
  LanResultList results_;
  std::function<void()> on_results_changed_;
  std::function<void()> on_searching_changed_;
  bool ready_ = true;
  bool searching_ = false;
  bool sweep_pending_ = false;
  bool started_once_ = false;
  std::chrono::steady_clock::time_point last_start_{};
  std::shared_ptr<Job> sweep_;
  std::shared_ptr<Job> onvif_;
  // Window thread only. Every job's thread is joined here: a cancelled one ends within a tenth
  // of a second.
  std::vector<Worker> workers_;
};

}  // namespace center::lansearch
