/*
 * A single process-wide atomic flag tells every wait in the library whether it is being left.
 */
#include "p2p/leaving.h"

#include <atomic>

namespace crnat {
namespace {

std::atomic<bool> g_leaving{false};

}  // namespace

void SetLeaving(bool leaving) { g_leaving.store(leaving); }
bool Leaving() { return g_leaving.load(); }

}  // namespace crnat
