/*
 * Builds the option set the engine is launched with and writes it to the engine's config file.
 * InitConfig starts from kDefaults plus the download folder. PrepareOptions then layers the user's
 * settings file over it, and finally the session path and RPC secret. Config::SetConfig overwrites
 * keys, so each later layer wins. The result is the port text and the command-line arguments.
 */
#include "engine/aria2_config.h"

#include <array>
#include <cstdio>
#include <random>
#include <utility>

#include "common/platform.h"
#include "common/settings_file.h"

namespace quelta::engine::aria2 {
namespace {

// The built-in option table; "dir" comes from the user's download folder.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> kDefaults = {{
    {"enable-rpc", "true"},
    {"rpc-allow-origin-all", "false"},
    {"rpc-listen-all", "false"},
    {"rpc-listen-port", "62008"},
    {"file-allocation", "falloc"},
    {"continue", "true"},
    {"remote-time", "true"},
    {"max-concurrent-downloads", "5"},
    {"max-connection-per-server", "15"},
    {"min-split-size", "1M"},
    {"split", "32"},
    {"max-overall-download-limit", "0"},
    {"max-download-limit", "0"},
    {"max-overall-upload-limit", "1M"},
    {"max-upload-limit", "1000"},
    {"disable-ipv6", "false"},
    {"http-accept-gzip", "true"},
    {"input-file", ""},
    {"save-session", ""},
    // Saved every minute, so a crash loses at most a minute of changes.
    {"save-session-interval", "60"},
    {"force-save", "false"},
    {"follow-torrent", "true"},
    {"listen-port", "51413"},
    {"bt-max-peers", "0"},
    {"dht-file-path", ""},
    {"dht-file-path6", ""},
    {"enable-dht", "true"},
    {"enable-dht6", "true"},
    {"bt-enable-lpd", "true"},
    {"enable-peer-exchange", "true"},
    {"bt-request-peer-speed-limit", "10M"},
    {"seed-ratio", "1.0"},
    {"seed-time", "0"},
    {"bt-hash-check-seed", "true"},
    {"bt-seed-unverified", "true"},
    {"bt-save-metadata", "true"},
    {"bt-load-saved-metadata", "true"},
    {"bt-remove-unselected-file", "true"},
    {"rpc-save-upload-metadata", "false"},
}};

}  // namespace

// A key that is present but holds a non-string value also gives "".
std::string Config::GetOne(const std::string& key) const {
  auto it = conf_.find(key);
  if (it == conf_.end() || !it->second.is_string()) return "";
  return std::string(it->second.as_string());
}

void Config::SetConfig(const std::optional<json::AnyMap>& conf) {
  if (!conf) return;
  // Entries are copied one by one, so keys absent from conf keep their earlier values.
  for (const auto& [key, value] : *conf) conf_[key] = value;
}

Result<std::string> Config::SaveToFile(std::string_view filename) const {
  return settings::SaveConfigToFile(filename, conf_);
}

Config InitConfig() {
  json::AnyMap table;
  for (const auto& [key, value] : kDefaults) table[std::string(key)] = json::Value(value);
  // dir is set after the table has been copied in, so it is always the platform download folder
  // and never an empty value.
  table["dir"] = json::Value(platform::Downloads());
  Config conf;
  conf.SetConfig(table);
  return conf;
}

// Eight 32-bit draws, each printed as exactly eight hex digits (%08x zero-pads), give 64
// characters; buf holds those eight plus the terminator.
std::string NewSecret() {
  std::random_device rd;
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    hex += buf;
  }
  return hex;
}

LaunchOptions PrepareOptions(const std::string& secret) {
  // A missing or unreadable user file and a session file that cannot be created do not stop the
  // launch. They leave the built-in options and an empty session path.
  auto user = settings::ReadConfigFromFile(settings::kAppConfigFile);
  auto session = settings::CreateSessionFile();
  std::string session_path = session.ok() ? *session : "";

  Config conf = InitConfig();
  if (user.ok()) conf.SetConfig(*user);
  // Applied last so the user's file cannot override the session path or the secret.
  conf.SetConfig(json::AnyMap{{"input-file", json::Value(session_path)},
                              {"save-session", json::Value(session_path)},
                              {"rpc-secret", json::Value(secret)}});

  auto conf_path = conf.SaveToFile(settings::kEngineConfigFile);
  // The port is the string "62008" unless the user's file sets rpc-listen-port; a non-string value
  // there makes the port "". When the config file cannot be written, the argument is the bare
  // "--conf-path=".
  return LaunchOptions{
      conf.GetOne("rpc-listen-port"),
      {"--conf-path=" + (conf_path.ok() ? *conf_path : ""), "--save-session=" + session_path,
       "--input-file=" + session_path},
  };
}

}  // namespace quelta::engine::aria2
