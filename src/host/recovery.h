#pragma once

#include "host/exchange.h"

namespace quelta::host {

// The outermost layer: a request that fails (a handler that throws, or one that cannot
// serve the request) is answered 500 with an empty body, and a report with the failure
// and the call stack goes to out. The connection and the server go on.
Layer RecoveryLayer(Sink out);

// Local time as 2006/01/02 - 15:04:05, the form of the server's own lines.
std::string LocalTimestamp();

}  // namespace quelta::host
