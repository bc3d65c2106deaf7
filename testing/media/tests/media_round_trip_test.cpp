/*
 * Checks the test media helpers against libavcodec itself. Clips from EncodeClip are decoded by a
 * plain libavcodec decoder and repacked to YUY2 by hand, and ReadFrameNumberYuy2 then reads each
 * picture's number. This covers frame order, key-frame placement, repeated headers, full-range
 * output, B-frame reordering and the moving scene's band. Other tests run the number reader on
 * scaled, bottom-up, mirrored and patternless pictures, check the A-law encoder against known
 * codes and against libavcodec's decoder, and check the files written by WriteElementaryStream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "testing/media/alaw_tone.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/moving_scene.h"
#include "testing/media/video_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace test_media {
namespace {

// One decoded picture: its size, the decoder's pixel format (kept so a test can tell yuvj420p from
// yuv420p), and YUY2 rows of width x 2 bytes.
struct Decoded {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  std::vector<std::uint8_t> yuy2;
};

// Plain libavcodec decode, packed to YUY2 by hand (the decoder's own planar output, no scaler).
std::vector<Decoded> DecodeWithLibavcodec(VideoCodec codec, const std::vector<EncodedFrame>& in,
                                          std::size_t first = 0) {
  const AVCodec* dec =
      avcodec_find_decoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  // These settings keep the decoder on one thread and ask for pictures as early as possible; the
  // flush at the end still collects anything that is held back.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<Decoded> out;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      Decoded d{frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), {}};
      d.yuy2.resize(static_cast<std::size_t>(d.width) * d.height * 2);
      // The repack assumes 4:2:0 planes, where each chroma sample covers a 2x2 block. Even x takes
      // U from plane 1 and odd x takes V from plane 2. For example, pixel (5, 3) reads V at column
      // 2, row 1.
      for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
          std::uint8_t* p = &d.yuy2[(static_cast<std::size_t>(y) * d.width + x) * 2];
          p[0] = frame->data[0][y * frame->linesize[0] + x];
          const int plane = x % 2 == 0 ? 1 : 2;
          p[1] = frame->data[plane][(y / 2) * frame->linesize[plane] + x / 2];
        }
      }
      out.push_back(std::move(d));
    }
  };
  // Packets before `first` are skipped, so decoding starts cold at that frame; the RoundTrip test
  // passes the second key frame's index.
  for (std::size_t i = first; i < in.size(); ++i) {
    EXPECT_EQ(av_new_packet(pkt, static_cast<int>(in[i].bytes.size())), 0);
    std::copy(in[i].bytes.begin(), in[i].bytes.end(), pkt->data);
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0) << "frame " << i;
    av_packet_unref(pkt);
    drain();
  }
  // The null packet drains the decoder, so pictures it delayed are still returned.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Looks for the start code 00 00 01 and tests the byte after it with `matches`. The bound i + 3 <
// size keeps that byte in range, so a buffer shorter than four bytes never matches.
bool HasStartCode(const std::vector<std::uint8_t>& b, auto matches) {
  for (std::size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && matches(b[i + 3])) return true;
  }
  return false;
}

// Stream headers ahead of a key frame: an H.264 sequence parameter set, an MPEG-4 VOL header.
bool CarriesHeaders(VideoCodec codec, const EncodedFrame& f) {
  if (codec == VideoCodec::kH264) {
    // The low five bits after the start code are the NAL unit type, and type 7 is the sequence
    // parameter set.
    return HasStartCode(f.bytes, [](std::uint8_t b) { return (b & 0x1F) == 7; });
  }
  // Start code values 0x20 to 0x2F are the video object layer start codes.
  return HasStartCode(f.bytes, [](std::uint8_t b) { return b >= 0x20 && b <= 0x2F; });
}

// One parameterised clip. Describe names each instance after its codec and size, and gtest needs
// those names to be unique, so no two cases may share both.
struct ClipCase {
  VideoCodec codec;
  int width;
  int height;
  int frames;
  int gop;
};

std::string Describe(const ClipCase& c) {
  return std::string(c.codec == VideoCodec::kH264 ? "H264_" : "Mpeg4_") +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

void PrintTo(const ClipCase& c, std::ostream* os) { *os << Describe(c); }

class RoundTrip : public testing::TestWithParam<ClipCase> {};

TEST_P(RoundTrip, NumbersComeBackInOrderAndKeyFramesCarryHeaders) {
  const ClipCase c = GetParam();
  // The last field is first_number 40, so decoded picture i must read 40 + i.
  const auto frames = EncodeClip({c.codec, c.width, c.height, c.frames, c.gop, 40});
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
  for (const EncodedFrame& f : frames) {
    SCOPED_TRACE(f.index);
    // Key frames fall on every gop-th index, for example 0 and 3 when gop is 3. Exactly those
    // frames must carry headers, which shows the headers are repeated and not sent only once.
    EXPECT_EQ(f.key, f.index % c.gop == 0);
    EXPECT_EQ(CarriesHeaders(c.codec, f), f.key);
  }

  const auto decoded = DecodeWithLibavcodec(c.codec, frames);
  ASSERT_EQ(decoded.size(), frames.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_EQ(decoded[i].width, c.width);
    ASSERT_EQ(decoded[i].height, c.height);
    EXPECT_EQ(ReadFrameNumberYuy2(decoded[i].yuy2.data(), c.width, c.height),
              std::optional<int>(40 + static_cast<int>(i)));
  }

  // The second key frame starts a decoder on its own.
  const auto tail = DecodeWithLibavcodec(c.codec, frames, static_cast<std::size_t>(c.gop));
  // Decoding from index gop gives one picture per remaining packet: 6 frames with gop 3 give 3
  // pictures, the first of which reads 43.
  ASSERT_EQ(tail.size(), frames.size() - c.gop);
  EXPECT_EQ(ReadFrameNumberYuy2(tail[0].yuy2.data(), c.width, c.height), 40 + c.gop);
}

// The larger sizes use fewer frames, but with gop 2 each case still has a second key frame at
// index 2 for the tail decode.
INSTANTIATE_TEST_SUITE_P(
    Clips, RoundTrip,
    testing::Values(ClipCase{VideoCodec::kH264, 352, 288, 6, 3},
                    ClipCase{VideoCodec::kH264, 704, 576, 4, 2},
                    ClipCase{VideoCodec::kH264, 1920, 1080, 3, 2},
                    ClipCase{VideoCodec::kMpeg4, 352, 288, 6, 3},
                    ClipCase{VideoCodec::kMpeg4, 704, 576, 4, 2},
                    ClipCase{VideoCodec::kMpeg4, 1920, 1080, 3, 2}),
    [](const auto& info) { return Describe(info.param); });

TEST(RoundTrip, FullRangeH264DecodesAsJpegRangeAndStillReads) {
  // The trailing fields are first_number 7 and full_range true, so picture 1 must read 8 and the
  // decoder must report the JPEG-range format.
  const auto frames = EncodeClip({VideoCodec::kH264, 352, 288, 2, 2, 7, true});
  const auto decoded = DecodeWithLibavcodec(VideoCodec::kH264, frames);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].format, AV_PIX_FMT_YUVJ420P);
  EXPECT_EQ(ReadFrameNumberYuy2(decoded[1].yuy2.data(), 352, 288), 8);
}

TEST(RoundTrip, BFramesComeOutOfOrderAndDecodeBackInPictureOrder) {
  ClipOptions o;
  o.frame_count = 12;
  o.gop = 6;
  o.first_number = 20;
  o.b_frames = 2;
  const auto frames = EncodeClip(o);
  ASSERT_EQ(frames.size(), 12u);
  // A fixed I/P B B pattern: each reference frame is sent ahead of the two pictures before it.
  std::vector<int> numbers;
  for (const EncodedFrame& f : frames) {
    numbers.push_back(f.number);
    // Key frames are the pictures numbered 20 and 26, at the start of each six-picture group.
    EXPECT_EQ(f.key, (f.number - 20) % 6 == 0) << f.index;
  }
  EXPECT_EQ(numbers, (std::vector<int>{20, 23, 21, 22, 25, 24, 26, 29, 27, 28, 31, 30}));
  const auto decoded = DecodeWithLibavcodec(VideoCodec::kH264, frames);
  ASSERT_EQ(decoded.size(), frames.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // The decoder reorders its output, so output i must be picture 20 + i even though the packets
    // arrived out of order.
    EXPECT_EQ(ReadFrameNumberYuy2(decoded[i].yuy2.data(), 352, 288), 20 + static_cast<int>(i));
  }
}

TEST(EncodeClip, RefusesOptionsItCannotHonour) {
  ClipOptions mpeg4_b_frames;
  mpeg4_b_frames.codec = VideoCodec::kMpeg4;
  mpeg4_b_frames.b_frames = 2;
  ClipOptions negative_b_frames;
  negative_b_frames.b_frames = -1;
  // The positional fields are codec, width, height, frame_count, gop and first_number. Each case
  // breaks one check in EncodeClip: width under 16, gop 0, first_number 0xFFFF with two frames,
  // B-frames with MPEG-4, and a negative B-frame count.
  const ClipOptions cases[] = {
      {VideoCodec::kH264, 8, 288, 1, 1, 0},            // too narrow
      {VideoCodec::kH264, 352, 288, 1, 0, 0},          // no key frame interval
      {VideoCodec::kMpeg4, 352, 288, 2, 1, 0xFFFF},    // number past the pattern's range
      mpeg4_b_frames,                                  // B-frames are made for H.264 only
      negative_b_frames,
  };
  for (const ClipOptions& o : cases) EXPECT_THROW(EncodeClip(o), std::runtime_error);
}

// A picture drawn with the pattern, packed to YUY2.
std::vector<std::uint8_t> PatternYuy2(int number, int w, int h) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
  // The chroma planes are (w + 1) / 2 by (h + 1) / 2, as 4:2:0 needs. Only luma is copied into the
  // result, and every chroma byte is set to a neutral 128.
  std::vector<std::uint8_t> u(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2));
  std::vector<std::uint8_t> v(u.size());
  DrawFrameNumber(number, w, h, y.data(), w, u.data(), (w + 1) / 2, v.data(), (w + 1) / 2);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 2);
  for (std::size_t i = 0; i < y.size(); ++i) {
    out[i * 2] = y[i];
    out[i * 2 + 1] = 128;
  }
  return out;
}

TEST(FrameNumberReader, ReadsScaledOddSizedAndBottomUpPictures) {
  const int w = 704, h = 576;
  const auto big = PatternYuy2(0xA5C3, w, h);
  // Nearest-neighbour shrink to an odd size, as a renderer's scaler might.
  const int sw = 175, sh = 143;
  std::vector<std::uint8_t> small(static_cast<std::size_t>(sw) * sh * 2);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      // Target (x, y) takes source (x * w / sw, y * h / sh); for example, x = 174 maps to 174 *
      // 704 / 175 = 699. Only luma is written, so chroma stays 0.
      const std::size_t from = (static_cast<std::size_t>(y * h / sh) * w + x * w / sw) * 2;
      small[(static_cast<std::size_t>(y) * sw + x) * 2] = big[from];
    }
  }
  EXPECT_EQ(ReadFrameNumberYuy2(small.data(), sw, sh), 0xA5C3);

  // BGR24 bottom-up with padded rows, read through a negative stride; and XRGB top-down.
  const std::ptrdiff_t bgr_stride = (w * 3 + 3) & ~3;
  // Rows are padded to a multiple of four bytes; 704 x 3 = 2112 already is one.
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bgr_stride) * h);
  std::vector<std::uint8_t> xrgb(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t luma = big[(static_cast<std::size_t>(y) * w + x) * 2];
      // Picture row y is stored at row h - 1 - y, so the top of the picture is last in memory.
      std::fill_n(&bgr[(h - 1 - y) * bgr_stride + x * 3], 3, luma);
      std::fill_n(&xrgb[(static_cast<std::size_t>(y) * w + x) * 4], 4, luma);
    }
  }
  // The reader starts at the last stored row, which is the picture's top, and steps back one
  // stride per row, reading 3 bytes per pixel.
  EXPECT_EQ(ReadFrameNumberRgb(&bgr[(h - 1) * bgr_stride], w, h, -bgr_stride, 3), 0xA5C3);
  EXPECT_EQ(ReadFrameNumberRgb(xrgb.data(), w, h, w * 4, 4), 0xA5C3);
}

TEST(FrameNumberReader, PicturesWithoutThePatternReadAsNothing) {
  const int w = 352, h = 288;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h * 2, 128);
  std::vector<std::uint8_t> black(grey.size(), 16);
  // Black is luma 16 on even bytes with neutral chroma 128 on odd bytes.
  for (std::size_t i = 1; i < black.size(); i += 2) black[i] = 128;
  std::vector<std::uint8_t> noise(grey.size());
  // A fixed seed makes the noise the same on every run.
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  auto mirrored = PatternYuy2(1234, w, h);  // left-right mirrored pattern breaks the check cells
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      std::swap(mirrored[(static_cast<std::size_t>(y) * w + x) * 2],
                mirrored[(static_cast<std::size_t>(y) * w + (w - 1 - x)) * 2]);
    }
  }
  EXPECT_EQ(ReadFrameNumberYuy2(grey.data(), w, h), std::nullopt);
  EXPECT_EQ(ReadFrameNumberYuy2(black.data(), w, h), std::nullopt);
  EXPECT_EQ(ReadFrameNumberYuy2(noise.data(), w, h), std::nullopt);
  // A 4x2 picture must read as nothing rather than fail.
  EXPECT_EQ(ReadFrameNumberYuy2(grey.data(), 4, 2), std::nullopt);
  EXPECT_EQ(ReadFrameNumberYuy2(PatternYuy2(1234, w, h).data(), w, h), 1234);
  // The mirrored picture is only required not to read as 1234; it may read as nothing or as some
  // other number.
  EXPECT_NE(ReadFrameNumberYuy2(mirrored.data(), w, h), std::optional<int>(1234));
}

TEST(AlawTone, KnownCodesOfTheStandard) {
  // Each pair is a linear sample and the byte LinearToAlaw must give for it, covering both signs
  // and both ends of the 16-bit range.
  const std::pair<std::int16_t, std::uint8_t> cases[] = {
      {0, 0xD5},   {-1, 0x55},    {15, 0xD5},     {16, 0xD4},  {-17, 0x54},
      {256, 0xC5},  // first code of segment 1
      {512, 0xF5},  // first code of segment 2
      {32767, 0xAA}, {-32768, 0x2A},
  };
  for (const auto& [linear, code] : cases) {
    EXPECT_EQ(LinearToAlaw(linear), code) << linear;
  }
}

TEST(AlawTone, LibavcodecDecodesItBackToTheSine) {
  const int n = 800;
  const auto tone = MakeAlawTone(1000.0, n, 12000);
  ASSERT_EQ(tone.size(), static_cast<std::size_t>(n));
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  // The decoder is given the tone's rate and one channel, so each A-law byte is one sample.
  ctx->sample_rate = kToneSampleRate;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(av_new_packet(pkt, n), 0);
  std::copy(tone.begin(), tone.end(), pkt->data);
  ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
  AVFrame* frame = av_frame_alloc();
  // The whole tone goes in as one packet and comes back as one frame of 800 signed 16-bit samples.
  ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
  ASSERT_EQ(frame->nb_samples, n);
  const auto* pcm = reinterpret_cast<const std::int16_t*>(frame->data[0]);
  for (int i = 0; i < n; ++i) {
    // At a peak of 12000 the allowed error is 375 + 16 = 391; near zero crossings it is 16.
    const double want = 12000 * std::sin(2 * std::numbers::pi * 1000.0 * i / kToneSampleRate);
    // A-law keeps about 5 significant bits: the step is at most 1/32 of the magnitude plus one.
    ASSERT_NEAR(pcm[i], want, std::abs(want) / 32 + 16) << i;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

TEST(WriteElementaryStream, StreamAndIndexDescribeEveryFrame) {
  const auto frames = EncodeClip({VideoCodec::kMpeg4, 352, 288, 4, 2, 0});
  // The process id in the directory name keeps concurrent test processes out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("test_media_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / ("clip." + StreamExtension(VideoCodec::kMpeg4));
  WriteElementaryStream(path, frames);

  std::ifstream stream(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
  std::ifstream index(path.string() + ".idx");
  int i = 0, key = 0;
  std::size_t offset = 0, size = 0;
  int lines = 0;
  // Reads "index key offset size" lines until parsing fails; offset and size keep the last line's
  // values after the loop.
  while (index >> i >> key >> offset >> size) {
    ASSERT_LT(lines, 4);
    EXPECT_EQ(i, lines);
    EXPECT_EQ(key != 0, frames[lines].key);
    // Asserted before std::equal, so the comparison never reads past the stream bytes.
    ASSERT_LE(offset + size, bytes.size());
    EXPECT_TRUE(std::equal(frames[lines].bytes.begin(), frames[lines].bytes.end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
    ++lines;
  }
  EXPECT_EQ(lines, 4);
  // The last frame must end exactly at the end of the stream, so the file holds nothing after the
  // frames.
  EXPECT_EQ(offset + size, bytes.size());
  std::filesystem::remove_all(dir);
}

}  // namespace

// The scene clip moves and is coloured like video, and every picture still carries its number
// in the band along its top.
TEST(MovingSceneClip, MovesInColourAndKeepsItsNumbersInTheBand) {
  ClipOptions o;
  o.width = 320;
  o.height = 240;
  o.frame_count = 30;
  o.first_number = 700;
  o.picture = ClipOptions::Picture::kMovingScene;
  // kH264 matches the default codec in ClipOptions, which o leaves unchanged.
  const auto decoded = DecodeWithLibavcodec(VideoCodec::kH264, EncodeClip(o));
  ASSERT_EQ(decoded.size(), 30u);
  const int band = SceneBandHeight(o.height);
  const std::size_t row_bytes = static_cast<std::size_t>(o.width) * 2;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto& d = decoded[i];
    // Passing the band's height as the picture height hands the reader only the top rows, which
    // are contiguous from the start of the buffer.
    EXPECT_EQ(ReadFrameNumberYuy2(d.yuy2.data(), d.width, band),
              o.first_number + static_cast<int>(i))
        << "picture " << i;
  }
  // Moving: a second later a good share of the scene's luma has changed.
  long changed = 0;
  long coloured = 0;
  // Both counts skip the band. "changed" compares pictures 0 and 25, which are one second apart at
  // 25 per second. "coloured" counts chroma bytes of picture 0 that lie more than 24 from neutral.
  for (int y = band; y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x) {
      const std::size_t at = y * row_bytes + x * 2;
      if (std::abs(decoded[0].yuy2[at] - decoded[25].yuy2[at]) > 24) ++changed;
      if (std::abs(decoded[0].yuy2[at + 1] - 128) > 24) ++coloured;
    }
  }
  const long pixels = static_cast<long>(o.height - band) * o.width;
  // The thresholds are 5% of the scene's pixels changed and 25% coloured.
  EXPECT_GT(changed, pixels / 20);
  EXPECT_GT(coloured, pixels / 4);
  // The whole picture does not read as a number: it is no longer a plain code picture.
  EXPECT_FALSE(ReadFrameNumberYuy2(decoded[3].yuy2.data(), o.width, o.height).has_value());
}

}  // namespace test_media
