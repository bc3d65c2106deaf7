/*
 * Measures the floor a live view is compared with. RunConcurrentDecodeDraw pads each H.264
 * payload, picks the scaling filter through FilterMeetingBar, and starts one Channel thread per
 * channel. Each thread decodes the looping clip at the stream's frame rate and draws every frame
 * through PlanesToPane. The main thread waits out a warm-up, then reads process usage and a shared
 * drawn-frame counter at the start, middle and end of the span. Divide turns those readings into
 * per-frame figures, and WarnOfDrift compares the two halves.
 */
#include "bench/support/concurrent_reference.h"

#include "bench/support/reference_filter.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace bench {

// The figures cover every thread of the process, including the main thread while it sleeps between
// readings.
Usage ReadUsage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  Usage u;
  // Seconds and microseconds are summed separately, and the microsecond sum may pass one million;
  // scaling it by 1e-6 still gives the right total.
  u.cpu_seconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                  static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  u.voluntary_switches = r.ru_nvcsw;
  u.involuntary_switches = r.ru_nivcsw;
  u.minor_faults = r.ru_minflt;
  return u;
}

// Scans the status file line by line for the VmRSS entry and returns -1 when the file cannot be
// opened or has no such line.
long ResidentKb() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      // strtol skips the spaces after the tag and stops at the " kB" unit, so only the number is
      // kept.
      kb = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kb;
}

// Example: cpu_seconds going from 1.0 to 1.5 over 250 frames gives 500 ms / 250 = 2 ms a frame.
PerFrame Divide(const Usage& before, const Usage& after, long frames) {
  PerFrame p;
  p.frames = frames;
  // With no frames every figure stays zero, so nothing is divided by zero.
  if (frames <= 0) return p;
  const double n = static_cast<double>(frames);
  p.cpu_ms = (after.cpu_seconds - before.cpu_seconds) * 1e3 / n;
  p.voluntary_switches = static_cast<double>(after.voluntary_switches - before.voluntary_switches) / n;
  p.involuntary_switches =
      static_cast<double>(after.involuntary_switches - before.involuntary_switches) / n;
  p.minor_faults = static_cast<double>(after.minor_faults - before.minor_faults) / n;
  return p;
}

// The fixed buffer truncates rather than overflows if the numbers are very long.
std::string FormatPerFrame(const PerFrame& f) {
  char line[200];
  std::snprintf(line, sizeof line,
                "CPU %.3f ms, %.2f voluntary + %.2f involuntary switches, %.2f minor faults "
                "(%ld frames)",
                f.cpu_ms, f.voluntary_switches, f.involuntary_switches, f.minor_faults, f.frames);
  return line;
}

namespace {

using Clock = std::chrono::steady_clock;

// One channel's thread: decode, draw, then wait for the next frame's time.
void Channel(const std::vector<std::vector<std::uint8_t>>& padded,
             const std::vector<int>& sizes, const ConcurrentOptions& o, libyuv::FilterMode filter,
             Clock::duration offset, std::atomic<bool>& stop, std::atomic<long>& drawn) {
  // Each channel has its own single-threaded, low-delay decoder, so per-frame work stays on this
  // thread and a frame comes out for each packet fed in.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int w = o.pane_width, h = o.pane_height;
  PlanesToPane draw(w, h);
  std::vector<std::uint8_t> pane(std::size_t(w) * h * 4);
  // Example: at 25 fps the period is 40 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / o.fps));
  // Deadlines advance by a fixed period from the start rather than from when the work ended. A
  // thread that falls behind therefore finds its next deadline already passed and decodes the
  // missed frames back to back.
  auto next = Clock::now() + offset;
  std::size_t i = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    std::this_thread::sleep_until(next);
    next += period;
    // The packet borrows the padded buffer, which stays alive until every thread has been joined.
    // The decoder only reads it.
    packet->data = const_cast<std::uint8_t*>(padded[i].data());
    packet->size = sizes[i];
    // This wraps around to loop the clip, so `padded` must not be empty.
    i = (i + 1) % padded.size();
    // A packet the decoder rejects is skipped, and its frame is never drawn or counted.
    if (avcodec_send_packet(ctx, packet) < 0) continue;
    // Drains every frame the packet released before the next deadline.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      draw.Draw(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                frame->data[2], frame->linesize[2], frame->width, frame->height, filter,
                pane.data(), w * 4);
      // Relaxed ordering is enough because the counter publishes no other data; the main thread
      // only reads it.
      drawn.fetch_add(1, std::memory_order_relaxed);
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

}  // namespace

PerFrame RunConcurrentDecodeDraw(const std::vector<std::vector<std::uint8_t>>& payloads,
                                 const ConcurrentOptions& options) {
  std::vector<std::vector<std::uint8_t>> padded;
  std::vector<int> sizes;
  for (const auto& p : payloads) {
    // libavcodec requires AV_INPUT_BUFFER_PADDING_SIZE extra bytes after each input. They are
    // zeroed here, while `sizes` keeps the real length.
    std::vector<std::uint8_t> copy(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(copy.data(), p.data(), p.size());
    padded.push_back(std::move(copy));
    sizes.push_back(static_cast<int>(p.size()));
  }
  // The filter is chosen from test pictures before any thread starts, so choosing it costs nothing
  // in the measured span.
  const ReferenceFilter filter = FilterMeetingBar(
      options.picture_width, options.picture_height, options.pane_width, options.pane_height);
  const char* route = PlanesToPane(options.pane_width, options.pane_height)
                          .RouteFor(options.picture_width, options.picture_height);
  std::printf("  reference scaling %dx%d into %dx%d: libyuv %s, %s filter (%.1f dB against "
              "libswscale bilinear; the first of none, linear, bilinear, box meeting %.0f dB, or "
              "nearest to it); %s\n",
              options.picture_width, options.picture_height, options.pane_width,
              options.pane_height, route, filter.name, filter.psnr_db, kPictureBarDb,
              LoadAverage().c_str());
  std::atomic<bool> stop{false};
  std::atomic<long> drawn{0};
  std::vector<std::thread> threads;
  // The channels' frames fall at different moments of each period, as live streams' do.
  const auto period = std::chrono::duration<double>(1.0 / options.fps);
  for (int c = 0; c < options.channels; ++c) {
    // Example: with a 40 ms period and 16 channels, channel c starts c × 2.5 ms late.
    const auto offset = std::chrono::duration_cast<Clock::duration>(period * c / options.channels);
    threads.emplace_back(Channel, std::cref(padded), std::cref(sizes), std::cref(options),
                         filter.filter, offset, std::ref(stop), std::ref(drawn));
  }
  // The warm-up lets decoders and buffers settle before the first reading.
  std::this_thread::sleep_for(std::chrono::duration<double>(options.warm_up_seconds));
  const auto half = std::chrono::duration<double>(options.seconds / 2);
  // The counter is read before the usage at the start and after it at the end, so the span's frame
  // count covers all the work the usage saw.
  const long drawn0 = drawn.load();
  const Usage before = ReadUsage();
  std::this_thread::sleep_for(half);
  const long drawn_half = drawn.load();
  const Usage middle = ReadUsage();
  std::this_thread::sleep_for(half);
  const Usage after = ReadUsage();
  const long drawn1 = drawn.load();
  const long resident_kb = ResidentKb();
  // Stopping only after the last reading keeps thread shutdown out of the figures.
  stop.store(true);
  for (auto& t : threads) t.join();
  // Each half is divided by its own frame count, so the two CPU costs per frame can be compared.
  WarnOfDrift("reference within its run (first half, second half)",
              Divide(before, middle, drawn_half - drawn0).cpu_ms,
              Divide(middle, after, drawn1 - drawn_half).cpu_ms);
  PerFrame figures = Divide(before, after, drawn1 - drawn0);
  figures.resident_kb = resident_kb;
  return figures;
}

// Example: 2.0 ms and 2.4 ms have a mean of 2.2 and differ by 0.4, giving a drift of 0.18 (18%).
double Drift(double first_ms, double second_ms) {
  const double mean = (first_ms + second_ms) / 2;
  // A zero or negative mean reports no drift instead of dividing by it.
  return mean > 0 ? std::abs(first_ms - second_ms) / mean : 0;
}

void WarnOfDrift(const char* what, double first_ms, double second_ms) {
  const double drift = Drift(first_ms, second_ms);
  // A drift of exactly 10% or less prints nothing.
  if (drift <= 0.10) return;
  std::printf("  WARNING: the %s drifted %.0f%% (%.3f ms, %.3f ms; %s): the machine's speed "
              "changed, the ratio says little\n",
              what, drift * 100, first_ms, second_ms, LoadAverage().c_str());
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  // getloadavg returns how many samples it filled; anything short of all three prints as unknown.
  if (getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace bench
