/*
 * Runs a program with its standard output piped back to us, echoes every line except those
 * starting with the mark, and parses numbers from the marked line. The child is then reaped, and
 * those numbers are returned only if it exited with 0. OwnProgram finds this process's executable
 * through /proc/self/exe.
 */
#include "bench/support/child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace bench {

std::optional<std::vector<double>> RunChild(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::string& mark) {
  int out[2];
  // O_CLOEXEC keeps the pipe out of the child, except the copy placed on its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Flushing first keeps our buffered output ahead of the child's lines.
  std::fflush(stdout);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing our write end, getline would never see end-of-file.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::optional<std::vector<double>> figures;
  FILE* from = fdopen(out[0], "r");
  char* line = nullptr;
  std::size_t capacity = 0;
  while (from != nullptr && getline(&line, &capacity, from) >= 0) {
    const std::string text(line);
    if (text.rfind(mark, 0) != 0) {
      std::fputs(line, stdout);
      continue;
    }
    std::istringstream numbers(text.substr(mark.size()));
    std::vector<double> values;
    for (double v = 0; numbers >> v;) values.push_back(v);
    // A later marked line replaces an earlier one, and a marked line without numbers yields an
    // empty vector rather than nothing.
    figures = std::move(values);
  }
  std::free(line);
  if (from != nullptr) {
    std::fclose(from);
  } else {
    close(out[0]);
  }
  std::fflush(stdout);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figures;
}

std::string OwnProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminator, so the string takes the returned length, and a failure gives an
  // empty string.
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace bench
