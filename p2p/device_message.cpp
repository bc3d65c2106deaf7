/*
 * Turns whole device messages into events on a way: stream messages become frame events, other
 * bytes go to the SOUP parser, and vcon bytes become vcon-data events.
 */
#include "p2p/device_message.h"

#include <cstring>
#include <vector>

#include "p2p/stream_message.h"

namespace crnat {

void DispatchDeviceMessage(ICorvoProtocol& way, CSoupXml& soup, const std::uint8_t* data,
                           std::size_t length) {
  if (!IsStreamMessage(data, length)) {
    soup.DataProc(data, length);
    return;
  }
  const auto m = ParseStreamMessage(data, length);
  if (!m) return;
  // Frame type 0 is audio: AudioFrame builds a separate buffer, which lives only until the
  // callback returns.
  if (m->frame_type == 0) {
    std::vector<std::uint8_t> audio = AudioFrame(*m);
    ICorvoProtocol::FramePayload frame{0, audio.data(), static_cast<int>(audio.size())};
    way.EventMapCall(ICorvoProtocol::kEventFrame, &frame, sizeof frame);
    return;
  }
  // Other frames hand over the parsed payload without a copy, so a callback must copy what it
  // keeps.
  ICorvoProtocol::FramePayload frame{static_cast<int>(m->frame_type),
                                     const_cast<std::uint8_t*>(m->payload),
                                     static_cast<int>(m->length)};
  way.EventMapCall(ICorvoProtocol::kEventFrame, &frame, sizeof frame);
}

void RaiseVconData(ICorvoProtocol& way, const std::uint8_t* data, int length) {
  if (length < 0) return;
  // The copy is one byte longer than length and zeroed, so the callback may read it as a
  // terminated string; length 0 still gives a one-byte buffer.
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(length) + 1, 0);
  if (length > 0) std::memcpy(copy.data(), data, static_cast<std::size_t>(length));
  way.EventMapCall(ICorvoProtocol::kEventVconData, copy.data(), static_cast<unsigned>(length));
}

}  // namespace crnat
