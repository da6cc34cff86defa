/*
 * Builds the action table from the settings actions and then the task actions; the task actions
 * receive the engines and the WebSocket pool.
 */
#include "api/api_router.h"

#include "api/app_config.h"
#include "api/task_actions.h"

namespace quelta::api {

ApiMap BuildApiRouter(const engine::Downloaders& engines, jsonrpc::WsPool& pool) {
  ApiMap router;
  AddAppConfigActions(router);
  AddTaskActions(router, engines, pool);
  return router;
}

}  // namespace quelta::api
