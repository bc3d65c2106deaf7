/*
 * Drives the voice kit's C API end to end. It covers device-shaped A-law frames through both
 * decoder modes, encode-decode round trips of a tone for every codec type, refusal of malformed
 * heads and bad arguments, A-law to mu-law transcoding, and the version text cut to the capacity.
 * Each test resets its own states, so no state carries over between tests.
 */
#include "platform/hivoice/hi_voice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "testing/harness/tone.h"

namespace {

using testing_support::MaxDifference;
using testing_support::Tone;

// A device voice frame as it lies in a 168-byte slot of an audio payload: head, 160 A-law bytes,
// then slack up to the slot's end.
std::vector<std::uint8_t> DeviceFrame(const std::vector<std::int16_t>& pcm) {
  // 0xEE fills the slot so that the bytes past the frame are non-zero slack the decoder must skip.
  std::vector<std::uint8_t> slot(168, 0xEE);
  slot[0] = 0x00;
  slot[1] = 0x01;
  // The head is written by hand: 80 words for 160 samples, which gives 164 bytes of frame and 4
  // bytes of slack in the 168.
  slot[2] = static_cast<std::uint8_t>(pcm.size() / 2);
  slot[3] = 0x7F;  // never read
  HI_VOICE_STATE_S enc{};
  EXPECT_EQ(HI_VOICE_EncReset(&enc, HI_VOICE_TYPE_G711A), HI_VOICE_OK);
  std::array<std::uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
  std::int32_t bytes = 0;
  EXPECT_EQ(HI_VOICE_EncodeFrame(&enc, pcm.data(), static_cast<std::int32_t>(pcm.size()),
                                 frame.data(), frame.size(), &bytes),
            HI_VOICE_OK);
  // Only the encoder's payload is copied, not its own 4-byte head, so the decoder sees the
  // hand-written head with byte 3 at 0x7F.
  std::memcpy(slot.data() + 4, frame.data() + 4, bytes - 4);
  return slot;
}

TEST(HiVoice, DeviceFramesDecodeOneSamplePerPayloadByteInBothDecoderModes) {
  const auto pcm = Tone(440, 8000, 160);
  const auto slot = DeviceFrame(pcm);
  for (std::int32_t mode : {HI_VOICE_TYPE_G711A, HI_VOICE_TYPE_DEVICE_MODE}) {
    HI_VOICE_STATE_S dec{};
    ASSERT_EQ(HI_VOICE_DecReset(&dec, mode), HI_VOICE_OK);
    std::array<std::int16_t, 512> out{};
    std::int32_t count = -1;
    // slot.size() is 168, so the decoder must take the length from the head and ignore the slack.
    ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, slot.data(), slot.size(), out.data(), out.size(), &count),
              HI_VOICE_OK)
        << mode;
    ASSERT_EQ(count, 160);
    // A-law keeps about 12 bits: within 1/32 of full swing for this amplitude.
    EXPECT_LE(MaxDifference(pcm, {out.begin(), out.begin() + count}), 256) << mode;
  }
}

TEST(HiVoice, EveryCodecRoundTripsATone) {
  struct Case {
    std::int32_t type;
    std::int32_t frame_bytes;  // for 160 samples
    int tolerance;             // after the adaptive codecs have settled
  };
  // Frame sizes for 160 samples are 4 + 160 for G.711, 4 + 160 * bits / 8 for G.726 (44, 64, 84
  // and 104), and 4 + 4 + 80 = 88 for ADPCM.
  const Case cases[] = {
      {HI_VOICE_TYPE_G711A, 164, 256},     {HI_VOICE_TYPE_G711U, 164, 256},
      {HI_VOICE_TYPE_G726_16K, 44, 6000},  {HI_VOICE_TYPE_G726_24K, 64, 3000},
      {HI_VOICE_TYPE_G726_32K, 84, 1500},  {HI_VOICE_TYPE_G726_40K, 104, 800},
      {HI_VOICE_TYPE_ADPCM, 88, 1500},
  };
  // 160 * 8 = 1280 samples make eight frames, each encoded and decoded with the same pair of
  // states, so the adaptive coders carry on from frame to frame.
  const auto pcm = Tone(500, 8000, 160 * 8);
  for (const Case& c : cases) {
    HI_VOICE_STATE_S enc{}, dec{};
    ASSERT_EQ(HI_VOICE_EncReset(&enc, c.type), HI_VOICE_OK);
    ASSERT_EQ(HI_VOICE_DecReset(&dec, c.type), HI_VOICE_OK);
    std::vector<std::int16_t> decoded;
    for (std::size_t at = 0; at < pcm.size(); at += 160) {
      std::array<std::uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
      std::int32_t bytes = 0;
      ASSERT_EQ(HI_VOICE_EncodeFrame(&enc, pcm.data() + at, 160, frame.data(), frame.size(), &bytes),
                HI_VOICE_OK);
      ASSERT_EQ(bytes, c.frame_bytes) << c.type;
      // Byte 1's low two bits are the head word's bits 8-9 and must read 01; byte 2 counts the
      // payload in words.
      EXPECT_EQ(frame[1] & 0x03, 0x01);
      EXPECT_EQ(frame[2] * 2 + 4, bytes);
      std::array<std::int16_t, HI_VOICE_MAX_SAMPLES> out{};
      std::int32_t count = 0;
      ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, frame.data(), bytes, out.data(), out.size(), &count),
                HI_VOICE_OK);
      ASSERT_EQ(count, 160);
      decoded.insert(decoded.end(), out.begin(), out.begin() + count);
    }
    // Judge the second half: G.726 and ADPCM need a few frames to adapt.
    const std::vector<std::int16_t> tail_in(pcm.begin() + 640, pcm.end());
    const std::vector<std::int16_t> tail_out(decoded.begin() + 640, decoded.end());
    EXPECT_LE(MaxDifference(tail_in, tail_out), c.tolerance) << c.type;
  }
}

TEST(HiVoice, BadFramesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> frame;
    std::int32_t available;  // bytes the caller says it holds; -1: the vector's size
    std::int32_t capacity;
    int expected;
  };
  // Builds a frame from head bytes b0 and b1, a word count and byte 3 at 0; the payload is filled
  // with 0xD5 whatever the count says, so the head and the bytes can disagree.
  auto frame = [](std::uint8_t b0, std::uint8_t b1, std::uint8_t words, std::size_t payload) {
    std::vector<std::uint8_t> f{b0, b1, words, 0};
    f.resize(4 + payload, 0xD5);
    return f;
  };
  // How each case fails: 3 bytes fail the 4-byte minimum. A byte 1 of 0x02 still fails with byte 0
  // at 0xFF, because only bits 8-9 count. 160 payload bytes in 163 available leave room for only
  // 159. 41 words give 82 A-law samples, not whole 10 ms. 250 words give 500 samples, over 480.
  // 160 samples do not fit a capacity of 159. -5 fails the minimum before any head byte is read.
  const Case cases[] = {
      {"shorter than a head", {0x00, 0x01, 0x50}, -1, 480, HI_VOICE_ERR_LENGTH},
      {"bits 8-9 are 00", frame(0x00, 0x00, 80, 160), -1, 480, HI_VOICE_ERR_HEAD},
      {"bits 8-9 are 11", frame(0x00, 0x03, 80, 160), -1, 480, HI_VOICE_ERR_HEAD},
      {"bits 8-9 are 10", frame(0xFF, 0x02, 80, 160), -1, 480, HI_VOICE_ERR_HEAD},
      {"zero length", frame(0x00, 0x01, 0, 160), -1, 480, HI_VOICE_ERR_HEAD},
      {"length past the bytes", frame(0x00, 0x01, 80, 160), 163, 480, HI_VOICE_ERR_LENGTH},
      {"not whole 10 ms", frame(0x00, 0x01, 41, 82), -1, 480, HI_VOICE_ERR_LENGTH},
      {"over 480 samples", frame(0x00, 0x01, 250, 500), -1, 512, HI_VOICE_ERR_LENGTH},
      {"output too small", frame(0x00, 0x01, 80, 160), -1, 159, HI_VOICE_ERR_SPACE},
      {"negative byte count", frame(0x00, 0x01, 80, 160), -5, 480, HI_VOICE_ERR_LENGTH},
  };
  HI_VOICE_STATE_S dec{};
  ASSERT_EQ(HI_VOICE_DecReset(&dec, HI_VOICE_TYPE_G711A), HI_VOICE_OK);
  for (const Case& c : cases) {
    std::array<std::int16_t, 512> out{};
    // Starts at 99 so that the check below proves each refusal resets the count to 0.
    std::int32_t count = 99;
    const std::int32_t available =
        c.available == -1 ? static_cast<std::int32_t>(c.frame.size()) : c.available;
    EXPECT_EQ(HI_VOICE_DecodeFrame(&dec, c.frame.data(), available, out.data(), c.capacity, &count),
              c.expected)
        << c.what;
    EXPECT_EQ(count, 0) << c.what;
  }
  // A frame whose head says 82 bytes of G.726-32 (164 samples, not whole 10 ms) is refused too.
  HI_VOICE_STATE_S g726{};
  ASSERT_EQ(HI_VOICE_DecReset(&g726, HI_VOICE_TYPE_G726_32K), HI_VOICE_OK);
  const auto odd = frame(0x00, 0x01, 41, 82);
  std::array<std::int16_t, 512> out{};
  std::int32_t count = 0;
  EXPECT_EQ(HI_VOICE_DecodeFrame(&g726, odd.data(), odd.size(), out.data(), out.size(), &count),
            HI_VOICE_ERR_LENGTH);
}

TEST(HiVoice, StatesAndArgumentsAreChecked) {
  HI_VOICE_STATE_S state{};
  std::array<std::int16_t, 480> pcm{};
  std::array<std::uint8_t, 600> frame{};
  std::int32_t n = 0;
  EXPECT_EQ(HI_VOICE_EncodeFrame(&state, pcm.data(), 160, frame.data(), frame.size(), &n),
            HI_VOICE_ERR_TYPE);  // never reset
  // 99 is no codec type, and the failed reset leaves the state's type at 0.
  EXPECT_EQ(HI_VOICE_DecReset(&state, 99), HI_VOICE_ERR_TYPE);
  EXPECT_EQ(HI_VOICE_DecReset(nullptr, 1), HI_VOICE_ERR_ARGUMENT);
  ASSERT_EQ(HI_VOICE_EncReset(&state, HI_VOICE_TYPE_G711A), HI_VOICE_OK);
  // 0 and -80 are not positive, 79 and 81 are not multiples of 80, and 560 is over 480.
  for (std::int32_t samples : {0, 79, 81, 560, -80}) {
    EXPECT_EQ(HI_VOICE_EncodeFrame(&state, pcm.data(), samples, frame.data(), frame.size(), &n),
              HI_VOICE_ERR_ARGUMENT)
        << samples;
  }
  // 480 A-law samples need 4 + 480 = 484 bytes, so a capacity of 483 is one byte short.
  EXPECT_EQ(HI_VOICE_EncodeFrame(&state, pcm.data(), 480, frame.data(), 483, &n),
            HI_VOICE_ERR_SPACE);
  EXPECT_EQ(HI_VOICE_EncodeFrame(&state, pcm.data(), 480, frame.data(), 484, &n), HI_VOICE_OK);
  EXPECT_EQ(n, 484);
}

TEST(HiVoice, TranscodingKeepsTheSound) {
  HI_VOICE_TRANSCODE_S trans{};
  ASSERT_EQ(HI_VOICE_TransCodeReset(&trans, HI_VOICE_TYPE_G711A, HI_VOICE_TYPE_G711U), HI_VOICE_OK);
  // 240 samples make a 244-byte A-law frame, and the transcoded mu-law frame is the same size,
  // since both laws spend one byte per sample.
  const auto pcm = Tone(300, 12000, 240);
  HI_VOICE_STATE_S enc{}, dec{};
  ASSERT_EQ(HI_VOICE_EncReset(&enc, HI_VOICE_TYPE_G711A), HI_VOICE_OK);
  ASSERT_EQ(HI_VOICE_DecReset(&dec, HI_VOICE_TYPE_G711U), HI_VOICE_OK);
  std::array<std::uint8_t, HI_VOICE_MAX_FRAME_BYTES> alaw{}, mulaw{};
  std::int32_t alaw_bytes = 0, mulaw_bytes = 0, count = 0;
  ASSERT_EQ(HI_VOICE_EncodeFrame(&enc, pcm.data(), 240, alaw.data(), alaw.size(), &alaw_bytes),
            HI_VOICE_OK);
  ASSERT_EQ(HI_VOICE_TransCodeFrame(&trans, alaw.data(), alaw_bytes, mulaw.data(), mulaw.size(),
                                    &mulaw_bytes),
            HI_VOICE_OK);
  EXPECT_EQ(mulaw_bytes, 244);
  std::array<std::int16_t, HI_VOICE_MAX_SAMPLES> out{};
  ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, mulaw.data(), mulaw_bytes, out.data(), out.size(), &count),
            HI_VOICE_OK);
  ASSERT_EQ(count, 240);
  // The tolerance covers two lossy steps: A-law quantising, then mu-law quantising of samples that
  // were already rounded.
  EXPECT_LE(MaxDifference(pcm, {out.begin(), out.begin() + count}), 700);

  alaw[1] = 0x00;  // a bad head is refused, not transcoded
  EXPECT_EQ(HI_VOICE_TransCodeFrame(&trans, alaw.data(), alaw_bytes, mulaw.data(), mulaw.size(),
                                    &mulaw_bytes),
            HI_VOICE_ERR_HEAD);
  // TransCodeFrame zeroes the count before decoding, so a refused frame reports no bytes.
  EXPECT_EQ(mulaw_bytes, 0);
}

TEST(HiVoice, VersionIsCutToTheCapacity) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  // A capacity of 6 leaves room for 5 characters and the NUL at index 5, so index 6 must keep its
  // 'x'.
  ASSERT_EQ(HI_VOICE_GetVersion(text, 6), HI_VOICE_OK);
  EXPECT_EQ(std::strlen(text), 5u);
  EXPECT_EQ(text[6], 'x');
  EXPECT_EQ(HI_VOICE_GetVersion(text, 0), HI_VOICE_ERR_ARGUMENT);
}

}  // namespace
