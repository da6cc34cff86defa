#pragma once

#include "api/api_map.h"
#include "engine/downloaders.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::api {

// Adds "addUrls", "getList", "pause", "unPause", "remove" and "event". The handlers keep
// references to engines and pool, which must outlive the map.
void AddTaskActions(ApiMap& map, const engine::Downloaders& engines, jsonrpc::WsPool& pool);

}  // namespace quelta::api
