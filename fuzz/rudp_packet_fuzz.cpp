// Reliable-UDP datagrams as a device or a stranger may send them, several in a row: sub-packs
// gather into the message of their pack id across datagrams as the session gathers them (a new
// pack id starts a new message), acknowledgements mark the message being sent, and a whole
// message is read as a stream message.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_pieces.h"
#include "p2p/rudp_packet.h"
#include "p2p/stream_message.h"

namespace {

void ReadStreamMessage(const std::uint8_t* data, std::size_t size) {
  if (const auto m = crnat::ParseStreamMessage(data, size); m && m->frame_type == 0) {
    crnat::AudioFrame(*m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crnat;
  std::unique_ptr<CFrameContainer> container;
  std::uint32_t pack_id = 0;
  CSendTask task(8, 7);
  for (const auto& datagram : fuzz::Pieces(data, size)) {
    const std::uint8_t* p = datagram.data();
    const std::size_t n = datagram.size();
    ReadStreamMessage(p, n);
    if (!ParseRudpHead(p, n)) continue;
    ParseBodyWord(p, n);
    if (const auto ack = ParsePackAck(p, n); ack && ack->pack_id == task.pack_id()) {
      task.Acknowledge(ack->indexes);
    }
    const auto sub = ParseSubPack(p, n);
    if (!sub) continue;
    if (!container || sub->pack_id != pack_id) {
      container = std::make_unique<CFrameContainer>(sub->count);
      pack_id = sub->pack_id;
    }
    if (sub->count != container->count()) continue;
    container->InsertSubPack(sub->index, sub->data, sub->length);
    container->GetSubIds();
    if (!container->CheckPack() || container->IsChecked()) continue;
    const auto message = container->GetFrame();
    if (!message) __builtin_trap();  // a complete message always comes out whole
    container->Checked();
    ReadStreamMessage(message->data(), message->size());
  }
  return 0;
}
