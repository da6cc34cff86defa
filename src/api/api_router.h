#pragma once

#include "api/api_map.h"
#include "engine/downloaders.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::api {

// The process-wide action table: the settings actions, the task actions and "event".
// Built once after InitAppConfig; read-only afterwards. engines and pool must outlive it.
ApiMap BuildApiRouter(const engine::Downloaders& engines, jsonrpc::WsPool& pool);

}  // namespace quelta::api
