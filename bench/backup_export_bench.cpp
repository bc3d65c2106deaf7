// Export of recorded segments to AVI, side by side with references on the same input in the
// same run: an MPEG-4 segment (704 x 576, 25 fps, 1,500 pictures of a moving scene) encoded
// again to H.264 by the export writer against the ffmpeg program with libx264 and the same
// encoder settings at the bit rate the writer's file really has (so both encoders do the same
// job; the sizes and bit rates of both files and their PSNR against the source pictures are
// printed, with the rate the writer asks for); an H.264 segment, stored unchanged, against a
// plain copy of its bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_report.h"
#include "clientsdk/backup_avi_writer.h"
#include "clientsdk/rv_client_sdk.h"
#include "engine/decode/video_decoder.h"
#include "platform/shell/process.h"
#include "testing/media/avi_read_back.h"
#include "platform/win/module_path.h"
#include "testing/media/video_clip.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 1500;

// The writer's encoder settings (see H264EncSetParams) in x264's own option names, but for the
// bit rate.
constexpr int kWriterKbps = 1000;
constexpr const char* kX264Params =
    "keyint=25:min-keyint=25:ratetol=1.0:qcomp=0.6:qpmin=26:qpmax=42:"
    "vbv-maxrate=0:vbv-bufsize=0:ipratio=1.0:cabac=0:me=dia:deadzone-inter=25:"
    "deadzone-intra=14:psnr=0:ssim=0:bframes=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:"
    "sliced-threads=1";

// The bit rate the reference encodes at: the one the writer's file turned out to have.
int g_reference_kbps = kWriterKbps;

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
                     std::string(kX264Params) + ":bitrate=" + std::to_string(g_reference_kbps),
                     "-f", "avi", out.string()};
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

void ExportOnce(const fs::path& out) {
  const Segment& segment = TheSegment(test_media::VideoCodec::kMpeg4);
  clientsdk::CAviFileWriter writer(out.c_str());
  if (writer.Open(0, kWidth, kHeight, 25, 0, 1) != RV_OK) return;
  for (const auto& f : segment.frames) {
    writer.WriteVideo(f.bytes.data(), static_cast<int>(f.bytes.size()), f.key);
  }
  writer.Close();
}

using Picture = std::vector<std::uint8_t>;

std::vector<Picture> Decode(const std::vector<std::vector<std::uint8_t>>& units,
                            std::uint8_t codec) {
  auto decoder = engine::CreateVideoDecoder(codec);
  std::vector<Picture> out;
  if (!decoder->InitDecode(kWidth, kHeight)) return out;
  for (const auto& unit : units) {
    std::vector<std::uint8_t> padded(unit);
    padded.resize(unit.size() + 64, 0);
    std::uint8_t* picture = nullptr;
    decoder->DecodeFrame(padded.data(), static_cast<int>(unit.size()), &picture);
    if (picture != nullptr) out.emplace_back(picture, picture + kWidth * kHeight * 2);
  }
  return out;
}

// Mean luma PSNR of the pictures against the source's, picture by picture.
double MeanLumaPsnr(const std::vector<Picture>& got, const std::vector<Picture>& source) {
  const std::size_t n = std::min(got.size(), source.size());
  if (n == 0) return 0;
  double total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < got[k].size(); i += 2) {
      const double d = static_cast<double>(got[k][i]) - source[k][i];
      sum += d * d;
    }
    const double samples = static_cast<double>(got[k].size() / 2);
    total += sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / sum);
  }
  return total / static_cast<double>(n);
}

struct FileFigures {
  std::uintmax_t bytes = 0;
  double kbps = 0;  // of the video stream
  std::size_t pictures = 0;
  double psnr = 0;
};

FileFigures Measure(const fs::path& avi, const std::vector<Picture>& source) {
  FileFigures f;
  std::error_code error;
  f.bytes = fs::file_size(avi, error);
  const auto read = test_media::ReadAvi(avi);
  std::vector<std::vector<std::uint8_t>> units;
  std::uintmax_t video_bytes = 0;
  for (const auto& p : read.Video()) {
    video_bytes += p.bytes.size();
    units.push_back(p.bytes);
  }
  f.kbps = static_cast<double>(video_bytes) * 8 / (kFrames / 25.0) / 1000;
  const auto pictures = Decode(units, 1);
  f.pictures = pictures.size();
  f.psnr = MeanLumaPsnr(pictures, source);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // The backup session's file lists go to the benchmark's scratch folder, not the user's.
  setenv(platform::win::kProgramFolderVariable, TheScratch().path.c_str(), 1);
  // The reference encodes at the rate the writer's file has, whatever the writer asked for.
  const fs::path probe = TheScratch().path / "probe.avi";
  ExportOnce(probe);
  const FileFigures probed = Measure(probe, {});
  if (probed.kbps > 0) g_reference_kbps = static_cast<int>(probed.kbps + 0.5);

  const int result = bench::RunWithRatios(
      argc, argv,
      {{"MPEG-4 segment exported to H.264 vs ffmpeg with libx264",
        "BM_ExportMpeg4/iterations:2/real_time", "BM_FfmpegMpeg4ToH264/iterations:2/real_time"},
       {"H.264 segment exported vs a plain copy of its bytes",
        "BM_ExportH264/iterations:5/real_time", "BM_CopyH264/iterations:5/real_time"}});

  std::vector<std::vector<std::uint8_t>> source_units;
  for (const auto& f : TheSegment(test_media::VideoCodec::kMpeg4).frames) {
    source_units.push_back(f.bytes);
  }
  const auto source = Decode(source_units, 0);
  const FileFigures ours = Measure(probe, source);
  const FileFigures theirs = Measure(TheScratch().path / "ffmpeg.avi", source);
  std::printf("MPEG-4 segment exported to H.264 (the writer asks for %d kbit/s, the reference is "
              "given %d kbit/s):\n",
              kWriterKbps, g_reference_kbps);
  const auto print = [&](const char* who, const FileFigures& f) {
    std::printf("  %s: %ju bytes, video %.0f kbit/s, %zu pictures, luma PSNR %.2f dB against the "
                "source's pictures\n",
                who, f.bytes, f.kbps, f.pictures, f.psnr);
  };
  print("ours", ours);
  print("ffmpeg with libx264", theirs);
  if (theirs.kbps > 0 && std::abs(ours.kbps / theirs.kbps - 1) > 0.1) {
    std::printf("  the two files' bit rates differ by more than 10%%: the time ratio above is not "
                "like for like\n");
  }
  return result;
}
