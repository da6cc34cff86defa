#pragma once

// The aria2 engine's options: the built-in table, merged with the user's settings, the
// session path and the RPC secret, written to "config.conf" for the engine to read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/status.h"

namespace quelta::engine::aria2 {

// The option store; every value held is a string. Used only on the starting thread.
class Config {
 public:
  // The option, or the empty string when absent.
  std::string GetOne(const std::string& key) const;
  // Copies every entry in, replacing options of the same name.
  void SetConfig(const std::optional<json::AnyMap>& conf);
  // Writes every option to filename in the settings folder; returns the file's path.
  Result<std::string> SaveToFile(std::string_view filename) const;
  const json::AnyMap& Options() const { return conf_; }

 private:
  json::AnyMap conf_;
};

// A store holding the built-in option table.
Config InitConfig();

// A fresh random secret for the engine's RPC (256 bits, hex). Never logged or returned.
std::string NewSecret();

// What a launch needs: the RPC port text and the engine's command-line arguments.
struct LaunchOptions {
  std::string port;
  std::vector<std::string> args;
};

// Builds the engine's options from the table, the user's settings ("AppConfig.conf"),
// the session path and secret (these two always win), writes "config.conf" and gives the
// launch arguments.
LaunchOptions PrepareOptions(const std::string& secret);

}  // namespace quelta::engine::aria2
