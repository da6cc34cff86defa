#include "host/service.h"

namespace quelta::host {

int RunService() { return 0; }

}  // namespace quelta::host
