#pragma once

#include <string>

#include "host/exchange.h"

namespace quelta::host {

// Refuses, before any route runs, what no local front end sends: a Host other than a
// loopback name (403), an Origin of another site on POST action_path (403), and a body
// over the size limit (413).
Layer GuardLayer(std::string action_path);

}  // namespace quelta::host
