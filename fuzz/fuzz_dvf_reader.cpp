// A .dvf file of any content: the reader must stop at the first lie without reading past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/record/dvf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::record::DvfReader reader;
  if (!reader.Open(engine::record::MemorySource(data, size))) return 0;
  engine::protocol::FrameHeader frame;
  std::vector<std::uint8_t> payload;
  while (reader.NextFrame(&frame, &payload) == engine::record::DvfReader::Next::kFrame) {
  }
  return 0;
}
