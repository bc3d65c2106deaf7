/*
 * Finds the stub library that the code under test has already loaded and looks up seven of its
 * exported functions by name. `dlopen` with RTLD_NOLOAD only takes an extra reference to the
 * module that is already there, and the destructor releases that reference. If the library is not
 * loaded, the module and every function pointer stay null. The forwarding methods are only usable
 * when `bound()` is true.
 */
#include "testing/p2p_stub/p2p_stub_control.h"

#include <dlfcn.h>

#include <vector>

namespace testing_support {
namespace {

template <typename Fn>
void Bind(void* module, const char* name, Fn& fn) {
  // A null module skips `dlsym` entirely, and a symbol the library lacks also comes back null.
  fn = module ? reinterpret_cast<Fn>(::dlsym(module, name)) : nullptr;
}

}  // namespace

P2PStubControl::P2PStubControl(const std::filesystem::path& path) {
  // RTLD_NOLOAD makes this return null unless the library is already in the process, so no second
  // copy with its own state is ever created.
  module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  Bind(module_, "p2p_stub_deliver", deliver_);
  Bind(module_, "p2p_stub_error", error_);
  Bind(module_, "p2p_stub_flush", flush_);
  Bind(module_, "p2p_stub_calls", calls_);
  Bind(module_, "p2p_stub_sent", sent_);
  Bind(module_, "p2p_stub_text", text_);
  Bind(module_, "p2p_stub_reset", reset_);
}

P2PStubControl::~P2PStubControl() {
  // Balances the reference taken by the successful `dlopen`.
  if (module_ != nullptr) ::dlclose(module_);
}

void P2PStubControl::Deliver(void* handle, const std::string& bytes) const {
  deliver_(handle, bytes.data(), static_cast<int>(bytes.size()));
}

void P2PStubControl::Error(const std::string& text) const { error_(text.c_str()); }

bool P2PStubControl::Flush(int timeout_ms) const { return flush_(timeout_ms) == 1; }

int P2PStubControl::Calls(const std::string& function) const { return calls_(function.c_str()); }

std::string P2PStubControl::Sent(int index) const {
  // First call with no buffer only asks for the size. A negative size means there was no send at
  // that index.
  const int size = sent_(index, nullptr, 0);
  if (size < 0) return "<none>";
  std::vector<char> bytes(static_cast<std::size_t>(size));
  sent_(index, bytes.data(), size);
  return std::string(bytes.begin(), bytes.end());
}

std::string P2PStubControl::LastConnect() const {
  char text[128];
  // Selector 0 asks for the connect text and 1 asks for the vcon text. The string is built from
  // the 128-byte buffer up to its first NUL.
  text_(0, text, sizeof text);
  return text;
}

std::string P2PStubControl::LastVcon() const {
  char text[128];
  text_(1, text, sizeof text);
  return text;
}

void P2PStubControl::Reset() const { reset_(); }

// Both paths come from build-time macros.
std::filesystem::path P2PStubControl::BuiltPath() { return P2P_STUB_BUILT_PATH; }

std::filesystem::path P2PStubControl::PartialBuiltPath() { return P2P_STUB_PARTIAL_BUILT_PATH; }

}  // namespace testing_support
