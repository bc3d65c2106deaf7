#pragma once
// CConfigFile: the one accessor of dvrcfg.ini, the control's settings. The file lies in the
// control's "Windows folder", $XDG_CONFIG_HOME/vantor (or the folder given to the constructor),
// and is private to the user (mode 0600, replaced atomically on every write).
//
// Texts are UTF-8 inside the control and UTF-16 where they cross its interfaces; the file keeps
// the ANSI code page (GBK) as the control always wrote it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

class CConfigFile {
 public:
  // dvrcfg.ini in the control's settings folder (vantor_folders.h).
  CConfigFile();
  // dvrcfg.ini in `folder`; without a folder (the user has no home) nothing is read or written.
  explicit CConfigFile(const std::filesystem::path& folder);

  const std::filesystem::path& Path() const { return path_; }
  char DefaultDrive() const { return 'c'; }

  bool WriteString(const char* section, const char* key, const std::u16string& text);
  bool WriteStringAnsi(const char* section, const char* key, const std::string& text);
  // Up to 260 characters; false when the key is missing or empty.
  bool ReadString(const char* section, const char* key, std::string* text, std::size_t size = 260) const;
  bool ReadStringRaw(const char* section, const char* key, std::u16string* text,
                     std::size_t size = 260) const;
  int ReadInt(const char* section, const char* key, int default_value) const;
  // The section's "key=value" lines in file order.
  std::vector<std::string> ReadSection(const char* section) const;
  bool Exists() const;
  // setting/atuoplay, setting/freespace, record/reocrdsavedir, record/reservespace,
  // record/recordtime, record/recorddrive, record/defaultspace, in that order.
  void WriteDefaults();

  // A server history entry: address and port as "%s:%s". The user name and password keys are
  // kept for the file's layout, but nothing recoverable is stored in them.
  bool WriteHistoryEntry(int index, const std::string& address, const std::string& port);
  // Lists a camera recorded locally under the server's [recordserver] key ("Cam %02d;" of its
  // number from 1, as the tree shows it), once.
  bool AddToRecordServerList(const std::string& server, int camera);

  // Megabytes of one reservespace entry's size text ("1.5G", "500M", "2"); null when malformed.
  static std::optional<std::uint32_t> ParseSizeMb(const std::string& text);
  // Drive letter and megabytes of every entry of a reservespace value ("c:\1.5G;d:\300M;").
  static std::vector<std::pair<char, std::uint32_t>> ParseReserveSpace(const std::string& value);

 private:
  std::filesystem::path path_;
};

// A server name made safe to stand as an INI key and a path component: '/', '\', ':', '=',
// '[', ']' and control characters become '_', and "." or ".." (or an empty name) become "_".
std::string SanitiseServerName(const std::string& name);
// The folder of the recording tree that holds a server's recordings: what the recording writer
// names it and the recording search looks in.
std::string ServerFolderName(const std::string& server);

}  // namespace vantor
