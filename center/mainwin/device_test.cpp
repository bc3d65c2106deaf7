/*
 * Tests a device before the device page accepts it: it logs in directly or through a cloud
 * session, depending on the address, and maps failure codes to the text shown to the user.
 * DeviceTestSessions tracks the sessions running, each listed by a ListedSession for its lifetime,
 * so a closing window can cancel their waits. CancelAll leaves a flag set, which makes sessions
 * added afterwards cancel at once.
 */
#include "center/mainwin/device_test.h"

#include "engine/protocol/result_codes.h"

namespace center {

namespace proto = engine::protocol;

std::string LoginFailureMessage(int result) {
  switch (result) {
    case proto::kResultConnectFailed: return "无法连接到设备!";
    case proto::kResultSendFailed: return "发送验证消息失败!";
    case proto::kResultRecvFailed: return "接受息失败!";
    case proto::kResultNetworkSetupFailed: return "网络初始化失败!";
    case proto::kResultLoginRejected: return "用户名密码错误!";
    case proto::kResultUnexpectedReply: return "未知消息!";
    default: return "其他错误!";
  }
}

void DeviceTestSessions::Add(engine::CDevice* session) {
  std::lock_guard hold(lock_);
  sessions_.insert(session);
  // A test that starts after the window began closing gives up at once instead of waiting on its
  // device.
  if (cancelled_) session->Cancel();
}

void DeviceTestSessions::Remove(engine::CDevice* session) {
  std::lock_guard hold(lock_);
  sessions_.erase(session);
}

void DeviceTestSessions::CancelAll() {
  std::lock_guard hold(lock_);
  cancelled_ = true;
  for (engine::CDevice* session : sessions_) session->Cancel();
}

namespace {

// A session listed in the tests under way for as long as it lives.
class ListedSession {
 public:
  ListedSession(DeviceTestSessions* sessions, engine::CDevice* session)
      : sessions_(sessions), session_(session) {
    // sessions is null when the caller does not track tests; then nothing is listed.
    if (sessions_ != nullptr) sessions_->Add(session_);
  }
  ~ListedSession() {
    if (sessions_ != nullptr) sessions_->Remove(session_);
  }
  ListedSession(const ListedSession&) = delete;
  ListedSession& operator=(const ListedSession&) = delete;

 private:
  DeviceTestSessions* sessions_;
  engine::CDevice* session_;
};

DeviceTestOutcome LoginOutcome(engine::CDevice& session) {
  const int result = session.Login();
  // The session is released whether or not the login succeeded.
  session.Release();
  if (result == proto::kResultOk) return {true, {}};
  return {false, LoginFailureMessage(result)};
}

}  // namespace

DeviceTestOutcome RunDeviceTest(const proto::DeviceRecord& record, const TestSessionFactory& make_cloud_session,
                                engine::DeviceTimeouts timeouts, DeviceTestSessions* sessions) {
  const std::string_view address = proto::TextOf(record.address);
  const std::size_t dot = address.find('.');
  if (dot != std::string_view::npos && dot > 0) {
    engine::CDevice session(record, nullptr);
    session.SetTimeouts(timeouts);
    // Declared after the session, so it is destroyed first, and the session leaves the list before
    // it is freed.
    const ListedSession listed(sessions, &session);
    if (session.Connect() != proto::kResultOk) {
      session.Release();
      return {false, "无法连接到设备！"};
    }
    return LoginOutcome(session);
  }
  // For example, "abc" fails with no message, and "123456789" passes without a login.
  if (address.size() <= 3) return {false, {}};
  if (address.size() >= 9) return {true, {}};
  std::unique_ptr<engine::CDevice> session = make_cloud_session ? make_cloud_session(record) : nullptr;
  // No factory, or a factory that returns null, is reported as a network setup failure.
  if (!session) return {false, LoginFailureMessage(proto::kResultNetworkSetupFailed)};
  const ListedSession listed(sessions, session.get());
  return LoginOutcome(*session);
}

}  // namespace center
