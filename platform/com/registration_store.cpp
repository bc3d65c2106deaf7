/*
 * Holds the per-user registration tree in memory as a sorted map from key to named values, and
 * turns it into and out of line-based text: "[key]" sections followed by "name=" or "@=" lines
 * with quoted values. Load opens the file and refuses it unless it is a regular file, owned by the
 * effective user and not writable by group or others; only then does Parse see its text.
 * UpdateRegistrationStore runs load, the caller's edit and an atomic rewrite in that order, under
 * an exclusive lock.
 */
#include "platform/com/registration_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sstream>

#include "platform/win/atomic_file.h"
#include "platform/win/module_path.h"
#include "platform/win/single_instance.h"

namespace platform::com {
namespace {

constexpr const char* kHeader = "# registration store 1\n";
constexpr const char* kPathVariable = "SUITE_COM_REGISTRY";
// The suite's folder among the user's settings, which holds the store.
constexpr const char* kStoreFolder = "suite";

// A key must come back from "[key]" unchanged, so it may not have an empty path part from a
// leading, trailing or doubled backslash, and may not hold a line break, a bracket or a zero.
bool ValidKey(const std::string& key) {
  if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
  if (key.find("\\\\") != std::string::npos) return false;
  for (char c : key) {
    if (c == '\n' || c == '\r' || c == '[' || c == ']' || c == '\0') return false;
  }
  return true;
}

// Parse splits a value line at its first '=', so a name holding one would come back cut short.
bool ValidName(const std::string& name) {
  for (char c : name) {
    if (c == '\n' || c == '\r' || c == '=' || c == '"' || c == '\0') return false;
  }
  return true;
}

// Escapes only the four characters Unquote restores, so a"b becomes "a\"b".
std::string Quote(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// The exact inverse of Quote. Any other text gives null, and one bad value makes the whole Parse
// fail.
std::optional<std::string> Unquote(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      // Without this check a backslash could escape the closing quote. For "a\" (four characters)
      // the backslash is at index 2, and 2 + 2 >= 4, so the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      switch (text[++i]) {
        case '\\': c = '\\'; break;
        case '"': c = '"'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        default: return std::nullopt;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Below means past a separator. With root "CLSID\{B}", "CLSID\{B}\X" is below it, but "CLSID\{B}x"
// and the root itself are not.
bool IsBelow(const std::string& key, const std::string& root) {
  return key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
         key[root.size()] == '\\';
}

// The store names the libraries a host loads: one that another user wrote, or may write, is
// not taken.
std::string RefusalOf(const std::filesystem::path& file, const struct stat& st) {
  // Empty when the file is taken. Otherwise the message names the first failing check: not a
  // regular file, another owner, or a group or other write bit.
  const std::string store = "the registration store " + file.string();
  if (!S_ISREG(st.st_mode)) return store + " is not a file";
  if (st.st_uid != ::geteuid()) return store + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return store + " may be written by others (mode " + mode + ")";
  }
  return {};
}

}  // namespace

std::filesystem::path RegistrationStore::DefaultPath() {
  if (const char* path = std::getenv(kPathVariable); path != nullptr && *path != '\0') return path;
  // The store names the libraries a host loads: it lives only where the user alone can write.
  const std::filesystem::path base = platform::win::UserBaseFolder(platform::win::UserBase::kSettings);
  if (base.empty()) return {};
  return base / kStoreFolder / "com-registry";
}

std::string RegistrationStore::PrepareDefaultFolder() {
  if (const char* path = std::getenv(kPathVariable); path != nullptr && *path != '\0') return {};
  return platform::win::PrepareUserFolder(platform::win::UserBase::kSettings, kStoreFolder).error;
}

std::string RegistrationStore::PrepareDefaultStore() {
  if (std::string problem = PrepareDefaultFolder(); !problem.empty()) return problem;
  const std::filesystem::path file = DefaultPath();
  return file.empty() ? std::string() : Refusal(file);
}

std::string RegistrationStore::Refusal(const std::filesystem::path& file) {
  struct stat st {};
  // A missing store is no refusal, since Load reads it as empty. Any other stat failure is
  // reported with the system's reason.
  if (::stat(file.c_str(), &st) != 0) {
    return errno == ENOENT ? std::string()
                           : "cannot read the registration store " + file.string() + ": " +
                                 std::strerror(errno);
  }
  return RefusalOf(file, st);
}

std::optional<RegistrationStore> RegistrationStore::Load(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Any open failure other than a missing file gives null, so UpdateRegistrationStore writes
  // nothing over a store that exists.
  if (fd < 0) return errno == ENOENT ? std::optional(RegistrationStore{}) : std::nullopt;
  struct stat st {};
  // The checks run on the opened descriptor, so the file checked is the file read. When they fail,
  // ok starts false and the loop reads nothing.
  bool ok = ::fstat(fd, &st) == 0 && RefusalOf(file, st).empty();
  std::string text;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // EINTR is retried; a result of 0 is end of file and keeps ok, and an error clears it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return Parse(text);
}

std::optional<RegistrationStore> RegistrationStore::Parse(const std::string& text) {
  RegistrationStore store;
  std::istringstream in(text);
  std::string line;
  std::string key;
  // A line that is not blank, a comment, a well-formed section or a value line under a section
  // makes the whole text null. Sections or names given twice merge, and the later value wins.
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      key = line.substr(1, line.size() - 2);
      if (!ValidKey(key)) return std::nullopt;
      // The key is entered even when it has no values, so a bare key survives a round trip.
      store.keys_[key];
      continue;
    }
    if (key.empty()) return std::nullopt;
    std::string name;
    std::string rest;
    if (line.front() == '@') {
      if (line.size() < 2 || line[1] != '=') return std::nullopt;
      rest = line.substr(2);
    } else {
      const std::size_t eq = line.find('=');
      // An empty name is refused here, so the default value is only ever read from an "@=" line.
      if (eq == std::string::npos || eq == 0) return std::nullopt;
      name = line.substr(0, eq);
      if (!ValidName(name)) return std::nullopt;
      rest = line.substr(eq + 1);
    }
    auto value = Unquote(rest);
    if (!value) return std::nullopt;
    store.keys_[key][name] = std::move(*value);
  }
  return store;
}

std::string RegistrationStore::Serialise() const {
  // Map order makes equal contents give equal bytes whatever order they were written in. The empty
  // name sorts first, so "@=" leads each section.
  std::string out = kHeader;
  for (const auto& [key, values] : keys_) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) {
      out += (name.empty() ? std::string("@") : name) + "=" + Quote(value) + "\n";
    }
  }
  return out;
}

bool RegistrationStore::CreateKey(const std::string& key) {
  if (!ValidKey(key)) return false;
  // Every key on the way exists too, as in a tree.
  for (std::size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) {
    keys_[key.substr(0, at)];
  }
  keys_[key];
  return true;
}

bool RegistrationStore::SetValue(const std::string& key, const std::string& name,
                                 const std::string& value) {
  // A name "@" would serialise as "@=" and be read back as the default value, so it is refused.
  // The key and its parents exist before the value is set.
  if (name == "@" || !ValidName(name) || !CreateKey(key)) return false;
  keys_[key][name] = value;
  return true;
}

std::optional<std::string> RegistrationStore::GetValue(const std::string& key,
                                                       const std::string& name) const {
  const auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool RegistrationStore::KeyExists(const std::string& key) const { return keys_.contains(key); }

void RegistrationStore::DeleteTree(const std::string& key) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == key || IsBelow(it->first, key)) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> RegistrationStore::SubKeys(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& entry : keys_) {
    const std::string& k = entry.first;
    // Lists only direct children, those with no further backslash. SubKeys("CLSID") gives "{B}"
    // but not "{B}\InprocServer32", in sorted order.
    if (IsBelow(k, key) && k.find('\\', key.size() + 1) == std::string::npos) {
      out.push_back(k.substr(key.size() + 1));
    }
  }
  return out;
}

HRESULT UpdateRegistrationStore(const std::function<HRESULT(RegistrationStore&)>& change,
                                const std::filesystem::path& file) {
  // Changes of several processes one after the other, each on what the one before wrote.
  if (!platform::win::MakePrivateFolders(file.parent_path()).empty()) return REGDB_E_WRITEREGDB;
  // The lock file sits beside the store, and a second process waits on it, so each process loads
  // what the one before it wrote. Without ownership of the lock nothing is read or written.
  const platform::win::ExclusiveLockFile lock(
      platform::win::LockFilePath(file.parent_path(), file.filename().string()), /*wait=*/true);
  if (lock.state() != platform::win::ExclusiveLockFile::State::kOwned) return REGDB_E_WRITEREGDB;
  auto store = RegistrationStore::Load(file);
  if (!store) return REGDB_E_READREGDB;
  const HRESULT hr = change(*store);
  // The edits exist only in memory, so a failed change leaves the file as it was.
  if (FAILED(hr)) return hr;
  // The change's own result is returned, including a success other than S_OK.
  if (!platform::win::ReplaceFileContents(file, store->Serialise(), 0600)) return REGDB_E_WRITEREGDB;
  return hr;
}

}  // namespace platform::com
