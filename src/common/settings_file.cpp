/*
 * Reads and writes the key=value settings files in the global config folder that configdir
 * returns. Saving runs CheckEntries, formats the entries with FormatSettingsText and writes them
 * through configdir under a process-wide mutex. Reading parses the whole file text with
 * ParseSettingsText. Every call resolves the folder afresh through settingsConfig.
 */
#include "common/settings_file.h"

#include <mutex>

#include "common/config_dir.h"
#include "common/log.h"
#include "common/platform.h"

namespace quelta::settings {
namespace {

configdir::Config settingsConfig() {
  // Takes the first folder configdir lists for the global type; the list must not be empty.
  return configdir::New(".Quelta", "default").QueryFolders(configdir::ConfigType::Global).front();
}

// Strings as they are; other kinds as compact JSON, which escapes every line break.
std::string valueText(const json::Value& v) {
  if (v.is_string()) return std::string(v.get_string());
  // null becomes the empty string, so it reads back as an empty string value.
  if (v.is_null()) return {};
  return json::ToJson(v);
}

Status refuse(std::string_view key, std::string_view why) {
  std::string quoted;
  // The key is quoted as a JSON string, so a key holding a line break shows as an escape and does
  // not break the message.
  json::WriteString(quoted, key);
  return Status::Failed("cannot save settings key " + quoted + ": " + std::string(why));
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string SettingsFolder() { return settingsConfig().Path; }

std::string GetAppConfigPath() { return platform::JoinPath({SettingsFolder(), kAppConfigFile}); }

Status CheckEntries(const json::AnyMap& conf) {
  for (const auto& [key, value] : conf) {
    if (key.empty()) return refuse(key, "the key is empty");
    // The reader splits at the first "=", so one in a key would move the split point. Values may
    // hold "=".
    if (key.find('=') != std::string::npos) return refuse(key, "the key holds \"=\"");
    if (hasLineBreak(key)) return refuse(key, "the key holds a line break");
    if (value.is_string() && hasLineBreak(value.get_string())) {
      return refuse(key, "the value holds a line break");
    }
  }
  return Status();
}

std::string FormatSettingsText(const json::AnyMap& conf) {
  std::string text;
  for (const auto& [key, value] : conf) {
    // The blank before the line feed is the format's; readers drop it.
    text += key + "=" + valueText(value) + " \n";
  }
  return text;
}

json::AnyMap ParseSettingsText(std::string_view text) {
  json::AnyMap conf;
  while (!text.empty()) {
    // A last line without a line feed is still read; text shrinks by each consumed line.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A file edited elsewhere may end its lines with CR LF; the writer's blank comes
    // before that.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with(' ')) line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // "a=b=c \r\n" gives key "a" with value "b=c", and a later line with key "a" replaces it.
    conf[std::string(line.substr(0, eq))] = json::Value(line.substr(eq + 1));
  }
  return conf;
}

Result<std::string> SaveConfigToFile(std::string_view filename, const json::AnyMap& conf) {
  if (Status s = CheckEntries(conf); !s.ok()) {
    log::Error(s);
    return s;
  }
  const std::string text = FormatSettingsText(conf);
  const configdir::Config folder = settingsConfig();
  log::Info("save app config file to:", GetAppConfigPath());
  // A function-local static, so saves are serialised within this process only; checking and
  // formatting happen outside the lock.
  static std::mutex save_mutex;
  Status written;
  {
    std::lock_guard lock(save_mutex);
    written = folder.WriteFile(filename, text);
  }
  if (!written.ok()) {
    log::Error(written);
    return written;
  }
  return platform::JoinPath({folder.Path, filename});
}

Result<std::optional<json::AnyMap>> ReadConfigFromFile(std::string_view filename) {
  Result<std::string> text = settingsConfig().ReadFile(filename);
  if (!text.ok()) {
    log::Error(text.status());
    return text.status();
  }
  json::AnyMap conf = ParseSettingsText(*text);
  // A file with no entries gives nullopt, not an empty map.
  if (conf.empty()) return std::optional<json::AnyMap>();
  return std::optional<json::AnyMap>(std::move(conf));
}

Result<std::string> CreateSessionFile() {
  const configdir::Config folder = settingsConfig();
  const std::string path = platform::JoinPath({folder.Path, kSessionFile});
  // An existing file is left as it is. Otherwise it is created through configdir, and the returned
  // stream is dropped at once.
  if (!platform::Exists(path)) {
    Result<std::fstream> file = folder.Create(kSessionFile);
    if (!file.ok()) return file.status();
  }
  return path;
}

}  // namespace quelta::settings
