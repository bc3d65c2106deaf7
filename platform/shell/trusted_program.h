#pragma once
// Programs the suite starts by itself (7-Zip for the recorders' list archives) run as the user:
// they are taken only from folders no other user can write.

#include <filesystem>
#include <initializer_list>

namespace platform::shell {

// The program's real path (links resolved) when it is a runnable regular file that only root or
// the user can change: the file and every folder on its way from / are owned by root or the user,
// and none is writable by group or others (a folder with the sticky bit, such as /tmp, keeps
// others from replacing what is not theirs and is taken). Empty otherwise.
std::filesystem::path TrustedProgram(const std::filesystem::path& program);

// The first of `names` found as a trusted program in `folder`, then in each absolute folder of
// PATH in turn; a relative or empty PATH entry (the current folder) is never searched. Empty when
// there is none.
std::filesystem::path FindTrustedProgram(std::initializer_list<const char*> names,
                                         const std::filesystem::path& folder);

}  // namespace platform::shell
