// Stand-in for a program that another program starts: writes what it was started with (its
// arguments, working folder, chosen environment variables and the descriptors it inherited) to
// the file named by ARG_RECORDER_OUT, as NUL-separated "key=value" entries, and exits 0.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* out = std::getenv("ARG_RECORDER_OUT");
  if (out == nullptr) return 2;
  std::vector<std::string> entries;
  for (int i = 1; i < argc; ++i) entries.push_back(std::string("arg=") + argv[i]);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) entries.push_back(std::string("cwd=") + cwd);
  if (const char* names = std::getenv("ARG_RECORDER_ENV")) {
    std::string list(names);
    std::size_t at = 0;
    while (at <= list.size()) {
      const std::size_t end = std::min(list.find(',', at), list.size());
      const std::string name = list.substr(at, end - at);
      const char* value = std::getenv(name.c_str());
      entries.push_back("env:" + name + (value != nullptr ? "=" + std::string(value) : "!"));
      at = end + 1;
    }
  }
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (dirent* e = ::readdir(fds)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own) entries.push_back("fd=" + std::to_string(fd));
    }
    ::closedir(fds);
  }

  const std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 3;
  for (const std::string& e : entries) std::fwrite(e.c_str(), 1, e.size() + 1, f);
  std::fclose(f);
  return std::rename(temp.c_str(), out) == 0 ? 0 : 4;
}
