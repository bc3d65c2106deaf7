/*
 * Checks payload playback into a CWaveAudio backed by a memory device. G.711 payloads should go
 * out in blocks of 1,024 codes with the rest last, and blocks beyond the free buffers should be
 * dropped. Voice frames should be decoded only within the length given. After each run the card
 * plays everything, and the samples are compared with the source tone within a tolerance.
 */
#include "engine/audio/audio_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio/memory_device.h"
#include "platform/hivoice/g711.h"
#include "testing/harness/tone.h"

namespace {

using engine::audio::G711Law;
using engine::audio::PlayG711Payload;
using engine::audio::PlayVoicePayload;

std::vector<std::int16_t> AsSamples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct Player {
  Player() : device(std::make_shared<platform::audio::MemoryAudioDevice>()), audio(device) {
    EXPECT_TRUE(audio.OpenPlayback(2));
  }
  std::vector<std::int16_t> Played() {
    // Asking for far more bytes than any test queues drains every block the card holds.
    device->output(0)->Play(1 << 20);
    return AsSamples(device->output(0)->played());
  }
  std::shared_ptr<platform::audio::MemoryAudioDevice> device;
  CWaveAudio audio;
};

TEST(G711Playback, PayloadIsPlayedInBlocksOf1024CodesThenTheRest) {
  Player player;
  _G711_BUFFER buffer{};
  const auto tone = testing_support::Tone(700, 10000, 2500);
  std::vector<std::uint8_t> alaw(tone.size());
  platform::hivoice::CompressALaw(tone.data(), tone.size(), alaw.data());
  // 2,500 codes give 1,024 + 1,024 + 452, so three blocks.
  EXPECT_EQ(PlayG711Payload(player.audio, buffer, alaw, G711Law::kALaw), 3);
  const auto played = player.Played();
  EXPECT_LE(testing_support::MaxDifference(played, tone), 320);
  // Expansion touches only the code and PCM areas; the head stays zero.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.head, buffer.head + 52), std::vector<std::uint8_t>(52, 0));
}

TEST(G711Playback, BlocksBeyondTheFreeBuffersAreDropped) {
  Player player;
  _G711_BUFFER buffer{};
  const std::vector<std::uint8_t> payload(9 * 1024, 0xD5);
  // Nothing plays between the nine writes, so only as many blocks as there are free buffers are
  // taken, and the ninth is dropped.
  EXPECT_EQ(PlayG711Payload(player.audio, buffer, payload, G711Law::kMuLaw), 8);
}

// A device payload: six voice frames of 160 samples, each in a 168-byte slot.
std::vector<std::uint8_t> VoicePayload(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> payload(6 * 168, 0);
  HI_VOICE_STATE_S enc{};
  EXPECT_EQ(HI_VOICE_EncReset(&enc, HI_VOICE_TYPE_G711A), HI_VOICE_OK);
  for (int i = 0; i < 6; ++i) {
    std::int32_t bytes = 0;
    // Each frame starts its own slot; the bytes of a slot after the frame stay zero.
    EXPECT_EQ(HI_VOICE_EncodeFrame(&enc, pcm.data() + i * 160, 160, payload.data() + i * 168, 168,
                                   &bytes),
              HI_VOICE_OK);
  }
  return payload;
}

TEST(VoicePlayback, FramesAreDecodedWithinThePayloadsLength) {
  const auto tone = testing_support::Tone(350, 8000, 960);
  const auto payload = VoicePayload(tone);
  struct Case {
    const char* what;
    std::size_t length;
    int corrupt_frame;  // -1: none
    int blocks;
  };
  // 336 + 164 gives the third frame 164 bytes from offset 336, enough for it, so three blocks.
  // With 400 it gets 64 and is refused, leaving two. Changing byte 1 of frame 2 (offset 337) makes
  // only that frame fail, leaving five.
  const Case cases[] = {
      {"whole payload", payload.size(), -1, 6},
      {"third frame exactly fits", 336 + 164, -1, 3},
      {"third frame cut short", 400, -1, 2},
      {"bad head in frame 3", payload.size(), 2, 5},
  };
  for (const Case& c : cases) {
    Player player;
    CHiVoiceDecoder decoder;
    auto bytes = payload;
    if (c.corrupt_frame >= 0) bytes[c.corrupt_frame * 168 + 1] = 0x03;
    EXPECT_EQ(PlayVoicePayload(player.audio, decoder, std::span(bytes.data(), c.length)), c.blocks)
        << c.what;
    const auto played = player.Played();
    // Each accepted frame plays 160 samples, so the played length shows exactly which frames got
    // through.
    ASSERT_EQ(played.size(), static_cast<std::size_t>(c.blocks) * 160) << c.what;
    if (c.corrupt_frame < 0) {
      EXPECT_LE(testing_support::MaxDifference(
                    played, std::vector<std::int16_t>(tone.begin(), tone.begin() + played.size())),
                300)
          << c.what;
    }
  }
}

}  // namespace
