#pragma once

#include <string>
#include <string_view>

namespace common {

// Creates, from the top down, every missing folder of an absolute path ("/a/b/c" or "/a/b/c/"),
// private to the user (mode 0700): the suite keeps settings, lists and recordings in them.
// False for an empty or relative path and for a network-style path starting with "//", with
// nothing created; false too when the folder does not exist afterwards (a folder could not be
// created). The root itself is never created.
bool CreateDirectoryChain(std::string_view path);

// True when the path names anything: a file, a folder, or a link (even a dangling one).
bool IsFileExist(std::string_view path);

// The folder of the running program (or the program-folder override), ending in '/'.
std::string GetModuleFolder();

}  // namespace common
