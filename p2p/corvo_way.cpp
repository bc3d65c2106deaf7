/*
 * Builds the way object for a requested type and keeps each way's table of event callbacks,
 * through which its threads hand received data to whoever registered.
 */
#include "p2p/corvo_way.h"

#include "p2p/bubble.h"
#include "p2p/hole.h"
#include "p2p/turn.h"

namespace crnat {

std::unique_ptr<ICorvoProtocol> ICorvoProtocol::CreateCorvoProtocolIns(int type,
                                                                       const Settings& settings) {
  switch (type) {
    case kBubble: return std::make_unique<CBubbleProtocol>(settings);
    // CHole is built from the timings alone, not the whole settings.
    case kHole: return std::make_unique<CHole>(settings.timings);
    case kTurn: return std::make_unique<CCRudpaProtocol>(settings);
    default: return nullptr;
  }
}

void ICorvoProtocol::SetEventProc(int event, EventProc proc, void* user) {
  // Only events 0 to 4 fit the five slots of events_; any other number is ignored.
  if (event < 0 || event > 4) return;
  events_[event] = Entry{proc, user};
}

int ICorvoProtocol::EventMapCall(int event, void* payload, unsigned length) {
  if (event < 0 || event > 4) return 0;
  const Entry& e = events_[event];
  // A slot with no callback answers 0, as an out-of-range event does.
  return e.proc == nullptr ? 0 : e.proc(event, payload, length, e.user);
}

}  // namespace crnat
