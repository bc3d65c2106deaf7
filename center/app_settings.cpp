/*
 * Reads the program's settings file into an AppSettings record and writes single keys back to it.
 * LoadConfig sets the program and media folders and the settings path first, then reads every key
 * through ReadRaw, replaces values out of range with defaults and collects one note for each value
 * it refused or rewrote. Passwords are held only as hashes: clear ones found in the file are
 * hashed and written back in their place. The other functions read or write through settings_path,
 * so LoadConfig has to run before any of them.
 */
#include "center/app_settings.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include "center/password_hash.h"
#include "common/path_helpers.h"
#include "platform/win/gbk.h"
#include "platform/win/private_profile.h"

namespace center {
namespace {

// Bytes read for one value, terminating zero included.
constexpr std::uint32_t kReadBuffer = 260;
constexpr int kDefaultSplit = 2;
constexpr int kMinRollInterval = 5;
constexpr int kMaxRollInterval = 120;

// Returns nullopt only when the key is absent; a key present with an empty value gives an empty
// string.
std::optional<std::string> ReadRaw(const AppSettings& s, const char* section, const char* key) {
  // A sentinel default tells a missing key from an empty one without a second read.
  static constexpr const char* kMissing = "\x01missing";
  char buffer[kReadBuffer];
  platform::win::GetPrivateProfileString(section, key, kMissing, buffer, sizeof buffer,
                                         s.settings_path);
  if (std::string_view(buffer) == kMissing) return std::nullopt;
  return std::string(buffer);
}

std::string ReadText(const AppSettings& s, const char* section, const char* key,
                     const std::string& fallback) {
  // An absent key gives the fallback, while an empty value stays empty.
  return ReadRaw(s, section, key).value_or(fallback);
}

// The number as the program always took it: leading digits with an optional sign, anything
// else 0; out-of-range values saturate instead of overflowing.
int ToNumber(const std::string& text) {
  // strtol stops at the first character that is not a digit: "12abc" gives 12, "-7" gives -7, and
  // "abc" or "" gives 0.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The fallback is text and goes through ToNumber too, so an empty fallback reads as 0 when the key
// is absent.
int ReadNumber(const AppSettings& s, const char* section, const char* key, const char* fallback) {
  return ToNumber(ReadText(s, section, key, fallback));
}

// An account name as the 12-byte field holds it: at most 11 bytes, cut on a character boundary.
std::string AccountText(const std::string& text) {
  return text.substr(0, platform::win::GbkPrefixLength(text, AppSettings::kAccountField - 1));
}

std::string ReadFolder(const AppSettings& s, const std::string& media_folder, const char* key,
                       std::vector<std::string>& notes) {
  // The default folder is the media folder followed by the key's own name, for example "/data/"
  // and "photo" give "/data/photo".
  const std::string fallback = media_folder + key;
  std::string folder = ReadText(s, "path", key, fallback);
  // The folder field holds at most 127 bytes: a longer value is dropped for the default and noted,
  // never cut short.
  if (folder.size() > AppSettings::kFolderField - 1) {
    notes.push_back(std::string("[path] ") + key + " is longer than " +
                    std::to_string(AppSettings::kFolderField - 1) + " bytes; using " + fallback);
    folder = fallback;
  }
  return folder;
}

std::uint16_t ReadPort(const AppSettings& s, const char* key, std::uint16_t fallback,
                       std::vector<std::string>& notes) {
  const auto text = ReadRaw(s, "endpoint", key);
  // An absent or empty key takes the default without a note; only text that is present but not a
  // port is noted.
  if (!text || text->empty()) return fallback;
  const int port = ToNumber(*text);
  // Text such as "abc" reads as 0 and "70000" lies above 65535, so both are refused here.
  if (port < 1 || port > 65535) {
    notes.push_back(std::string("[endpoint] ") + key + " is not a port; using " +
                    std::to_string(fallback));
    return fallback;
  }
  return static_cast<std::uint16_t>(port);
}

// The two password keys: hashes are kept as they are; a clear value left by an older copy (or
// the built-in default) is hashed, and one found in the file is written back as its hash so
// the clear text is gone after this start.
void ReadPasswords(AppSettings& s, std::vector<std::string>& notes) {
  // Both keys are read raw so that a value is written back only when the file really had that key.
  const auto pwd = ReadRaw(s, "useset", "pwd");
  const auto auto_pwd = ReadRaw(s, "useset", "autologinpwd");

  // A missing key falls back to the built-in default, which is hashed in memory but never written
  // to the file, because `pwd` is empty.
  const std::string pwd_text = pwd.value_or(kDefaultPassword);
  if (IsPasswordHash(pwd_text)) {
    s.password = pwd_text;
  } else {
    // Cut to the 11 bytes of the account field before hashing, just as an account name is cut.
    s.password = HashPassword(AccountText(pwd_text));
    // The note is added only when the write succeeded; if it fails, the clear text stays in the
    // file and is hashed again at the next start.
    if (pwd && WriteSetting(s, "useset", "pwd", s.password)) {
      notes.push_back("[useset] pwd held a clear password; stored as a hash now");
    }
  }

  const std::string auto_text = auto_pwd.value_or(kDefaultPassword);
  if (IsPasswordHash(auto_text)) {
    s.auto_login_password = auto_text;
  } else {
    // Hashed with `s.password` as the pattern, so this branch must run after the `pwd` branch;
    // IsAutoLoginValid later compares the two hashes with SameHash.
    s.auto_login_password = HashPasswordLike(AccountText(auto_text), s.password);
    if (auto_pwd && WriteSetting(s, "useset", "autologinpwd", s.auto_login_password)) {
      notes.push_back("[useset] autologinpwd held a clear password; stored as a hash now");
    }
  }
}

}  // namespace

std::string MediaFolderPath(const AppSettings& s, const std::string& folder) {
  // An empty folder or one beginning with '/' is returned unchanged; "rec" with media folder "/m/"
  // becomes "/m/rec".
  if (folder.empty() || folder.front() == '/') return folder;
  return s.media_folder + folder;
}

AppSettings& TheAppSettings() {
  // A function-local static, built on the first call and shared by every later caller.
  static AppSettings settings;
  return settings;
}

std::vector<std::string> LoadConfig(AppSettings& s, const std::string& program_folder,
                                    const std::string& media_folder) {
  std::vector<std::string> notes;
  s.program_folder = program_folder;
  // A missing trailing '/' is added, so an empty program folder becomes "/" and the path joins
  // below never lose a separator.
  if (s.program_folder.empty() || s.program_folder.back() != '/') s.program_folder.push_back('/');
  s.settings_path = s.program_folder + kSettingsFileName;

  // Never empty after this line, because the program folder already ends with '/', so calling
  // back() on the next line is safe.
  s.media_folder = media_folder.empty() ? s.program_folder : media_folder;
  if (s.media_folder.back() != '/') s.media_folder.push_back('/');
  // ReadFolder gives the configured or default folder, and MediaFolderPath then places a relative
  // one below the media folder.
  s.photo_folder = MediaFolderPath(s, ReadFolder(s, s.media_folder, "photo", notes));
  s.record_folder = MediaFolderPath(s, ReadFolder(s, s.media_folder, "record", notes));
  // A folder that cannot be made shows up later, when a file is opened in it.
  common::CreateDirectoryChain(s.photo_folder);
  common::CreateDirectoryChain(s.record_folder);

  // An empty fallback means an absent key reads as 0.
  s.stream_type = ReadNumber(s, "stream", "streamtype", "");
  s.ipc_stream_cif = ReadNumber(s, "stream", "ipcstreamtype", "") != 0;
  s.roll_interval = ReadNumber(s, "inter", "inter", "5");
  // 3 or 200 seconds are refused and noted, and so is text that is not a number, which reads as 0;
  // each becomes 5.
  if (s.roll_interval < kMinRollInterval || s.roll_interval > kMaxRollInterval) {
    notes.push_back("[inter] inter " + std::to_string(s.roll_interval) +
                    " is outside 5..120 seconds; using 5");
    s.roll_interval = kMinRollInterval;
  }
  s.manage_mode = ReadNumber(s, "Model", "managemodel", "");
  s.auto_play = ReadNumber(s, "Model", "bAutoPlay", "1") != 0;
  s.associate_dvr = ReadNumber(s, "Model", "AssociateDVR", "1") != 0;
  s.picture_16_9 = ReadNumber(s, "Model", "16And9Picture", "0") != 0;
  s.split = ReadNumber(s, "Model", "ModeShow", "2");
  // A split outside 1..8 falls back to 2 silently, with no note.
  if (s.split < 1 || s.split > 8) s.split = kDefaultSplit;
  // Not kept in the file: each load starts with no pane listened to.
  s.listened_pane.store(-1);
  s.tv_show_model = ReadNumber(s, "Model", "TvShowModel", "4");
  s.auto_login = ReadNumber(s, "Model", "bAutoLogin", "1") != 0;

  // Account names are cut to the 12-byte field before they are kept or compared.
  s.user = AccountText(ReadText(s, "useset", "user", kDefaultUser));
  s.auto_login_user = AccountText(ReadText(s, "useset", "autologinuser", kDefaultUser));
  // Reads the two password keys, and may write them back, only after the settings path has been
  // set above.
  ReadPasswords(s, notes);
  s.support_private = ReadNumber(s, "trans", "Supportprivate", "1");
  s.support_onvif = ReadNumber(s, "trans", "Supportonvif", "0");

  // The defaults come from EndpointSettings' member initializers; the relay server has none, so it
  // stays empty unless the file names one.
  const EndpointSettings defaults;
  s.endpoints.relay_server = ReadText(s, "endpoint", "relayserver", defaults.relay_server);
  s.endpoints.relay_port = ReadPort(s, "relayport", defaults.relay_port, notes);
  s.endpoints.lookup_group = ReadText(s, "endpoint", "lookupgroup", defaults.lookup_group);
  s.endpoints.lookup_port = ReadPort(s, "lookupport", defaults.lookup_port, notes);
  return notes;
}

// Each write comes before `&& written`, so a failed write does not short-circuit the ones after
// it; all six keys are attempted.
bool WriteFirstSettings(const AppSettings& s) {
  bool written = WriteSetting(s, "path", "photo", s.photo_folder);
  written = WriteSetting(s, "path", "record", s.record_folder) && written;
  written = WriteSetting(s, "Model", "managemodel", s.manage_mode) && written;
  written = WriteSetting(s, "Model", "bAutoPlay", s.auto_play ? 1 : 0) && written;
  written = WriteSetting(s, "Model", "bAutoLogin", s.auto_login ? 1 : 0) && written;
  return WriteSetting(s, "Model", "ModeShow", s.split) && written;
}

bool IsAutoLoginValid(const AppSettings& s) {
  // Auto-login that is switched off counts as valid.
  if (!s.auto_login) return true;
  return s.auto_login_user == s.user && SameHash(s.auto_login_password, s.password);
}

bool CheckPassword(const AppSettings& s, const std::string& password) {
  return VerifyPassword(s.password, password);
}

bool ChangePassword(AppSettings& s, const std::string& password, bool keep_auto_login) {
  // Compared before `s.password` changes, while both hashes still share the old salt.
  const bool auto_matched = SameHash(s.auto_login_password, s.password);
  const std::string hash = HashPassword(password);
  // An empty hash changes nothing and writes nothing.
  if (hash.empty()) return false;
  s.password = hash;
  bool written = WriteSetting(s, "useset", "pwd", s.password);
  // The auto-login password follows the new one only when it matched the old one; otherwise it
  // keeps its old hash.
  if (keep_auto_login && auto_matched) {
    s.auto_login_password = HashPasswordLike(password, s.password);
    written = WriteSetting(s, "useset", "autologinpwd", s.auto_login_password) && written;
  }
  return written;
}

// The user is cut to the account field; the password is hashed like the application password so
// the two can be compared.
bool SetAutoLoginAccount(AppSettings& s, const std::string& user, const std::string& password) {
  s.auto_login_user = AccountText(user);
  s.auto_login_password = HashPasswordLike(password, s.password);
  const bool user_written = WriteSetting(s, "useset", "autologinuser", s.auto_login_user);
  // The password write is evaluated first and the user write was already done, so both keys are
  // attempted even if one fails.
  return WriteSetting(s, "useset", "autologinpwd", s.auto_login_password) && user_written;
}

bool WriteSetting(const AppSettings& s, const char* section, const char* key,
                  const std::string& value) {
  return platform::win::WritePrivateProfileString(section, key, value.c_str(), s.settings_path);
}

// Numbers go to the file as decimal text, for example 1 or 0 for a flag.
bool WriteSetting(const AppSettings& s, const char* section, const char* key, int value) {
  return WriteSetting(s, section, key, std::to_string(value));
}

}  // namespace center
