#pragma once

namespace quelta::host {

// The service entry: start-up, serving until a stop signal, graceful shutdown.
// Returns the process exit status.
int RunService();

}  // namespace quelta::host
