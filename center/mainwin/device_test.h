#pragma once
// The test the device page asks for before it adds or changes a device: a login to the device,
// by its address, with the text the user is shown when it fails. Runs on a worker.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/device/device.h"
#include "engine/protocol/device_record.h"

namespace center {

struct DeviceTestOutcome {
  bool ok = false;
  std::string message;  // shown when not empty
};

// Makes the session of a short cloud ID (4 to 8 characters).
using TestSessionFactory =
    std::function<std::unique_ptr<engine::CDevice>(const engine::protocol::DeviceRecord&)>;

// The text for a login result other than 10000.
std::string LoginFailureMessage(int result);

// The sessions of the tests under way, whose waits on their devices a closing window ends.
class DeviceTestSessions {
 public:
  // Any thread. A session added once CancelAll has run is cancelled at once.
  void Add(engine::CDevice* session);
  void Remove(engine::CDevice* session);
  void CancelAll();

 private:
  std::mutex lock_;  // guards sessions_ and cancelled_
  std::set<engine::CDevice*> sessions_;
  bool cancelled_ = false;
};

// An address with a '.' after its first character: connect and log in. Otherwise by the length
// of the text: up to 3 characters fail without a message, 4 to 8 are a cloud ID whose session
// logs in, 9 or more pass untested. The session is in `sessions`, when given, while it runs.
DeviceTestOutcome RunDeviceTest(const engine::protocol::DeviceRecord& record,
                                const TestSessionFactory& make_cloud_session,
                                engine::DeviceTimeouts timeouts = {},
                                DeviceTestSessions* sessions = nullptr);

}  // namespace center
