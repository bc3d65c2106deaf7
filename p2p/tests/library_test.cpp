/*
 * Checks the built shared library from outside, through its dynamic symbol table and by loading it
 * with dlopen.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Runs the command through popen and returns everything it printed; a failed popen gives an empty
// string.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The library beside Center exports the C interface and nothing else: no class, no data.
TEST(CrnatLibrary, ExportsExactlyTheInterface) {
  // nm lists each defined dynamic symbol with its type letter just before the last space. Every
  // letter must be T, a code symbol, so no data is exported, and the names must equal the C
  // interface exactly.
  const std::string listing = Output(std::string("nm -D --defined-only ") + CRNAT_LIBRARY);
  std::set<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    const auto last = line.rfind(' ');
    ASSERT_NE(last, std::string::npos) << line;
    EXPECT_EQ(line.substr(last - 1, 1), "T") << line;
    names.insert(line.substr(last + 1));
  }
  const std::set<std::string> expected = {
      "cv_p2p_init", "cv_p2p_exit", "cv_p2p_connect", "cv_p2p_close", "cv_p2p_login",
      "cv_p2p_ptz_ctrl", "cv_p2p_open_channel", "cv_p2p_send", "cv_p2p_vcon_create",
      "cv_p2p_vcon_send", "cv_p2p_vcon_destroy", "cv_p2p_vcon_event", "cv_p2p_scanipport",
      "cv_p2p_error", "cv_p2p_recvframe", "cv_p2p_vcon_recv",
      "cr_nat_init", "cr_nat_exit", "cr_nat_connect", "cr_nat_close", "cr_nat_p2p_login",
      "cr_nat_ptz_ctrl", "cr_nat_open_channel", "cr_nat_vcon_create", "cr_nat_vcon_send",
      "cr_nat_vcon_destroy",
      "util_GWReq", "util_GWReq_Again", "util_GWReq_GetPlat", "util_ScanIpPort",
      "util_post_errmsg", "util_log",
      "vcon_qpush", "vcon_qpop", "vcon_qfind", "vcon_set_status", "vcon_unset_status",
      "vcon_get_status", "vcon_create", "vcon_destroy", "vcon_send"};
  EXPECT_EQ(names, expected);
}

TEST(CrnatLibrary, LoadsAndRefusesToConnectWithoutAGateway) {
  // CRNAT_CONFIG points at a missing file before loading, so the library has no gateway and
  // connect returns null. RTLD_LOCAL keeps its symbols out of later global lookups, and dlsym
  // confirms that a C++ member symbol is not reachable.
  setenv("CRNAT_CONFIG", "/nonexistent/crnat.conf", 1);
  void* lib = dlopen(CRNAT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Connect = void* (*)(const char*, int);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "cv_p2p_connect"));
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect("1234567", 1), nullptr);
  EXPECT_EQ(dlsym(lib, "_ZN5crnat12CRudpSession8SendDataEPKcj"), nullptr);
  dlclose(lib);
  unsetenv("CRNAT_CONFIG");
}

}  // namespace
