#include "center/mainwin/device_commands.h"

#include <utility>

#include "engine/device/device.h"
#include "engine/protocol/result_codes.h"

namespace center {

namespace proto = engine::protocol;

bool DeviceCommands::Queue(std::shared_ptr<engine::CDevice> device, Command command) {
  if (!device || device->IsCancelled()) return false;
  bool start = false;
  {
    std::lock_guard hold(lock_);
    if (workers_.Stopping()) return false;
    std::erase_if(queues_, [](const auto& entry) { return entry.second.device.expired(); });
    DeviceQueue& queue = queues_[device.get()];
    queue.device = device;
    Leads& leads = queue.LeadsOf(command.pair);
    std::uint64_t lead = 0;
    if (command.completes) {
      lead = leads.last;
      if (lead != 0 && lead == leads.dropped) return false;
    } else {
      if (command.pair != Pair::kNone) lead = leads.last = next_lead_++;
      // Waiting for the connection being opened would hold this command for as long as the
      // device takes to answer; the user hears at once that it did not go.
      if (device->IsReopening()) {
        leads.dropped = lead;
        return false;
      }
    }
    queue.pending.push_back(Pending{std::move(command), lead});
    start = !queue.working;
    queue.working = true;
  }
  if (start) workers_.Start([this, device = std::move(device)] { Work(device); });
  return true;
}

void DeviceCommands::Work(const std::shared_ptr<engine::CDevice>& device) {
  for (;;) {
    Pending next;
    {
      std::lock_guard hold(lock_);
      DeviceQueue& queue = queues_[device.get()];
      // A device closed meanwhile takes its commands with it: none opens its connection again.
      if (device->IsCancelled()) queue.pending.clear();
      if (queue.pending.empty()) {
        queue.working = false;
        return;
      }
      next = std::move(queue.pending.front());
      queue.pending.pop_front();
      // What it completes was not sent: neither is it.
      if (next.command.completes && next.lead != 0 &&
          next.lead == queue.LeadsOf(next.command.pair).dropped) {
        if (next.command.failed) next.command.failed(proto::kResultNotConnected);
        continue;
      }
    }
    const int result = SendOne(*device, next.command);
    if (result == proto::kResultOk) continue;
    if (!next.command.completes && next.lead != 0) {
      std::lock_guard hold(lock_);
      queues_[device.get()].LeadsOf(next.command.pair).dropped = next.lead;
    }
    if (next.command.failed) next.command.failed(result);
  }
}

int DeviceCommands::SendOne(engine::CDevice& device, const Command& command) {
  int result = device.ReopenCommandSession();
  if (result == proto::kResultOk) result = command.send(device);
  // A send that failed closed the connection: once more over a new one.
  if (result != proto::kResultOk && device.ReopenCommandSession() == proto::kResultOk) {
    result = command.send(device);
  }
  return result;
}

}  // namespace center
