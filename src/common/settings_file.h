#pragma once

// The user's settings folder (".Quelta/default" in the roaming application-data folder)
// and the key=value files in it: "AppConfig.conf" (the user's settings), "config.conf"
// (the engine's options, read by the engine itself) and "aria2.session" (the engine's).
//
// File format: one "key=value \n" line per entry. The engine reads the same files and
// trims the blank; the reader here drops it too (and a carriage return before the line
// feed), and splits a line at its first "=" only, so what is saved reads back as it was.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/status.h"

namespace quelta::settings {

inline constexpr std::string_view kAppConfigFile = "AppConfig.conf";
inline constexpr std::string_view kEngineConfigFile = "config.conf";
inline constexpr std::string_view kSessionFile = "aria2.session";

// The settings folder, resolved afresh from the folder roots.
std::string SettingsFolder();
std::string GetAppConfigPath();

// Why conf cannot be saved without breaking the file's one-line-per-entry format (an
// empty key, a key holding "=", a key or value holding a carriage return or line feed),
// naming the refused key; ok when every entry can be saved.
Status CheckEntries(const json::AnyMap& conf);

// The file text of conf, one "key=value \n" line per entry in key order: strings as they
// are, other values as their compact JSON text, null as the empty string. conf must pass
// CheckEntries.
std::string FormatSettingsText(const json::AnyMap& conf);

// The entries of a file's text: each line split at its first "=" (lines without one are
// skipped), its trailing carriage return and then one trailing blank dropped; a later
// line wins over an earlier one with the same key. All values are strings.
json::AnyMap ParseSettingsText(std::string_view text);

// Writes filename into the settings folder as a whole: a temporary file in the same
// folder, flushed and renamed over the target, created owner-only (0600). Saves are
// serialised. Values that are not strings are written as their compact JSON text, null
// as the empty string. Refuses what CheckEntries refuses, leaving the file untouched.
// Returns the file's full path.
Result<std::string> SaveConfigToFile(std::string_view filename, const json::AnyMap& conf);

// Reads filename from the settings folder. nullopt when no line is an entry. All values
// are strings. A missing or unreadable file is a failure, logged.
Result<std::optional<json::AnyMap>> ReadConfigFromFile(std::string_view filename);

// Makes sure the session file exists (never touching an existing one); returns its path.
Result<std::string> CreateSessionFile();

}  // namespace quelta::settings
