/*
 * Builds the byte messages the wall sends to decoders and reads a decoder's answer to the LAN
 * probe. Each message starts with the protocol header from HeaderOnly, followed by zero or more
 * 68-byte camera entries laid out by EncodeTo.
 */
#include "center/tvwall/decoder_messages.h"

#include "engine/protocol/message_header.h"

namespace center::tvwall {
namespace {

using engine::protocol::kMessageHeaderSize;

// The buffer is zero-filled, so the header's second field and any body bytes not written later
// stay zero. The header's size field holds the whole length, for example the header plus 4 * 68
// body bytes for four cameras, 278 in all.
DecoderMessage HeaderOnly(std::uint8_t command, int argument, std::size_t body) {
  DecoderMessage out(kMessageHeaderSize + body, 0);
  // argument is cut to 16 bits; kRestoreWindows, 255, fits.
  engine::protocol::EncodeTo({command, 0, static_cast<std::uint16_t>(argument),
                              static_cast<std::uint16_t>(out.size())},
                             out.data());
  return out;
}

}  // namespace

// Bytes 0-63 hold the address text, 64-65 the stream port and 66-67 the ONVIF flag.
// DecodeDecoderCameraEntry reads the same offsets back.
void EncodeTo(const DecoderCameraEntry& entry, std::uint8_t* out) {
  engine::protocol::StoreText(out, entry.address);
  engine::protocol::StoreU16(out + 64, entry.stream_port);
  engine::protocol::StoreU16(out + 66, entry.onvif);
}

DecoderCameraEntry DecodeDecoderCameraEntry(const std::uint8_t* in) {
  DecoderCameraEntry entry;
  engine::protocol::LoadText(entry.address, in);
  entry.stream_port = engine::protocol::LoadU16(in + 64);
  entry.onvif = engine::protocol::LoadU16(in + 66);
  return entry;
}

DecoderMessage SingleCameraMessage(const DecoderCameraEntry& camera) {
  DecoderMessage out = HeaderOnly(kSingleCameraCommand, 0, kDecoderCameraEntrySize);
  EncodeTo(camera, out.data() + kMessageHeaderSize);
  return out;
}

DecoderMessage FourCamerasMessage(const std::array<DecoderCameraEntry, kDecoderWindows>& cameras) {
  DecoderMessage out =
      HeaderOnly(kFourCamerasCommand, 0, kDecoderWindows * kDecoderCameraEntrySize);
  // Entry w starts at the header size plus w * 68, so window 2 begins 136 bytes after the header.
  for (std::size_t w = 0; w < cameras.size(); ++w) {
    EncodeTo(cameras[w], out.data() + kMessageHeaderSize + w * kDecoderCameraEntrySize);
  }
  return out;
}

DecoderMessage ResolutionMessage(int index) { return HeaderOnly(kResolutionCommand, index, 0); }

DecoderMessage EnlargeMessage(int window) { return HeaderOnly(kEnlargeCommand, window, 0); }

std::optional<int> ParseDecoderAnswer(std::span<const std::uint8_t> datagram, in_addr receiving) {
  if (datagram.size() < 4 || datagram[0] != 'd') return std::nullopt;
  // ntohl puts the address in host order so the shifts pick out its numbers. On an interface
  // x.y.5.20, third is 5 and fourth is 20, so byte 1 must be 0, 5 or 20.
  const std::uint32_t local = ntohl(receiving.s_addr);
  const auto third = static_cast<std::uint8_t>(local >> 8);
  const auto fourth = static_cast<std::uint8_t>(local);
  if (datagram[1] != 0 && datagram[1] != third && datagram[1] != fourth) return std::nullopt;
  const int type = engine::protocol::LoadU16(datagram.data() + 2);
  if (type < kFirstDecoderType || type > kLastDecoderType) return std::nullopt;
  return type;
}

}  // namespace center::tvwall
