#pragma once

#include <cstdint>
#include <filesystem>

namespace platform::win {

// The private-profile functions over an INI file (see IniDocument for how lines are read), with
// the results callers of these functions rely on. Each call reads the file anew; a missing file
// reads as empty.

// - section and key given: the key's value, with one pair of enclosing quotes (" or ') removed;
//   when the key is missing, `default_value` (null meaning empty) without its trailing blanks.
//   A value longer than size - 1 is cut to size - 1 characters. Returns the characters copied,
//   not counting the closing zero.
// - key null: the section's key names, each ending in a zero, the list ending in one more zero.
// - section null: the section names in that form.
//   A list that does not fit is cut, closed with two zeros, and size - 2 is returned.
std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                      const char* default_value, char* buffer, std::uint32_t size,
                                      const std::filesystem::path& file);

// The key's value read as a decimal number: leading blanks, an optional sign, then the digits up
// to the first non-digit ("12abc" is 12, "abc" is 0). A missing key or an empty value gives
// `default_value`. Digits beyond 32 bits wrap modulo 2^32 rather than saturate.
int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                         const std::filesystem::path& file);

// The section's entries as "key=value" texts in the list form above.
std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const std::filesystem::path& file);

// Writes key=value into the section (both created when missing, the file too, with mode 0600).
// A null value deletes the key; a null key deletes the whole section. The file is replaced
// atomically and keeps its mode. False when section is null, when a name or value cannot be
// written as one line (see IniDocument::Set), or when the file cannot be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::filesystem::path& file);

}  // namespace platform::win
