// G.711 companding checked against libavcodec's pcm_alaw / pcm_mulaw codecs, an independent
// implementation of the same ITU-T tables, over every input value.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hivoice/g711.h"

namespace {

using platform::hivoice::ALawToLinear;
using platform::hivoice::CompressALaw;
using platform::hivoice::ExpandALaw;
using platform::hivoice::ExpandMuLaw;

// Opens an 8 kHz mono signed 16-bit context for the given codec; a failed open frees the context,
// so callers see null.
AVCodecContext* OpenCodec(const AVCodec* codec) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 8000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&context->ch_layout, 1);
  if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  return context;
}

// Sends every sample as one frame and collects every packet the encoder hands back; the caller
// checks that one code came out per sample.
std::vector<std::uint8_t> ReferenceEncode(AVCodecID id, const std::vector<std::int16_t>& pcm) {
  AVCodecContext* context = OpenCodec(avcodec_find_encoder(id));
  // A missing or unopenable encoder fails the test and yields an empty vector, which the caller's
  // size assertion then catches.
  EXPECT_NE(context, nullptr);
  if (context == nullptr) return {};
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = 8000;
  frame->nb_samples = static_cast<int>(pcm.size());
  av_channel_layout_default(&frame->ch_layout, 1);
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  // Mono packed 16-bit samples lie in data[0], two bytes each.
  std::memcpy(frame->data[0], pcm.data(), pcm.size() * 2);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(avcodec_send_frame(context, frame), 0);
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(context, packet) == 0) {
    out.insert(out.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return out;
}

// Decodes all the codes as a single packet and joins the samples of each frame returned.
std::vector<std::int16_t> ReferenceDecode(AVCodecID id, const std::vector<std::uint8_t>& codes) {
  AVCodecContext* context = OpenCodec(avcodec_find_decoder(id));
  EXPECT_NE(context, nullptr);
  if (context == nullptr) return {};
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(av_new_packet(packet, static_cast<int>(codes.size())), 0);
  std::memcpy(packet->data, codes.data(), codes.size());
  EXPECT_EQ(avcodec_send_packet(context, packet), 0);
  std::vector<std::int16_t> out;
  AVFrame* frame = av_frame_alloc();
  while (avcodec_receive_frame(context, frame) == 0) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
    out.insert(out.end(), samples, samples + frame->nb_samples);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

// Holds each code once and in order, so a code's index equals its value.
std::vector<std::uint8_t> AllCodes() {
  std::vector<std::uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<std::uint8_t>(i);
  return codes;
}

// libavcodec builds its encoder from a look-up table at 14-bit resolution whose decisions near
// some levels differ from G.711's reference (G.191: one's complement for negative samples,
// decisions by segment interval). So a sample may differ only by taking the other of the two
// levels around it, and only near a level (a few per cent of all samples).
TEST(G711, ALawCompressionMatchesReferenceForEverySample) {
  std::vector<std::int16_t> pcm(65536);
  // Index 0 holds -32768 and index 65535 holds 32767, so every 16-bit input appears exactly once.
  for (int i = 0; i < 65536; ++i) pcm[i] = static_cast<std::int16_t>(i - 32768);
  const auto expected = ReferenceEncode(AV_CODEC_ID_PCM_ALAW, pcm);
  ASSERT_EQ(expected.size(), pcm.size());
  std::vector<std::uint8_t> ours(pcm.size());
  // Our encoder runs over the same 65536 inputs into a buffer of the same size.
  CompressALaw(pcm.data(), pcm.size(), ours.data());
  int differing = 0;
  for (int i = 0; i < 65536; ++i) {
    if (ours[i] == expected[i]) continue;
    ++differing;
    // A differing code is accepted only if the two decoded levels bracket the input and lie no
    // more than 1024 apart, which is the step of A-law's top segment at 16-bit scale.
    const int x = pcm[i];
    const int mine = ALawToLinear(ours[i]);
    const int theirs = ALawToLinear(expected[i]);
    ASSERT_LE(std::min(mine, theirs), x) << "sample " << x;
    ASSERT_GE(std::max(mine, theirs), x) << "sample " << x;
    ASSERT_LE(std::abs(mine - theirs), 1024) << "not neighbouring levels at " << x;
  }
  // 1500 of 65536 is about 2.3 per cent, the bound on how often the two encoders may disagree.
  EXPECT_LT(differing, 1500);
}

// Expansion has no decision to differ on, so each of the 256 codes must decode to the reference's
// exact value for both laws.
TEST(G711, ExpansionMatchesReferenceForEveryCode) {
  struct Case {
    AVCodecID id;
    void (*expand)(const std::uint8_t*, std::size_t, std::int16_t*);
  };
  // Each case pairs libavcodec's codec id with the expander it checks.
  for (const Case& c : {Case{AV_CODEC_ID_PCM_ALAW, ExpandALaw}, Case{AV_CODEC_ID_PCM_MULAW, ExpandMuLaw}}) {
    const auto codes = AllCodes();
    const auto expected = ReferenceDecode(c.id, codes);
    ASSERT_EQ(expected.size(), codes.size());
    std::vector<std::int16_t> ours(codes.size());
    c.expand(codes.data(), codes.size(), ours.data());
    EXPECT_EQ(ours, expected) << avcodec_get_name(c.id);
  }
}

}  // namespace
