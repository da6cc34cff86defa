#include "common/log.h"
#include "common/platform.h"

namespace quelta::log {

// 500 MiB.
constexpr std::int64_t kMaxLogFileBytes = 524'288'000;

void Init() {
  Init(platform::JoinPath({platform::ReadRoots().global, ".Quelta", "log"}), kMaxLogFileBytes);
}

}  // namespace quelta::log
