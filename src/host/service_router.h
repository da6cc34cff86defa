#pragma once

#include "api/api_map.h"
#include "api/ws_dispatch.h"
#include "host/router.h"

namespace quelta::host {

struct RouterOutputs {
  Sink access_log;   // standard output in the service
  bool colour;       // whether access_log is a terminal
  Sink recovery;     // standard error in the service
};

// The service's routes, POST /http (the action table) and GET /ws (when ws is given),
// behind the recovery, access-log and guard layers, outermost first.
Router NewServiceRouter(const api::ApiMap& actions, api::WsRoute ws, RouterOutputs outputs);

// Standard output and error, with colour when standard output is a terminal.
RouterOutputs StandardOutputs();

}  // namespace quelta::host
