#pragma once

// The voice codec kit the devices' talk-back and audio frames are coded with. Every voice frame
// starts with a 4-byte head:
//   bytes 0-1  uint16 little-endian, bits 8-9 = 01 (word & 0x300 == 0x100)
//   byte  2    payload length in 16-bit words, never 0
//   byte  3    written as 0, not read
// and the payload follows. A frame carries a multiple of 80 samples (10 ms at 8 kHz), at most 480.
// The functions have C linkage because the programs export them again under these names.

#include <cstdint>

extern "C" {

// Result codes.
#define HI_VOICE_OK 0
#define HI_VOICE_ERR_ARGUMENT (-1)   // null pointer, or a count out of range
#define HI_VOICE_ERR_TYPE (-2)       // unknown codec type, or a state that was never reset
#define HI_VOICE_ERR_HEAD (-3)       // the frame head is not a voice frame head
#define HI_VOICE_ERR_LENGTH (-4)     // the head's length disagrees with the bytes or the codec
#define HI_VOICE_ERR_SPACE (-5)      // the output buffer is too small

// Codec types.
#define HI_VOICE_TYPE_G711A 1        // the devices' own voice frames: G.711 A-law, a sample a byte
#define HI_VOICE_TYPE_G711U 2
#define HI_VOICE_TYPE_G726_16K 3
#define HI_VOICE_TYPE_G726_24K 4
#define HI_VOICE_TYPE_G726_32K 5
#define HI_VOICE_TYPE_G726_40K 6
#define HI_VOICE_TYPE_ADPCM 7        // IMA ADPCM: a 4-byte predictor block, then 4 bits a sample
// The browser control resets its decoder with this mode; it decodes the same device frames.
#define HI_VOICE_TYPE_DEVICE_MODE 35

#define HI_VOICE_HEAD_BYTES 4
#define HI_VOICE_MAX_SAMPLES 480
#define HI_VOICE_SAMPLE_STEP 80
// Largest frame of any type: head plus 480 A-law bytes.
#define HI_VOICE_MAX_FRAME_BYTES (HI_VOICE_HEAD_BYTES + HI_VOICE_MAX_SAMPLES)

// Caller-owned codec state; a reset fills it, nothing needs to be freed.
typedef struct HI_VOICE_STATE_S {
  int32_t type;  // 0 until a reset succeeded
  alignas(8) unsigned char opaque[120];
} HI_VOICE_STATE_S;

typedef struct HI_VOICE_TRANSCODE_S {
  HI_VOICE_STATE_S decoder;
  HI_VOICE_STATE_S encoder;
} HI_VOICE_TRANSCODE_S;

int HI_VOICE_EncReset(HI_VOICE_STATE_S* state, int32_t type);
int HI_VOICE_DecReset(HI_VOICE_STATE_S* state, int32_t type);

// Encodes `sample_count` samples (a multiple of 80, at most 480) into one frame with its head;
// the frame's size goes to *frame_bytes.
int HI_VOICE_EncodeFrame(HI_VOICE_STATE_S* state, const int16_t* samples, int32_t sample_count,
                         uint8_t* frame, int32_t frame_capacity, int32_t* frame_bytes);

// Decodes one frame that lies in the first `frame_bytes` bytes of `frame` (bytes after the frame
// are ignored); the number of samples produced goes to *sample_count.
int HI_VOICE_DecodeFrame(HI_VOICE_STATE_S* state, const uint8_t* frame, int32_t frame_bytes,
                         int16_t* samples, int32_t sample_capacity, int32_t* sample_count);

// Copies the kit's version text, NUL-terminated and cut to the capacity.
int HI_VOICE_GetVersion(char* text, int32_t capacity);

int HI_VOICE_TransCodeReset(HI_VOICE_TRANSCODE_S* state, int32_t from_type, int32_t to_type);
// Decodes one frame of the source type and encodes the samples as one frame of the target type.
int HI_VOICE_TransCodeFrame(HI_VOICE_TRANSCODE_S* state, const uint8_t* in, int32_t in_bytes,
                            uint8_t* out, int32_t out_capacity, int32_t* out_bytes);

}
