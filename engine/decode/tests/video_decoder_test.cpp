/*
 * Tests the decoders through CreateVideoDecoder, using clips from test_media::EncodeClip whose
 * frames carry a number that ReadFrameNumberYuy2 reads back from a YUY2 picture. The checks cover
 * codec choice by byte, scaling to the configured size, and the exact YUY2 layout and kept planes
 * against a plain libavcodec decode. They also cover packing on demand, full-range luma, failing
 * and garbage input, resizing for each codec, and opening and closing from several threads. Most
 * tests run once per codec.
 */
#include "engine/decode/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode/h264_decoder.h"
#include "engine/decode/mpeg4_decoder.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace engine {
namespace {

using test_media::EncodedFrame;
using test_media::VideoCodec;

// Any nonzero byte selects H.264 in CreateVideoDecoder, so 1 and 0 pick each codec.
std::uint8_t CodecByte(VideoCodec c) { return c == VideoCodec::kH264 ? 1 : 0; }

std::string CodecName(VideoCodec c) { return c == VideoCodec::kH264 ? "H264" : "Mpeg4"; }

// Decodes every frame and reads each picture's number at the configured size.
std::vector<std::optional<int>> DecodeNumbers(CVideoDecoder& decoder,
                                              const std::vector<EncodedFrame>& frames, int width,
                                              int height) {
  std::vector<std::optional<int>> numbers;
  for (const EncodedFrame& f : frames) {
    // Reset per frame, since DecodeFrame leaves it untouched when no picture comes out; such a
    // frame is recorded as nullopt.
    std::uint8_t* picture = nullptr;
    EXPECT_EQ(decoder.DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &picture),
              kDecodeConsumed)
        << "frame " << f.index;
    numbers.push_back(picture ? test_media::ReadFrameNumberYuy2(picture, width, height)
                              : std::nullopt);
  }
  return numbers;
}

// Expected numbers first to first + count - 1; Counting(100, 4) gives 100, 101, 102, 103.
std::vector<std::optional<int>> Counting(int first, int count) {
  std::vector<std::optional<int>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(first + i);
  return out;
}

TEST(CreateVideoDecoder, CodecByteChoosesTheImplementation) {
  // Only 0 picks MPEG-4; 1, 2 and 255 all pick H.264.
  const std::pair<std::uint8_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {255, true}};
  for (const auto& [byte, h264] : cases) {
    const auto d = CreateVideoDecoder(byte);
    ASSERT_TRUE(d) << int(byte);
    EXPECT_EQ(dynamic_cast<CH264Decoder*>(d.get()) != nullptr, h264) << int(byte);
    // Each byte must yield exactly one of the two classes.
    EXPECT_EQ(dynamic_cast<CMpeg4Decoder*>(d.get()) != nullptr, !h264) << int(byte);
  }
}

struct StreamCase {
  VideoCodec codec;
  int stream_width;
  int stream_height;
  int out_width;
  int out_height;
  bool full_range = false;
};

// Used as the test name, e.g. H264_704x576_to_352x288, with _full_range appended for full-range
// streams.
std::string Describe(const StreamCase& c) {
  return CodecName(c.codec) + "_" + std::to_string(c.stream_width) + "x" +
         std::to_string(c.stream_height) + "_to_" + std::to_string(c.out_width) + "x" +
         std::to_string(c.out_height) + (c.full_range ? "_full_range" : "");
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << Describe(c); }

std::string StreamCaseName(const testing::TestParamInfo<StreamCase>& info) {
  return Describe(info.param);
}

class DecodeStream : public testing::TestWithParam<StreamCase> {};

// Whatever the stream's own size and range, every picture comes out at exactly the configured
// size and carries its frame's number, in order.
TEST_P(DecodeStream, NumbersComeBackInOrderAtTheConfiguredSize) {
  const StreamCase c = GetParam();
  // Four frames numbered from 100 at the stream's own size and range, as Counting(100, 4) expects.
  const auto frames = test_media::EncodeClip(
      {c.codec, c.stream_width, c.stream_height, 4, 2, 100, c.full_range});
  auto decoder = CreateVideoDecoder(CodecByte(c.codec));
  ASSERT_TRUE(decoder->InitDecode(c.out_width, c.out_height));
  EXPECT_EQ(DecodeNumbers(*decoder, frames, c.out_width, c.out_height), Counting(100, 4));
}

// Cases mix the same size, scaling up and down, odd and small output sizes, and full-range input.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeStream,
    testing::Values(StreamCase{VideoCodec::kH264, 352, 288, 352, 288},
                    StreamCase{VideoCodec::kH264, 704, 576, 704, 576},
                    StreamCase{VideoCodec::kH264, 1920, 1080, 1920, 1080},
                    StreamCase{VideoCodec::kMpeg4, 352, 288, 352, 288},
                    StreamCase{VideoCodec::kMpeg4, 704, 576, 704, 576},
                    StreamCase{VideoCodec::kMpeg4, 1920, 1080, 1920, 1080},
                    // A stream whose size differs from InitDecode's is scaled into it.
                    StreamCase{VideoCodec::kH264, 704, 576, 352, 288},
                    StreamCase{VideoCodec::kH264, 352, 288, 704, 576},
                    StreamCase{VideoCodec::kMpeg4, 1920, 1080, 704, 576},
                    StreamCase{VideoCodec::kMpeg4, 352, 288, 704, 576},
                    // Odd widths and widths that are not whole runs of 16 pixels.
                    StreamCase{VideoCodec::kH264, 352, 288, 351, 288},
                    StreamCase{VideoCodec::kH264, 352, 288, 360, 290},
                    StreamCase{VideoCodec::kMpeg4, 352, 288, 353, 17},
                    StreamCase{VideoCodec::kH264, 360, 240, 360, 240},
                    StreamCase{VideoCodec::kH264, 352, 288, 352, 288, true},
                    StreamCase{VideoCodec::kH264, 352, 288, 177, 145, true}),
    StreamCaseName);

// Plain libavcodec decode of the same frames: the reference for the decoder's own pictures.
struct PlainDecoder {
  // Opened with default options, so the reference shares none of the session's thread or low-delay
  // settings.
  explicit PlainDecoder(VideoCodec codec) {
    const AVCodec* c =
        avcodec_find_decoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    ctx = avcodec_alloc_context3(c);
    avcodec_open2(ctx, c, nullptr);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~PlainDecoder() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  // True only when the packet is accepted and a frame comes out at once; the caller asserts this
  // for each frame.
  bool Decode(const EncodedFrame& f) {
    av_new_packet(pkt, static_cast<int>(f.bytes.size()));
    std::copy(f.bytes.begin(), f.bytes.end(), pkt->data);
    const int sent = avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    return sent == 0 && avcodec_receive_frame(ctx, frame) == 0;
  }
  AVCodecContext* ctx;
  AVPacket* pkt;
  AVFrame* frame;
};

class SameSizePicture : public testing::TestWithParam<VideoCodec> {};

// At the stream's own size the picture is the decoded 4:2:0 frame packed Y0 U Y1 V, both rows of
// a pair sharing one chroma row.
TEST_P(SameSizePicture, IsThePlanarFramePackedAsYuy2) {
  const int w = 352, h = 288;
  const auto frames = test_media::EncodeClip({GetParam(), w, h, 2, 2, 5});
  auto decoder = CreateVideoDecoder(CodecByte(GetParam()));
  ASSERT_TRUE(decoder->InitDecode(w, h));
  PlainDecoder plain(GetParam());
  for (const EncodedFrame& f : frames) {
    std::uint8_t* picture = nullptr;
    ASSERT_EQ(decoder->DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &picture),
              kDecodeConsumed);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(plain.Decode(f));
    // The reference frame decoded from the same bytes; both must agree sample for sample.
    const AVFrame* ref = plain.frame;
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        // Each pixel pair takes four bytes: for x = 4, y = 3 the group starts at (3 * 352 + 4) * 2
        // = 2120 and its chroma comes from row 1, column 2 of U and V.
        const std::uint8_t* p = picture + (y * w + x) * 2;
        const std::uint8_t* ly = ref->data[0] + y * ref->linesize[0];
        const std::uint8_t u = ref->data[1][(y / 2) * ref->linesize[1] + x / 2];
        const std::uint8_t v = ref->data[2][(y / 2) * ref->linesize[2] + x / 2];
        mismatches += p[0] != ly[x] || p[1] != u || p[2] != ly[x + 1] || p[3] != v;
      }
    }
    EXPECT_EQ(mismatches, 0) << "frame " << f.index;
    // The codec's own planes come with the picture: the same samples.
    platform::gfx::PlanarPicture planes;
    ASSERT_TRUE(decoder->LastPlanes(&planes));
    // The planes report the configured size, here equal to the stream's.
    ASSERT_EQ(planes.size, (platform::gfx::Size{w, h}));
    int plane_mismatches = 0;
    for (int y = 0; y < h; ++y) {
      // Only the visible width of each row is compared; the planes' pitch may be wider.
      plane_mismatches += !std::equal(planes.y + y * planes.y_pitch, planes.y + y * planes.y_pitch + w,
                                      ref->data[0] + y * ref->linesize[0]);
    }
    for (int y = 0; y < h / 2; ++y) {
      plane_mismatches +=
          !std::equal(planes.u + y * planes.u_pitch, planes.u + y * planes.u_pitch + w / 2,
                      ref->data[1] + y * ref->linesize[1]) ||
          !std::equal(planes.v + y * planes.v_pitch, planes.v + y * planes.v_pitch + w / 2,
                      ref->data[2] + y * ref->linesize[2]);
    }
    EXPECT_EQ(plane_mismatches, 0) << "frame " << f.index;
  }
}

// A picture scaled from the stream's size is not its planes interleaved: no planes are given.
TEST_P(SameSizePicture, APictureOfAnotherSizeComesWithoutPlanes) {
  const auto frames = test_media::EncodeClip({GetParam(), 352, 288, 2, 2, 5});
  auto decoder = CreateVideoDecoder(CodecByte(GetParam()));
  ASSERT_TRUE(decoder->InitDecode(704, 576));
  platform::gfx::PlanarPicture planes;
  // Before any decode there is no kept frame, so LastPlanes already fails.
  EXPECT_FALSE(decoder->LastPlanes(&planes));
  std::uint8_t* picture = nullptr;
  ASSERT_EQ(decoder->DecodeFrame(frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size()),
                                 &picture),
            kDecodeConsumed);
  ASSERT_NE(picture, nullptr);
  // 352 x 288 scaled into 704 x 576 is no interleave of the codec's planes, so the picture comes
  // without planes.
  EXPECT_FALSE(decoder->LastPlanes(&planes));
}

// Packed on demand, a picture drawn from its planes is packed only when asked for, into the
// very bytes packing at once gives; a picture of another size is packed at once as before.
TEST_P(SameSizePicture, PackedOnDemandIsTheSamePictureWhenAskedFor) {
  // 352 keeps the stream's size and defers packing; 704 x 576 scales and so packs at once.
  for (const int out_width : {352, 704}) {
    SCOPED_TRACE(out_width);
    const auto frames = test_media::EncodeClip({GetParam(), 352, 288, 4, 2, 5});
    auto eager = CreateVideoDecoder(CodecByte(GetParam()));
    auto lazy = CreateVideoDecoder(CodecByte(GetParam()));
    const int out_height = out_width == 352 ? 288 : 576;
    ASSERT_TRUE(eager->InitDecode(out_width, out_height));
    ASSERT_TRUE(lazy->InitDecode(out_width, out_height));
    ASSERT_TRUE(lazy->PackOnDemand());
    // Two bytes per pixel: the YUY2 size compared below.
    const std::size_t bytes = static_cast<std::size_t>(out_width) * out_height * 2;
    for (const EncodedFrame& f : frames) {
      std::uint8_t* want = nullptr;
      std::uint8_t* got = nullptr;
      ASSERT_EQ(eager->DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &want),
                kDecodeConsumed);
      ASSERT_EQ(lazy->DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &got),
                kDecodeConsumed);
      ASSERT_NE(want, nullptr);
      ASSERT_NE(got, nullptr);
      platform::gfx::PlanarPicture planes;
      const bool deferred = lazy->LastPlanes(&planes);
      // Planes are kept only at the stream's own size, so deferral must happen exactly for width
      // 352.
      EXPECT_EQ(deferred, out_width == 352);
      // Frame 0 is skipped because the buffer then holds whatever its allocation left there.
      if (deferred && f.index > 0) {
        // Not packed yet: the buffer still holds the picture before.
        EXPECT_FALSE(std::equal(got, got + bytes, want)) << "frame " << f.index;
      }
      // Packed returns the same buffer DecodeFrame handed out, now filled with the eager decoder's
      // bytes.
      ASSERT_EQ(lazy->Packed(), got);
      EXPECT_TRUE(std::equal(got, got + bytes, want)) << "frame " << f.index;
      // Asked again (a snapshot after the draw), nothing changes.
      EXPECT_EQ(lazy->Packed(), got);
      EXPECT_TRUE(std::equal(got, got + bytes, want)) << "frame " << f.index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SameSizePicture,
                         testing::Values(VideoCodec::kH264, VideoCodec::kMpeg4),
                         [](const auto& info) { return CodecName(info.param); });

// The full-range source is brought to the video range of YUY2, not copied as it is.
TEST(DecodeFullRange, LumaIsConvertedToVideoRange) {
  const int w = 352, h = 288;
  // Number 0x00FF: the cells of the first row are dark, those of the second light.
  const auto frames = test_media::EncodeClip({VideoCodec::kH264, w, h, 1, 1, 0x00FF, true});
  auto decoder = CreateVideoDecoder(1);
  ASSERT_TRUE(decoder->InitDecode(w, h));
  std::uint8_t* picture = nullptr;
  ASSERT_EQ(decoder->DecodeFrame(frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size()),
                                 &picture),
            kDecodeConsumed);
  ASSERT_NE(picture, nullptr);
  // The check reads the pattern as 8 cells across and 4 down. At 352 x 288 a cell is 44 x 72, so
  // the dark sample is the luma byte at row 36, column 22, offset (36 * 352 + 22) * 2 = 25388.
  const int cell_w = w / 8, cell_h = h / 4;
  const int dark = picture[(cell_h / 2 * w + cell_w / 2) * 2];
  const int light = picture[((cell_h + cell_h / 2) * w + cell_w / 2) * 2];
  // The pattern's 30 and 220 in full range are 16 + v * 219 / 255 in video range.
  EXPECT_NEAR(dark, 16 + 30 * 219 / 255, 4);
  EXPECT_NEAR(light, 16 + 220 * 219 / 255, 4);
}

class DecoderBehaviour : public testing::TestWithParam<VideoCodec> {
 protected:
  VideoCodec codec() const { return GetParam(); }
  std::unique_ptr<CVideoDecoder> Make() { return CreateVideoDecoder(CodecByte(codec())); }
};

TEST_P(DecoderBehaviour, WithoutASuccessfulInitDecodeEveryFrameFails) {
  // One frame is enough, since every decoder must fail it.
  const auto frames = test_media::EncodeClip({codec(), 352, 288, 1, 1, 0});
  // InitDecode must refuse each of these sizes, leaving the decoder closed: zero, 15, negative and
  // 8193 on either side.
  const std::pair<int, int> refused[] = {{0, 0}, {15, 288}, {352, 15}, {-352, 288},
                                         {8193, 288}, {352, 8193}};
  std::vector<std::unique_ptr<CVideoDecoder>> decoders;
  decoders.push_back(Make());  // never initialised
  for (const auto& [w, h] : refused) {
    decoders.push_back(Make());
    EXPECT_FALSE(decoders.back()->InitDecode(w, h)) << w << "x" << h;
  }
  for (const auto& d : decoders) {
    std::uint8_t* picture = nullptr;
    EXPECT_EQ(d->DecodeFrame(frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size()),
                             &picture),
              kDecodeError);
    // The failed call must not write the picture pointer.
    EXPECT_EQ(picture, nullptr);
  }
}

TEST_P(DecoderBehaviour, EmptyPayloadGivesNoPictureAndDecodingGoesOn) {
  const auto frames = test_media::EncodeClip({codec(), 352, 288, 2, 2, 0});
  auto d = Make();
  ASSERT_TRUE(d->InitDecode(352, 288));
  std::uint8_t* picture = nullptr;
  // Non-null data with zero length: the adapters return before reaching the session, so nothing
  // reaches the codec.
  EXPECT_EQ(d->DecodeFrame(frames[0].bytes.data(), 0, &picture), kDecodeConsumed);
  EXPECT_EQ(picture, nullptr);
  // The codec must not have been told the stream ended.
  EXPECT_EQ(DecodeNumbers(*d, frames, 352, 288), Counting(0, 2));
}

TEST_P(DecoderBehaviour, GarbageGivesNoPictureAndTheNextKeyFrameDecodes) {
  const auto frames = test_media::EncodeClip({codec(), 352, 288, 2, 1, 9});
  // A fixed seed keeps the noise the same on every run.
  std::mt19937 rng(11);
  std::vector<std::vector<std::uint8_t>> garbage;
  garbage.emplace_back(1, 0x00);
  garbage.emplace_back(4096, 0x00);
  garbage.emplace_back(4096, 0xFF);
  std::vector<std::uint8_t> noise(20000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  garbage.push_back(noise);
  // Start codes of real headers followed by noise.
  for (const std::uint8_t code : {0x67, 0x65, 0x20, 0xB6}) {
    std::vector<std::uint8_t> g(noise.begin(), noise.begin() + 3000);
    // Bytes 0 to 3 become 0, 0, 0, 1 and byte 4 the header byte from the list; the rest stays
    // noise.
    g[0] = 0;
    g[1] = 0;
    g[2] = 0;
    g[3] = 1;
    g[4] = code;
    garbage.push_back(g);
  }
  // A real key frame cut short.
  garbage.emplace_back(frames[0].bytes.begin(), frames[0].bytes.begin() + 40);

  auto d = Make();
  ASSERT_TRUE(d->InitDecode(352, 288));
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    std::uint8_t* picture = nullptr;
    const int r = d->DecodeFrame(garbage[i].data(), static_cast<int>(garbage[i].size()), &picture);
    // MPEG-4 swallows codec errors and always reports consumed; H.264 may report either.
    if (codec() == VideoCodec::kMpeg4) {
      EXPECT_EQ(r, kDecodeConsumed) << i;
    } else {
      EXPECT_TRUE(r == kDecodeConsumed || r == kDecodeError) << i;
    }
    if (picture != nullptr) {
      // Concealment may hand out a picture, but never a numbered one made of garbage.
      EXPECT_EQ(test_media::ReadFrameNumberYuy2(picture, 352, 288), std::nullopt) << i;
    }
  }
  std::vector<EncodedFrame> second_key = {frames[1]};
  // The clip starts at 9, so frames[1] carries 10 and must decode on its own after all the
  // garbage.
  EXPECT_EQ(DecodeNumbers(*d, second_key, 352, 288), Counting(10, 1));
}

TEST_P(DecoderBehaviour, PictureIsAllocatedOncePerSize) {
  const auto frames = test_media::EncodeClip({codec(), 352, 288, 4, 2, 0});
  auto d = Make();
  ASSERT_TRUE(d->InitDecode(352, 288));
  std::uint8_t* first = nullptr;
  for (const EncodedFrame& f : frames) {
    std::uint8_t* picture = nullptr;
    // The buffer stays put across pictures because SetPictureSize keeps it while the size is
    // unchanged.
    d->DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &picture);
    ASSERT_NE(picture, nullptr);
    if (first == nullptr) first = picture;
    EXPECT_EQ(picture, first) << f.index;
  }
}

TEST_P(DecoderBehaviour, ResizeToAnInvalidSizeFailsAndKeepsTheDecoder) {
  const auto frames = test_media::EncodeClip({codec(), 352, 288, 2, 2, 0});
  auto d = Make();
  ASSERT_TRUE(d->InitDecode(352, 288));
  // Both sizes fail IsValidPictureSize before the codec is touched, so the open decoder keeps
  // decoding at 352 x 288.
  EXPECT_EQ(d->Resize(0, 288), kResizeFailed);
  EXPECT_EQ(d->Resize(352, 9000), kResizeFailed);
  EXPECT_EQ(DecodeNumbers(*d, frames, 352, 288), Counting(0, 2));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderBehaviour,
                         testing::Values(VideoCodec::kH264, VideoCodec::kMpeg4),
                         [](const auto& info) { return CodecName(info.param); });

TEST(H264Resize, SameSizeKeepsTheCodecOpenOtherSizesReopenIt) {
  const auto small = test_media::EncodeClip({VideoCodec::kH264, 352, 288, 4, 2, 0});
  const auto big = test_media::EncodeClip({VideoCodec::kH264, 704, 576, 2, 2, 50});
  auto d = CreateVideoDecoder(1);
  ASSERT_TRUE(d->InitDecode(352, 288));
  EXPECT_EQ(DecodeNumbers(*d, {small[0]}, 352, 288), Counting(0, 1));
  EXPECT_EQ(d->Resize(352, 288), kResizeUnchanged);
  // A P-frame right after still decodes: the reference picture was kept.
  EXPECT_EQ(DecodeNumbers(*d, {small[1]}, 352, 288), Counting(1, 1));

  // Each size change closes and reopens the codec, so the big clip and later small[2] must decode
  // on a fresh codec.
  EXPECT_EQ(d->Resize(704, 576), kResizeReopened);
  EXPECT_EQ(DecodeNumbers(*d, big, 704, 576), Counting(50, 2));
  EXPECT_EQ(d->Resize(352, 288), kResizeReopened);
  EXPECT_EQ(DecodeNumbers(*d, {small[2], small[3]}, 352, 288), Counting(2, 2));
}

TEST(Mpeg4Resize, OutputFollowsTheNewSizeWithTheSameCodec) {
  const auto frames = test_media::EncodeClip({VideoCodec::kMpeg4, 704, 576, 3, 3, 20});
  auto d = CreateVideoDecoder(0);
  ASSERT_TRUE(d->InitDecode(704, 576));
  EXPECT_EQ(DecodeNumbers(*d, {frames[0]}, 704, 576), Counting(20, 1));
  // The MPEG-4 codec is never reopened; the 704 x 576 stream is scaled into each new output size.
  EXPECT_EQ(d->Resize(1920, 1080), kResizeUnchanged);
  EXPECT_EQ(DecodeNumbers(*d, {frames[1]}, 1920, 1080), Counting(21, 1));
  EXPECT_EQ(d->Resize(352, 288), kResizeUnchanged);
  EXPECT_EQ(DecodeNumbers(*d, {frames[2]}, 352, 288), Counting(22, 1));
}

// Channels open and close decoders from their own threads at the same time.
TEST(CodecLock, DecodersOpenAndCloseFromManyThreads) {
  // The frames are encoded, but the threads only open, resize and destroy decoders.
  const auto frames = test_media::EncodeClip({VideoCodec::kH264, 352, 288, 2, 2, 0});
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // (t + round) % 2 alternates the codec by round and offsets it per thread, so both codecs
        // open and close at the same time.
        auto d = CreateVideoDecoder(static_cast<std::uint8_t>((t + round) % 2));
        if (!d->InitDecode(352, 288)) continue;
        // Each thread counts into its own slot of good, so the counters need no lock; all five
        // rounds must succeed.
        if (d->Resize(704, 576) != kResizeFailed) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 5) << t;
  // try_lock succeeding after the joins shows that no decoder left the lock returned by
  // CodecLock() held.
  EXPECT_TRUE(CodecLock().try_lock());
  CodecLock().unlock();
}

}  // namespace
}  // namespace engine
