#pragma once

// The user's application settings, "AppConfig.conf" in the settings folder, and the two
// actions that read and replace it.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "api/api_map.h"

namespace quelta::api {

// Creates the settings file with "dir" set to the Downloads folder when there is none;
// an existing file is never changed. A failed write is logged by the writer only.
void InitAppConfig();

// "getAppConfig": the file's entries (null when it has none); 3001 when it cannot be read.
boost::asio::awaitable<Reply> GetAppConfig(std::optional<std::string> param);

// "setAppConfig": replaces the file with the param's "Options". Keys the engine would run
// as commands ("on-...") and entries the file format cannot hold are refused with 2001,
// naming the key; the file is then untouched. Without a param no handler can serve it.
boost::asio::awaitable<Reply> SetAppConfig(std::optional<std::string> param);

void AddAppConfigActions(ApiMap& router);

}  // namespace quelta::api
