// A simulated recorder for manual runs: one day of recordings on a few channels, served on a
// loopback port (or an address of a private network namespace) until interrupted.
//
//   sim-recorder [--bind 127.0.0.1] [--port 5500] [--channels 4] [--user admin]
//                [--password TEXT] [--day YYYYMMDD] [--earlier-day YYYYMMDD]
//                [--device-type 0|210] [--archive 7z|tar.gz]
//                [--live-frames N [--live-size WxH] [--live-scene]]
// Recordings lie on two days: --day (today by default) and --earlier-day (the day before it by
// default); any other day has none and is answered with the size "0". On each of the two days
// every channel holds three 10-second segments (08:00:00, 08:00:30 and 12:00:00) of one clip
// whose pictures are numbered from channel x 1000. Without
// --password the password is taken from SIM_DEVICE_PASSWORD (empty if unset). --live-frames N
// also serves live streams on port + 1 (an H.264 clip of N pictures, looped; with --live-scene a
// moving scene with the number in a band along the top).

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/sim/recorder/sim_recorder.h"
#include "testing/sim/sim_args.h"

namespace {

std::string DayText(const std::tm& day) {
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &day);
  return text;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return DayText(local);
}

std::string DayBefore(const std::string& day) {
  std::tm t{};
  t.tm_year = std::atoi(day.substr(0, 4).c_str()) - 1900;
  t.tm_mon = std::atoi(day.substr(4, 2).c_str()) - 1;
  t.tm_mday = std::atoi(day.substr(6, 2).c_str()) - 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  return DayText(t);
}

// The day's three segments on every channel, its list files and its bit in the month's mask.
void AddDay(sim::SimRecorderOptions& options, const std::string& day) {
  if (earlier_day.empty()) earlier_day = DayBefore(day);
  AddDay(options, day);
  if (earlier_day != day) AddDay(options, earlier_day);
  if (args->clip_frames > 0) options.live = sim::SimArgsClip(*args);

  sim::InstallStopSignals();
  sim::SimRecorder recorder(options);
  if (!recorder.listening()) {
    std::fprintf(stderr, "sim-recorder: cannot listen on %s:%d and port + 2\n",
                 options.address.c_str(), options.port);
    return 1;
  }
  std::printf("sim-recorder: %s port %d (files on %d), days %s and %s, %d channels\n",
              options.address.c_str(), recorder.port(), recorder.port() + 2, day.c_str(),
              earlier_day.c_str(), options.channels);
  std::fflush(stdout);
  sim::WaitForStopSignal();
  return 0;
}
