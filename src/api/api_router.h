#pragma once

#include "api/api_map.h"

namespace quelta::api {

// The process-wide action table. Built once after InitAppConfig; read-only afterwards.
ApiMap BuildApiRouter();

}  // namespace quelta::api
