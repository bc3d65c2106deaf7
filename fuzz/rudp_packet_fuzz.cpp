// Reliable-UDP datagrams and stream messages as a device or a stranger may send them.
#include <cstddef>
#include <cstdint>

#include "p2p/rudp_packet.h"
#include "p2p/stream_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crnat;
  if (const auto head = ParseRudpHead(data, size)) {
    if (const auto sub = ParseSubPack(data, size)) {
      CFrameContainer container(sub->count);
      container.InsertSubPack(sub->index, sub->data, sub->length);
      container.GetSubIds();
      if (container.CheckPack()) container.GetFrame();
    }
    if (const auto ack = ParsePackAck(data, size)) {
      CSendTask task(8, ack->pack_id);
      task.Acknowledge(ack->indexes);
    }
    ParseBodyWord(data, size);
  }
  if (const auto m = ParseStreamMessage(data, size); m && m->frame_type == 0) AudioFrame(*m);
  return 0;
}
