#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace center {

// Where the program's network services are; none of them has a built-in host. Kept in the
// [endpoint] section of CenterFile.cfg.
struct EndpointSettings {
  std::string relay_server;                // relay and rendezvous server; empty: not configured
  std::uint16_t relay_port = 10086;
  std::string lookup_group = "225.0.0.10";  // LAN lookup of cloud IDs
  std::uint16_t lookup_port = 10010;
};

// The process-wide settings of Center, read from CenterFile.cfg by LoadConfig. Windows read and
// write it on the GUI thread; the only field worker threads read is the listened pane.
struct AppSettings {
  static constexpr std::size_t kFolderField = 128;  // bytes of a folder field, zero included
  static constexpr std::size_t kAccountField = 12;  // bytes of an account field, zero included

  std::string program_folder;  // ends with '/'
  std::string settings_path;   // program folder + "CenterFile.cfg"
  std::string media_folder;    // ends with '/'; holds the default media folders
  std::string record_folder;   // [path] record, as MediaFolderPath gives it
  std::string photo_folder;    // [path] photo, as MediaFolderPath gives it
  int stream_type = 0;         // [stream] streamtype: 0 sub, 1 main while enlarged, 2 main
  bool ipc_stream_cif = false; // [stream] ipcstreamtype
  int manage_mode = 0;         // [Model] managemodel: 0 simple, 1 central management
  bool auto_play = false;      // [Model] bAutoPlay
  bool auto_login = false;     // [Model] bAutoLogin
  int split = 2;               // [Model] ModeShow, 1..8
  bool associate_dvr = false;  // [Model] AssociateDVR
  bool picture_16_9 = false;   // [Model] 16And9Picture
  std::atomic<int> listened_pane{-1};  // not stored; -1: no pane is listened to
  int tv_show_model = 0;       // [Model] TvShowModel
  int roll_interval = 5;       // [inter] inter, seconds
  std::string user;            // [useset] user
  std::string password;        // [useset] pwd, as a password hash
  int support_onvif = 0;       // [trans] Supportonvif
  int support_private = 0;     // [trans] Supportprivate
  std::string auto_login_user;      // [useset] autologinuser
  std::string auto_login_password;  // [useset] autologinpwd, hashed with the salt of `password`
  EndpointSettings endpoints;
};

// The one settings record of the running program.
AppSettings& TheAppSettings();

inline constexpr const char* kSettingsFileName = "CenterFile.cfg";
inline constexpr const char* kDefaultUser = "admin";
inline constexpr const char* kDefaultPassword = "vorex";

// Fills `settings` from the settings file in `program_folder` (ending with '/'), creates the
// two media folders (by default "photo" and "record" in `media_folder`, or in the program folder
// when that is empty), and rewrites clear passwords left by older copies as hashes. Returns the
// notes worth a log line (values refused, passwords rewritten), for whoever owns the log.
std::vector<std::string> LoadConfig(AppSettings& settings, const std::string& program_folder,
                                    const std::string& media_folder = {});

// A media folder (photo, record) as the settings give it, as the files go there: a relative one
// lies below the settings' media folder, as the default ones do, never below whatever folder the
// program was started in.
std::string MediaFolderPath(const AppSettings& settings, const std::string& folder);

// Writes the media folders and start-up flags a first start chose into a new settings file, where
// the user finds them to edit. False when the file could not be written.
bool WriteFirstSettings(const AppSettings& settings);

// True when the auto-login account is the application account.
bool IsAutoLoginValid(const AppSettings& settings);

// True when `password` is the application password.
bool CheckPassword(const AppSettings& settings, const std::string& password);

// Sets the application password (and, when `keep_auto_login` and the auto-login account
// matched, the auto-login password along with it) and writes both keys at once.
bool ChangePassword(AppSettings& settings, const std::string& password, bool keep_auto_login);

// Sets the auto-login account and writes both keys at once.
bool SetAutoLoginAccount(AppSettings& settings, const std::string& user,
                         const std::string& password);

// Writes one key of the settings file ("%d" numbers, 1/0 flags).
bool WriteSetting(const AppSettings& settings, const char* section, const char* key,
                  const std::string& value);
bool WriteSetting(const AppSettings& settings, const char* section, const char* key, int value);

}  // namespace center
