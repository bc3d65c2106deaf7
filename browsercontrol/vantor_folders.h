#pragma once
// The control's folders among the user's: its "Windows folder", which holds dvrcfg.ini, in the
// user's settings, and the folder that stands for drive c of its recordings in the user's data.

#include <filesystem>
#include <string>

namespace vantor {

// $XDG_CONFIG_HOME/vantor (~/.config/vantor); empty when the user has no home.
std::filesystem::path SettingsFolder();
// $XDG_DATA_HOME/vantor (~/.local/share/vantor); empty when the user has no home.
std::filesystem::path DriveFolder();

// Makes both folders and the registration store's folder, and checks them as the suite's other
// programs check theirs: each the user's own, private (0700) and writable. Empty when all can be
// used, and the registration store is one the control's host reads (RegistrationStore::
// PrepareDefaultStore); else a message naming the folder or the store and what is wrong.
std::string PrepareFolders();

}  // namespace vantor
