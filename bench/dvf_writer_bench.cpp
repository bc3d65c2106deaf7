// Recording to a .dvf file against writing the same bytes with plain write(2): one recording of
// a minute at 25 frames a second (a key frame a second, 12 KiB frames) per iteration, so the
// cost of making the file weighs about as little as it does in hour-long recordings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/ratio_report.h"
#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_format.h"
#include "engine/record/dvf_writer.h"

namespace {

constexpr int kFrames = 1500;
constexpr std::size_t kPayload = 12 * 1024;

struct Recording {
  std::vector<std::vector<std::uint8_t>> frames;  // as the stream hands them over
  std::vector<std::vector<std::uint8_t>> stored;  // as the file holds them (rebased times)
};

const Recording& TheRecording() {
  static const Recording recording = [] {
    Recording r;
    for (int i = 0; i < kFrames; ++i) {
      engine::protocol::FrameHeader h;
      h.frame_type = i % 25 == 0 ? 0x10 : 0x20;
      h.timestamp_ms = 90'000 + static_cast<std::uint32_t>(i) * 40;
      h.payload_length = kPayload;
      std::vector<std::uint8_t> payload(kPayload, static_cast<std::uint8_t>(i));
      auto head = engine::protocol::Encode(h);
      r.frames.emplace_back(head.begin(), head.end());
      r.frames.back().insert(r.frames.back().end(), payload.begin(), payload.end());
      h.timestamp_ms = static_cast<std::uint32_t>(i) * 40;
      head = engine::protocol::Encode(h);
      r.stored.emplace_back(head.begin(), head.end());
      r.stored.back().insert(r.stored.back().end(), payload.begin(), payload.end());
    }
    return r;
  }();
  return recording;
}

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dvf-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string path;
};

void BM_DvfWriteFrame(benchmark::State& state) {
  const Recording& r = TheRecording();
  Scratch scratch;
  int second = 0;
  for (auto _ : state) {
    // A new name each time: a different second of the injected clock.
    CDvfFileWriter writer(0, 1, "127.0.0.1", scratch.path, [&second] {
      return engine::protocol::DateTime{2024, 1, 1, 0, second / 60 % 60, second % 60};
    });
    if (!writer.Create()) state.SkipWithError("cannot create the file");
    writer.SetPictureSize(704, 576);
    writer.UpdateHeader();
    for (const auto& frame : r.frames) writer.WriteFrame(frame.data(), frame.size(), 104);
    writer.Close();
    state.PauseTiming();
    std::filesystem::remove(writer.path());
    ++second;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(18 + kPayload));
}
BENCHMARK(BM_DvfWriteFrame)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  const Recording& r = TheRecording();
  Scratch scratch;
  const std::string path = scratch.path + "/plain.dvf";
  std::vector<std::uint8_t> header(engine::record::kDvfHeaderSize, 0);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) state.SkipWithError("cannot create the file");
    benchmark::DoNotOptimize(write(fd, header.data(), header.size()));
    for (const auto& frame : r.stored) benchmark::DoNotOptimize(write(fd, frame.data(), frame.size()));
    benchmark::DoNotOptimize(pwrite(fd, header.data(), header.size(), 0));
    close(fd);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(18 + kPayload));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"WriteFrame vs plain write(2)", "BM_DvfWriteFrame", "BM_PlainWrite"}});
}
