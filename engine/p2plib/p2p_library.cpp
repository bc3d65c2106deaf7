/*
 * Loads the P2P shared library with dlopen and fills the seven public function pointers by name
 * with dlsym. Free clears them and closes the module, and the destructor calls Free. A failed load
 * prints one line and leaves every pointer null.
 */
#include "engine/p2plib/p2p_library.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/win/module_path.h"

namespace engine {
namespace {

template <typename Fn>
void Bind(void* module, const char* name, Fn& fn) {
  // dlsym yields null for a name the module lacks, so only that one pointer stays null.
  fn = reinterpret_cast<Fn>(::dlsym(module, name));
}

}  // namespace

CP2PLibrary::CP2PLibrary() { Load(platform::win::InstalledFile(kFileName)); }

CP2PLibrary::CP2PLibrary(const std::filesystem::path& path) { Load(path); }

CP2PLibrary::~CP2PLibrary() { Free(); }

void CP2PLibrary::Load(const std::filesystem::path& path) {
  // Only an absolute path: a bare name would let the loader search other folders.
  if (path.is_absolute()) module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Also taken for a relative path, since module_ is then never set.
  if (module_ == nullptr) {
    std::printf("load %s failed\n", kFileName);
    std::fflush(stdout);
    return;
  }
  Bind(module_, "cv_p2p_init", cv_p2p_init);
  Bind(module_, "cv_p2p_connect", cv_p2p_connect);
  Bind(module_, "cv_p2p_close", cv_p2p_close);
  Bind(module_, "cv_p2p_exit", cv_p2p_exit);
  Bind(module_, "cv_p2p_vcon_create", cv_p2p_vcon_create);
  Bind(module_, "cv_p2p_vcon_send", cv_p2p_vcon_send);
  Bind(module_, "cv_p2p_vcon_destroy", cv_p2p_vcon_destroy);
}

void CP2PLibrary::Free() {
  cv_p2p_init = nullptr;
  cv_p2p_connect = nullptr;
  cv_p2p_close = nullptr;
  cv_p2p_exit = nullptr;
  cv_p2p_vcon_create = nullptr;
  cv_p2p_vcon_send = nullptr;
  cv_p2p_vcon_destroy = nullptr;
  if (module_ != nullptr) ::dlclose(module_);
  module_ = nullptr;
}

}  // namespace engine
