// A simulated recorder for manual runs: recordings on two days on a few channels, served on a
// loopback port (or an address of a private network namespace) until interrupted.
//
//   sim-recorder [--bind 127.0.0.1] [--port 5500] [--channels 4] [--user admin]
//                [--password TEXT] [--day YYYYMMDD] [--earlier-day YYYYMMDD]
//                [--device-type 0|210] [--archive 7z|tar.gz]
//                [--live-frames N [--live-size WxH] [--live-scene]]
// Recordings lie on --day (today by default) and on --earlier-day (the day before it by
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
  const bool wide = options.device_type == 210;
  const int starts[3][3] = {{8, 0, 0}, {8, 0, 30}, {12, 0, 0}};
  for (int channel = 0; channel < options.channels && channel < 64; ++channel) {
    sim::RecBytes list;
    // Channel 2 records with A-law sound, channel 3 in MPEG-4 with mu-law sound.
    sim::SimClipSpec spec;
    spec.frames = 250;
    spec.first_number = channel * 1000;
    if (channel == 1 || channel == 2) spec.sound_every = 5;
    if (channel == 2) {
      spec.codec = test_media::VideoCodec::kMpeg4;
      spec.mu_law = true;
    }
    const sim::SimRecording clip = sim::SimClipRecording(day, 0, 0, 0, spec);
    for (const auto& s : starts) {
      const auto record = sim::SimListRecord(s[0], s[1], s[2], 10, wide);
      list.insert(list.end(), record.begin(), record.end());
      // The clip's frames carry the segment's own times.
      sim::SimRecording segment = clip;
      for (auto& frame : segment.frames) {
        const int at = s[0] * 3600 + s[1] * 60 + s[2] + static_cast<int>(frame.time_stamp - sim::kSimRecordingClockStart) / 1000;
        frame.packed_time = sim::SimPackTime(std::atoi(day.substr(0, 4).c_str()),
                                             std::atoi(day.substr(4, 2).c_str()),
                                             std::atoi(day.substr(6, 2).c_str()), at / 3600,
                                             at / 60 % 60, at % 60);
      }
      options.files[sim::SimDvfPath('C', day, channel, s[0], s[1], s[2])] = std::move(segment);
    }
    options.lists[day][channel] = list;
  }
  const int day_of_month = std::atoi(day.substr(6).c_str());
  options.day_masks[day] = 1u << (day_of_month - 1);
}

constexpr char kUsage[] =
    "usage: sim-recorder [--bind ADDRESS] [--port N] [--channels N] [--user NAME]\n"
    "                    [--password TEXT] [--day YYYYMMDD] [--earlier-day YYYYMMDD]\n"
    "                    [--device-type 0|210] [--archive 7z|tar.gz]\n"
    "                    [--live-frames N [--live-size WxH] [--live-scene]]\n";

}  // namespace

int main(int argc, char** argv) {
  sim::SimRecorderOptions options;
  std::string day = Today();
  std::string earlier_day;
  const auto args = sim::ReadSimArgs(
      argc, argv, {.port = 5500}, kUsage, "--live", {},
      [&](const std::string& name, const char* value) {
        const std::string text = value;
        if (name == "--day" && text.size() == 8) {
          day = text;
        } else if (name == "--earlier-day" && text.size() == 8) {
          earlier_day = text;
        } else if (name == "--device-type") {
          options.device_type = static_cast<std::uint16_t>(std::atoi(value));
        } else if (name == "--archive" && (text == "7z" || text == "tar.gz")) {
          options.archive = text == "7z" ? sim::SimArchiveKind::k7z : sim::SimArchiveKind::kTarGz;
        } else {
          return false;
        }
        return true;
      });
  if (!args) return 2;
  args->ApplyTo(options);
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
