/*
 * Serves getAppConfig and setAppConfig over the app's settings file, and writes a default file
 * naming the downloads folder when none exists. setAppConfig decodes an Options map, refuses any
 * key the engine would run as a command, checks the rest with the settings writer's rules and only
 * then saves.
 */
#include "api/app_config.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "common/platform.h"
#include "common/settings_file.h"

namespace quelta::api {
namespace {

// The engine runs the value of every "on-..." option as a command. The engine trims the
// key and matches it with case, but a front end gets no say in any spelling of it.
bool runsCommand(std::string_view key) {
  // Leading spaces and tabs are skipped because the engine trims keys, so " ON-download-complete"
  // is refused as well: 'o' and 'n' match in either case, then a literal '-'.
  std::size_t start = key.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  key.remove_prefix(start);
  return key.size() >= 3 && std::tolower(static_cast<unsigned char>(key[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(key[1])) == 'n' && key[2] == '-';
}

Status checkOptions(const json::AnyMap& options) {
  for (const auto& [key, value] : options) {
    // The first such key fails the whole request, so nothing is saved.
    if (runsCommand(key)) return Status::Failed("setting not allowed: \"" + key + "\"");
  }
  return settings::CheckEntries(options);
}

}  // namespace

void InitAppConfig() {
  // An existing file is left alone, so the defaults are written only on the first start; a failed
  // save is ignored.
  if (platform::Exists(settings::GetAppConfigPath())) return;
  json::AnyMap defaults{{"dir", json::Value(platform::Downloads())}};
  (void)settings::SaveConfigToFile(settings::kAppConfigFile, defaults);
}

boost::asio::awaitable<Reply> GetAppConfig(std::optional<std::string>) {
  auto conf = settings::ReadConfigFromFile(settings::kAppConfigFile);
  if (!conf.ok()) co_return ResultError(kCodeFailed, conf.status().text());
  // No file gives a success reply with no data rather than an error.
  if (!conf->has_value()) co_return ResultSuccess();
  co_return ResultSuccess(json::ToJson(**conf));
}

boost::asio::awaitable<Reply> SetAppConfig(std::optional<std::string> param) {
  if (!param) co_return Status::Failed("setAppConfig: no param");
  std::optional<json::AnyMap> options;
  if (!json::RecordDecoder().Map("Options", &options).DecodeOnly(*param).ok()) {
    co_return ResultError(kCodeParamsError, "params error");
  }
  // When the Options member is absent, an empty map is checked and saved.
  json::AnyMap entries = options.value_or(json::AnyMap{});
  if (Status s = checkOptions(entries); !s.ok()) co_return ResultError(kCodeParamsError, s.text());
  auto saved = settings::SaveConfigToFile(settings::kAppConfigFile, entries);
  if (!saved.ok()) co_return ResultError(kCodeFailed, saved.status().text());
  co_return ResultSuccess();
}

void AddAppConfigActions(ApiMap& router) {
  router.Add("getAppConfig", GetAppConfig);
  router.Add("setAppConfig", SetAppConfig);
}

}  // namespace quelta::api
