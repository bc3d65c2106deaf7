// Voice frames from a device: any head and length must be refused or decoded within bounds.
#include <cstddef>
#include <cstdint>

#include "platform/hivoice/hi_voice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::int32_t kTypes[] = {HI_VOICE_TYPE_G711A, HI_VOICE_TYPE_G711U,
                                        HI_VOICE_TYPE_G726_16K, HI_VOICE_TYPE_G726_24K,
                                        HI_VOICE_TYPE_G726_32K, HI_VOICE_TYPE_G726_40K,
                                        HI_VOICE_TYPE_ADPCM};
  HI_VOICE_STATE_S state{};
  HI_VOICE_DecReset(&state, kTypes[data[0] % 7]);
  std::int16_t samples[HI_VOICE_MAX_SAMPLES];
  std::int32_t count = 0;
  HI_VOICE_DecodeFrame(&state, data + 1, static_cast<std::int32_t>(size - 1), samples,
                       HI_VOICE_MAX_SAMPLES, &count);
  return 0;
}
