#pragma once

#include <filesystem>

namespace engine {

// The callback table the P2P library calls through: eight plain function pointers, any of which
// may be null. The library keeps the caller's pointer, so the table outlives cv_p2p_exit.
struct P2PCallbacks {
  void (*on_connect)(void* handle, const char* way_name);
  void (*on_status)(void* handle, int code);
  void (*on_frame)(void* handle, int is_video, unsigned short type, void* data, int len);
  void (*on_login)(void* handle, int result);
  void (*on_ptz)(void* handle, int result);
  void (*on_vcon_data)(void* handle, void* data, int len);
  void (*on_reserved)(void);
  void (*on_error)(int zero, const char* text, int len);
};

// A virtual connection as the library hands it out; callers only pass it back.
struct P2PVcon;

// The P2P library, loaded at run time from the program folder, and the seven functions Center
// binds from it. Every pointer is null when the library could not be loaded, and a name the
// library lacks leaves its own pointer null.
class CP2PLibrary {
 public:
  static constexpr const char* kFileName = "libcvp2p.so";

  using InitFn = int (*)(const P2PCallbacks* table);
  using ConnectFn = void* (*)(const char* device_id, int conn_type);
  using CloseFn = void (*)(void* handle);
  using ExitFn = int (*)();
  using VconCreateFn = P2PVcon* (*)(void* handle, char* app, unsigned bufsz, unsigned port);
  using VconSendFn = int (*)(P2PVcon* vcon, int len, const void* data);
  using VconDestroyFn = int (*)(P2PVcon* vcon);

  // Loads kFileName from the program folder.
  CP2PLibrary();
  // Loads the library at an absolute path.
  explicit CP2PLibrary(const std::filesystem::path& path);
  ~CP2PLibrary();
  CP2PLibrary(const CP2PLibrary&) = delete;
  CP2PLibrary& operator=(const CP2PLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // Unloads the library; every pointer becomes null. Called only after cv_p2p_exit, when no
  // handle of the library is open any more.
  void Free();

  InitFn cv_p2p_init = nullptr;
  ConnectFn cv_p2p_connect = nullptr;
  CloseFn cv_p2p_close = nullptr;
  ExitFn cv_p2p_exit = nullptr;
  VconCreateFn cv_p2p_vcon_create = nullptr;
  VconSendFn cv_p2p_vcon_send = nullptr;
  VconDestroyFn cv_p2p_vcon_destroy = nullptr;

 private:
  void Load(const std::filesystem::path& path);

  void* module_ = nullptr;
};

}  // namespace engine
