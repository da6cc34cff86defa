#pragma once

// The text of one log line: name=value fields in a fixed order, values quoted only when
// they hold more than a plain word, the time as local RFC 3339 at whole seconds.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/source_location.h"

namespace quelta::log {

// "info", "error", ...
std::string_view LevelWord(Level level);

// The values of one call joined; a space only between two values of which neither is a
// string, so "label:" runs straight into the value after it.
std::string JoinMessage(const std::vector<Part>& parts);

// Where a call came from: "file.cpp:12" and the calling function's qualified name.
struct Caller {
  std::string source;
  std::string func;
};
Caller CallerOf(const SourceLocation& loc);

// The qualified name of a function from the compiler's full signature, without return
// type, parameters and template arguments:
// "int quelta::host::RunService()" gives "quelta::host::RunService".
std::string FunctionName(std::string_view signature);

// Local time, e.g. 2024-05-01T04:20:30+02:00, or ...Z when local time is UTC.
std::string FormatTime(std::chrono::system_clock::time_point t);

// One whole line, ending in a line feed: time, level, msg (left out when empty), source,
// source_func.
std::string FormatLine(Level level, std::string_view msg, const Caller& caller,
                       std::chrono::system_clock::time_point t);

}  // namespace quelta::log
