// Writes test clips to files for manual runs of the programs against a simulated device.
// Usage: make_test_media [--codec h264|mpeg4] [--size WxH] [--frames N] [--gop G]
//                        [--full-range] [--tone-ms MS] OUT_PREFIX

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "testing/media/alaw_tone.h"
#include "testing/media/video_clip.h"

namespace {

// Prints the usage line and returns 2, the exit status for bad arguments.
int Usage() {
  std::fprintf(stderr,
               "usage: make_test_media [--codec h264|mpeg4] [--size WxH] [--frames N] "
               "[--gop G] [--full-range] [--tone-ms MS] OUT_PREFIX\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  test_media::ClipOptions options;
  int tone_ms = 0;
  std::string prefix;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that takes a value matches only when another argument follows it. Otherwise, since
    // it starts with '-', it falls through to Usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--codec" && has_value) {
      const std::string codec = argv[++i];
      if (codec != "h264" && codec != "mpeg4") return Usage();
      options.codec = codec == "h264" ? test_media::VideoCodec::kH264
                                      : test_media::VideoCodec::kMpeg4;
    } else if (arg == "--size" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2) return Usage();
    } else if (arg == "--frames" && has_value) {
      // atoi gives 0 for text that is not a number, and reports no error.
      options.frame_count = std::atoi(argv[++i]);
    } else if (arg == "--gop" && has_value) {
      options.gop = std::atoi(argv[++i]);
    } else if (arg == "--tone-ms" && has_value) {
      tone_ms = std::atoi(argv[++i]);
    } else if (arg == "--full-range") {
      options.full_range = true;
    } else if (prefix.empty() && arg[0] != '-') {
      prefix = arg;
    } else {
      return Usage();
    }
  }
  if (prefix.empty()) return Usage();
  try {
    // The path is the prefix, a dot and the extension StreamExtension gives for the codec. Each
    // written path is printed on its own line.
    const std::string video = prefix + "." + test_media::StreamExtension(options.codec);
    test_media::WriteElementaryStream(video, test_media::EncodeClip(options));
    std::printf("%s\n", video.c_str());
    if (tone_ms > 0) {
      const auto tone =
          test_media::MakeAlawTone(1000.0, tone_ms * test_media::kToneSampleRate / 1000, 16000);
      const std::string audio = prefix + ".alaw";
      std::ofstream(audio, std::ios::binary)
          .write(reinterpret_cast<const char*>(tone.data()),
                 static_cast<std::streamsize>(tone.size()));
      std::printf("%s\n", audio.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
