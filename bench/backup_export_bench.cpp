// Export of recorded segments to AVI, side by side with references on the same input in the
// same run: an MPEG-4 segment (704 x 576, 25 fps, 1,500 pictures of a moving scene) encoded
// again to H.264 by the export writer against the ffmpeg program with libx264 and the same
// encoder settings; an H.264 segment, stored unchanged, against a plain copy of its bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_report.h"
#include "clientsdk/backup_avi_writer.h"
#include "clientsdk/rv_client_sdk.h"
#include "platform/shell/process.h"
#include "platform/win/module_path.h"
#include "testing/media/video_clip.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 1500;

// The writer's encoder settings (see H264EncSetParams) in x264's own option names.
constexpr const char* kX264Params =
    "keyint=25:min-keyint=25:bitrate=1000:ratetol=1.0:qcomp=0.6:qpmin=26:qpmax=42:"
    "vbv-maxrate=0:vbv-bufsize=0:ipratio=1.0:cabac=0:me=dia:deadzone-inter=25:"
    "deadzone-intra=14:psnr=0:ssim=0:bframes=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:"
    "sliced-threads=1";

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "export-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path path;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

struct Segment {
  std::vector<test_media::EncodedFrame> frames;
  fs::path file;  // the same pictures as one elementary stream
};

const Segment& TheSegment(test_media::VideoCodec codec) {
  static std::map<test_media::VideoCodec, Segment> segments;
  auto it = segments.find(codec);
  if (it != segments.end()) return it->second;
  test_media::ClipOptions clip;
  clip.codec = codec;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frame_count = kFrames;
  clip.gop = 25;
  clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  Segment segment;
  segment.frames = test_media::EncodeClip(clip);
  segment.file = TheScratch().path / ("segment." + test_media::StreamExtension(codec));
  test_media::WriteElementaryStream(segment.file, segment.frames);
  return segments.emplace(codec, std::move(segment)).first->second;
}

void Export(benchmark::State& state, test_media::VideoCodec codec, int mode) {
  const Segment& segment = TheSegment(codec);
  const fs::path out = TheScratch().path / "ours.avi";
  for (auto _ : state) {
    clientsdk::CAviFileWriter writer(out.c_str());
    if (writer.Open(mode, kWidth, kHeight, 25, 0, 1) != RV_OK) {
      state.SkipWithError("the writer did not open");
      return;
    }
    for (const auto& f : segment.frames) {
      if (!writer.WriteVideo(f.bytes.data(), static_cast<int>(f.bytes.size()), f.key)) {
        state.SkipWithError("a picture was not written");
        return;
      }
    }
    if (!writer.Close()) state.SkipWithError("the file was not finished");
  }
  state.counters["frames"] = kFrames;
}

void BM_ExportMpeg4(benchmark::State& state) { Export(state, test_media::VideoCodec::kMpeg4, 0); }

void BM_FfmpegMpeg4ToH264(benchmark::State& state) {
  const Segment& segment = TheSegment(test_media::VideoCodec::kMpeg4);
  const fs::path out = TheScratch().path / "ffmpeg.avi";
  platform::shell::ProgramStart start;
  start.program = "ffmpeg";
  start.arguments = {"-nostdin", "-y", "-loglevel", "error", "-f", "m4v", "-framerate", "25",
                     "-i", segment.file.string(), "-an", "-c:v", "libx264", "-x264-params",
                     kX264Params, "-f", "avi", out.string()};
  for (auto _ : state) {
    if (platform::shell::RunProgram(start, 600s) != 0) {
      state.SkipWithError("ffmpeg failed (is the ffmpeg package installed?)");
      return;
    }
  }
  state.counters["frames"] = kFrames;
}

void BM_ExportH264(benchmark::State& state) { Export(state, test_media::VideoCodec::kH264, 1); }

void BM_CopyH264(benchmark::State& state) {
  const Segment& segment = TheSegment(test_media::VideoCodec::kH264);
  const fs::path out = TheScratch().path / "copy.h264";
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot create the copy");
      return;
    }
    for (const auto& f : segment.frames) {
      if (::write(fd, f.bytes.data(), f.bytes.size()) != static_cast<ssize_t>(f.bytes.size())) {
        state.SkipWithError("the copy failed");
      }
    }
    ::close(fd);
  }
  state.counters["frames"] = kFrames;
}

// Both encoders spread a picture over threads: wall time is what counts.
BENCHMARK(BM_ExportMpeg4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegMpeg4ToH264)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExportH264)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyH264)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The backup session's file lists go to the benchmark's scratch folder, not the user's.
  setenv(platform::win::kProgramFolderVariable, TheScratch().path.c_str(), 1);
  return bench::RunWithRatios(
      argc, argv,
      {{"MPEG-4 segment exported to H.264 vs ffmpeg with libx264",
        "BM_ExportMpeg4/iterations:2/real_time", "BM_FfmpegMpeg4ToH264/iterations:2/real_time"},
       {"H.264 segment exported vs a plain copy of its bytes",
        "BM_ExportH264/iterations:5/real_time", "BM_CopyH264/iterations:5/real_time"}});
}
