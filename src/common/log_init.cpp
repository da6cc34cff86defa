#include "common/config_dir.h"
#include "common/log.h"

namespace quelta::log {

// 500 MiB.
constexpr std::int64_t kMaxLogFileBytes = 524'288'000;

// The log file "log" in the ".Quelta" folder of the roaming application-data folder.
void Init() {
  Init(configdir::New(".Quelta", "log").QueryFolders(configdir::ConfigType::Global).front().Path,
       kMaxLogFileBytes);
}

}  // namespace quelta::log
