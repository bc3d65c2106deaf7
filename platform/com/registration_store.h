#pragma once
// Where classes, their ProgIDs, type libraries and component categories are registered: a tree
// of keys with named text values, kept per user in one file. The file is written in a fixed
// order (keys and names sorted), so the same registrations always give the same bytes, and
// replaced atomically, so a reader never sees half of it.
//
// Keys are '\'-separated paths such as "CLSID\{...}\InprocServer32"; the empty name is the key's
// default value.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_types.h"

namespace platform::com {

class RegistrationStore {
 public:
  // SUITE_COM_REGISTRY when set, else com-registry in the suite's folder of the user's settings,
  // $XDG_CONFIG_HOME/suite (~/.config/suite when it is unset). Empty when the user has no home.
  static std::filesystem::path DefaultPath();
  // Makes the default store's folder and checks it as the suite's other folders are checked
  // (platform::win::PrepareUserFolder). Empty when it can be used or SUITE_COM_REGISTRY names
  // the store, else a message naming the folder and what is wrong.
  static std::string PrepareDefaultFolder();
  // PrepareDefaultFolder, then the store itself (wherever SUITE_COM_REGISTRY names it): empty
  // when it can be read and written or is still to be made, else a message naming it and why
  // Load refuses it.
  static std::string PrepareDefaultStore();
  // Why Load refuses the store `file` (not a file, another user's, others may write it); empty
  // when it does not (a missing store is an empty one).
  static std::string Refusal(const std::filesystem::path& file);

  // A missing file is an empty store; an unreadable or malformed one is null (nothing is then
  // written over it), and so is one that is not the user's own or that others may write.
  static std::optional<RegistrationStore> Load(const std::filesystem::path& file);
  static std::optional<RegistrationStore> Parse(const std::string& text);
  std::string Serialise() const;

  // False when a key or name cannot be stored (empty path parts, line breaks, brackets).
  bool SetValue(const std::string& key, const std::string& name, const std::string& value);
  bool CreateKey(const std::string& key);
  std::optional<std::string> GetValue(const std::string& key, const std::string& name = {}) const;
  bool KeyExists(const std::string& key) const;
  // The key with all keys below it.
  void DeleteTree(const std::string& key);
  // The names of the keys directly below.
  std::vector<std::string> SubKeys(const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

// Loads the store, lets `change` edit it and writes it back (mode 0600), all under an exclusive
// lock on a file beside it, so two registering processes do not lose each other's entries.
// The change's result is returned; REGDB_E_READREGDB when the store cannot be read,
// REGDB_E_WRITEREGDB when it cannot be written. A failed change writes nothing.
HRESULT UpdateRegistrationStore(const std::function<HRESULT(RegistrationStore&)>& change,
                                const std::filesystem::path& file = RegistrationStore::DefaultPath());

}  // namespace platform::com
