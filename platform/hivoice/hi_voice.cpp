/*
 * Implements the voice kit's C API over spandsp's G.711, G.726 and IMA ADPCM coders. A reset maps
 * a type number to a codec kind, zeroes the caller's state and builds spandsp's adaptive state
 * inside its opaque bytes; each encode or decode looks the kind up again from the stored type.
 * Encode writes the 4-byte head in front of the payload, and decode checks the head against the
 * bytes and the codec before expanding anything. Transcoding chains one decode into one encode.
 */
#include "platform/hivoice/hi_voice.h"

#include <algorithm>
#include <cstring>

#include "platform/hivoice/spandsp_codecs.h"

namespace {

enum class Kind { kALaw, kMuLaw, kG726, kAdpcm };

struct Codec {
  Kind kind;
  int bits_per_sample;  // G.726 only
};

// The IMA ADPCM variant carries its predictor and step index in 4 bytes ahead of every frame.
constexpr int kAdpcmBlockBytes = 4;

// spandsp's coder states live in the caller's fixed opaque bytes, so the build fails if either one
// outgrows them.
static_assert(sizeof(g726_state_t) <= sizeof(HI_VOICE_STATE_S::opaque));
static_assert(sizeof(ima_adpcm_state_t) <= sizeof(HI_VOICE_STATE_S::opaque));

// Type 0, held by a state that was never reset or whose reset failed, falls to false like any
// unlisted number.
bool LookUp(std::int32_t type, Codec* codec) {
  switch (type) {
    case HI_VOICE_TYPE_G711A:
    case HI_VOICE_TYPE_DEVICE_MODE: *codec = {Kind::kALaw, 8}; return true;
    case HI_VOICE_TYPE_G711U: *codec = {Kind::kMuLaw, 8}; return true;
    case HI_VOICE_TYPE_G726_16K: *codec = {Kind::kG726, 2}; return true;
    case HI_VOICE_TYPE_G726_24K: *codec = {Kind::kG726, 3}; return true;
    case HI_VOICE_TYPE_G726_32K: *codec = {Kind::kG726, 4}; return true;
    case HI_VOICE_TYPE_G726_40K: *codec = {Kind::kG726, 5}; return true;
    case HI_VOICE_TYPE_ADPCM: *codec = {Kind::kAdpcm, 4}; return true;
    default: return false;
  }
}

bool ValidSampleCount(std::int32_t samples) {
  return samples > 0 && samples <= HI_VOICE_MAX_SAMPLES && samples % HI_VOICE_SAMPLE_STEP == 0;
}

// With whole 80-sample blocks every result is even, as the head's word count needs: 160 samples
// give 160 bytes for G.711, 60 for G.726-24, and 4 + 80 = 84 for ADPCM.
std::int32_t PayloadBytesFor(const Codec& codec, std::int32_t samples) {
  switch (codec.kind) {
    case Kind::kALaw:
    case Kind::kMuLaw: return samples;
    case Kind::kG726: return samples * codec.bits_per_sample / 8;
    case Kind::kAdpcm: return kAdpcmBlockBytes + samples / 2;
  }
  return -1;
}

// The inverse of PayloadBytesFor; -1 when no valid sample count gives this payload.
std::int32_t SamplesFor(const Codec& codec, std::int32_t payload) {
  std::int32_t samples = -1;
  switch (codec.kind) {
    case Kind::kALaw:
    case Kind::kMuLaw: samples = payload; break;
    case Kind::kG726:
      if (payload * 8 % codec.bits_per_sample != 0) return -1;
      samples = payload * 8 / codec.bits_per_sample;
      break;
    case Kind::kAdpcm:
      if (payload < kAdpcmBlockBytes) return -1;
      samples = (payload - kAdpcmBlockBytes) * 2;
      break;
  }
  // A payload that splits into whole codes can still fail the 10 ms rule: 82 bytes of G.726-32
  // give 656 / 4 = 164 samples, so the result is -1.
  return ValidSampleCount(samples) ? samples : -1;
}

g726_state_t* G726(HI_VOICE_STATE_S* state) { return reinterpret_cast<g726_state_t*>(state->opaque); }
ima_adpcm_state_t* Adpcm(HI_VOICE_STATE_S* state) {
  return reinterpret_cast<ima_adpcm_state_t*>(state->opaque);
}

int Reset(HI_VOICE_STATE_S* state, std::int32_t type) {
  if (state == nullptr) return HI_VOICE_ERR_ARGUMENT;
  // The type is cleared first, so a failed reset leaves a state that encode and decode refuse with
  // HI_VOICE_ERR_TYPE.
  state->type = 0;
  std::memset(state->opaque, 0, sizeof state->opaque);
  Codec codec;
  if (!LookUp(type, &codec)) return HI_VOICE_ERR_TYPE;
  // The bit rate is the code width times 8000: 2 bits give 16000, and 5 bits give 40000.
  if (codec.kind == Kind::kG726 &&
      g726_init(G726(state), codec.bits_per_sample * 8000, G726_ENCODING_LINEAR,
                G726_PACKING_RIGHT) == nullptr) {
    return HI_VOICE_ERR_TYPE;
  }
  if (codec.kind == Kind::kAdpcm && ima_adpcm_init(Adpcm(state), IMA_ADPCM_DVI4, 0) == nullptr) {
    return HI_VOICE_ERR_TYPE;
  }
  state->type = type;
  return HI_VOICE_OK;
}

}  // namespace

extern "C" {

int HI_VOICE_EncReset(HI_VOICE_STATE_S* state, std::int32_t type) { return Reset(state, type); }
int HI_VOICE_DecReset(HI_VOICE_STATE_S* state, std::int32_t type) { return Reset(state, type); }

int HI_VOICE_EncodeFrame(HI_VOICE_STATE_S* state, const std::int16_t* samples,
                         std::int32_t sample_count, std::uint8_t* frame,
                         std::int32_t frame_capacity, std::int32_t* frame_bytes) {
  if (state == nullptr || samples == nullptr || frame == nullptr || frame_bytes == nullptr) {
    return HI_VOICE_ERR_ARGUMENT;
  }
  *frame_bytes = 0;
  Codec codec;
  if (!LookUp(state->type, &codec)) return HI_VOICE_ERR_TYPE;
  if (!ValidSampleCount(sample_count)) return HI_VOICE_ERR_ARGUMENT;
  const std::int32_t payload = PayloadBytesFor(codec, sample_count);
  // Head and payload must both fit: 480 A-law samples need 4 + 480 = 484 bytes.
  if (frame_capacity < HI_VOICE_HEAD_BYTES + payload) return HI_VOICE_ERR_SPACE;

  std::uint8_t* out = frame + HI_VOICE_HEAD_BYTES;
  std::int32_t produced = payload;
  switch (codec.kind) {
    case Kind::kALaw:
      for (std::int32_t i = 0; i < sample_count; ++i) out[i] = linear_to_alaw(samples[i]);
      break;
    case Kind::kMuLaw:
      for (std::int32_t i = 0; i < sample_count; ++i) out[i] = linear_to_ulaw(samples[i]);
      break;
    case Kind::kG726: produced = g726_encode(G726(state), out, samples, sample_count); break;
    case Kind::kAdpcm: produced = ima_adpcm_encode(Adpcm(state), out, samples, sample_count); break;
  }
  // The adaptive coders report how many bytes they wrote; any count other than the expected
  // payload is refused before a head is written.
  if (produced != payload) return HI_VOICE_ERR_LENGTH;
  // Bytes 0-1 form the little-endian word 0x0100, which sets bits 8-9 to 01; byte 2 counts 16-bit
  // words, so 160 payload bytes write 80.
  frame[0] = 0x00;
  frame[1] = 0x01;
  frame[2] = static_cast<std::uint8_t>(payload / 2);
  frame[3] = 0;
  *frame_bytes = HI_VOICE_HEAD_BYTES + payload;
  return HI_VOICE_OK;
}

int HI_VOICE_DecodeFrame(HI_VOICE_STATE_S* state, const std::uint8_t* frame,
                         std::int32_t frame_bytes, std::int16_t* samples,
                         std::int32_t sample_capacity, std::int32_t* sample_count) {
  if (state == nullptr || frame == nullptr || samples == nullptr || sample_count == nullptr) {
    return HI_VOICE_ERR_ARGUMENT;
  }
  *sample_count = 0;
  Codec codec;
  if (!LookUp(state->type, &codec)) return HI_VOICE_ERR_TYPE;
  if (frame_bytes < HI_VOICE_HEAD_BYTES) return HI_VOICE_ERR_LENGTH;
  // Only bits 8-9 are tested, and these are the low two bits of byte 1, so byte 0 does not matter:
  // a byte 1 of 0x01 passes, while 0x00, 0x02 or 0x03 fail.
  const unsigned head_word = frame[0] | (unsigned{frame[1]} << 8);
  if ((head_word & 0x300) != 0x100) return HI_VOICE_ERR_HEAD;
  const std::int32_t payload = frame[2] * 2;
  if (payload == 0) return HI_VOICE_ERR_HEAD;
  // Bytes past the payload are ignored, so a frame may sit at the start of a larger slot; a
  // negative frame_bytes has already failed the check above.
  if (payload > frame_bytes - HI_VOICE_HEAD_BYTES) return HI_VOICE_ERR_LENGTH;
  const std::int32_t count = SamplesFor(codec, payload);
  if (count < 0) return HI_VOICE_ERR_LENGTH;
  if (count > sample_capacity) return HI_VOICE_ERR_SPACE;

  const std::uint8_t* in = frame + HI_VOICE_HEAD_BYTES;
  std::int32_t produced = count;
  switch (codec.kind) {
    case Kind::kALaw:
      for (std::int32_t i = 0; i < count; ++i) samples[i] = alaw_to_linear(in[i]);
      break;
    case Kind::kMuLaw:
      for (std::int32_t i = 0; i < count; ++i) samples[i] = ulaw_to_linear(in[i]);
      break;
    // The adaptive decoders report how many samples they produced; any count other than the one
    // the head implies is refused.
    case Kind::kG726: produced = g726_decode(G726(state), samples, in, payload); break;
    case Kind::kAdpcm: produced = ima_adpcm_decode(Adpcm(state), samples, in, payload); break;
  }
  if (produced != count) return HI_VOICE_ERR_LENGTH;
  *sample_count = count;
  return HI_VOICE_OK;
}

int HI_VOICE_GetVersion(char* text, std::int32_t capacity) {
  static constexpr char kVersion[] = "voice kit 1.0.0 (G.711, G.726, IMA ADPCM)";
  if (text == nullptr || capacity <= 0) return HI_VOICE_ERR_ARGUMENT;
  // At most capacity - 1 characters are copied, and the text is always terminated: a capacity of 6
  // gives 5 characters with the NUL at index 5.
  const std::size_t n = std::min<std::size_t>(sizeof kVersion - 1, capacity - 1);
  std::memcpy(text, kVersion, n);
  text[n] = '\0';
  return HI_VOICE_OK;
}

int HI_VOICE_TransCodeReset(HI_VOICE_TRANSCODE_S* state, std::int32_t from_type,
                            std::int32_t to_type) {
  if (state == nullptr) return HI_VOICE_ERR_ARGUMENT;
  // Both resets run even when the first one fails, and the decoder's error is reported ahead of
  // the encoder's.
  const int decoder = HI_VOICE_DecReset(&state->decoder, from_type);
  const int encoder = HI_VOICE_EncReset(&state->encoder, to_type);
  return decoder != HI_VOICE_OK ? decoder : encoder;
}

int HI_VOICE_TransCodeFrame(HI_VOICE_TRANSCODE_S* state, const std::uint8_t* in,
                            std::int32_t in_bytes, std::uint8_t* out, std::int32_t out_capacity,
                            std::int32_t* out_bytes) {
  if (state == nullptr || out_bytes == nullptr) return HI_VOICE_ERR_ARGUMENT;
  *out_bytes = 0;
  // 480 samples is the most any valid frame decodes to, because DecodeFrame refuses larger counts.
  std::int16_t pcm[HI_VOICE_MAX_SAMPLES];
  std::int32_t count = 0;
  const int decoded = HI_VOICE_DecodeFrame(&state->decoder, in, in_bytes, pcm,
                                           HI_VOICE_MAX_SAMPLES, &count);
  // A decode failure is returned unchanged and nothing is encoded, so *out_bytes stays 0.
  if (decoded != HI_VOICE_OK) return decoded;
  return HI_VOICE_EncodeFrame(&state->encoder, pcm, count, out, out_capacity, out_bytes);
}

}  // extern "C"
