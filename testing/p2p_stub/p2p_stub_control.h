#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Steers the P2P stand-in library that a test has loaded (it is not loaded a second time).
class P2PStubControl {
 public:
  // Binds to the stub at `path`, which must already be loaded by the code under test.
  explicit P2PStubControl(const std::filesystem::path& path);
  ~P2PStubControl();
  P2PStubControl(const P2PStubControl&) = delete;
  P2PStubControl& operator=(const P2PStubControl&) = delete;

  bool bound() const { return module_ != nullptr; }
  // Queues bytes that the stub's own thread hands to on_vcon_data.
  void Deliver(void* handle, const std::string& bytes) const;
  // Queues a text that the stub's own thread hands to on_error.
  void Error(const std::string& text) const;
  // Waits until every queued callback has returned.
  bool Flush(int timeout_ms = 2000) const;
  int Calls(const std::string& function) const;
  // The bytes of the index-th cv_p2p_vcon_send, or "<none>".
  std::string Sent(int index) const;
  // "<id>/<conn_type>" of the last cv_p2p_connect, and "<app>:<port>" of the last vcon.
  std::string LastConnect() const;
  std::string LastVcon() const;
  void Reset() const;

  // The full paths of the stub library as built, whole and without the vcon functions.
  static std::filesystem::path BuiltPath();
  static std::filesystem::path PartialBuiltPath();

 private:
  void* module_ = nullptr;
  void (*deliver_)(void*, const void*, int) = nullptr;
  void (*error_)(const char*) = nullptr;
  int (*flush_)(int) = nullptr;
  int (*calls_)(const char*) = nullptr;
  int (*sent_)(int, char*, int) = nullptr;
  int (*text_)(int, char*, int) = nullptr;
  void (*reset_)() = nullptr;
};

}  // namespace testing_support
