#pragma once

// The process-wide log. Three calls: Info, Error and Fatal. Each tags its line with the
// calling file, line and function, writes one line of name=value fields, before Init to
// standard error, after it to standard output and then the rotating log file.
//
//   log::Info("save app config file to:", path);
//   log::Error(status);            // a failure is logged with its text as the message
//
// Message text: the values in their text form, joined with nothing between them, except
// one space between two neighbouring values of which neither is a string.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/source_location.h"
#include "common/status.h"

namespace quelta::log {

enum class Level : std::uint8_t { kPanic = 0, kFatal = 1, kError = 2, kWarn = 3, kInfo = 4, kDebug = 5 };

// Where lines go after Init. Implementations write a whole line at once.
class Output {
 public:
  virtual ~Output() = default;
  // Writes one whole line; a failure is reported by the caller on standard error.
  virtual Status Write(std::string_view line) = 0;
};

// One value of a logging call in its text form; strings are marked, since the message
// joins two values with a space only when neither is a string.
struct Part {
  std::string text;
  bool is_string = false;
};

namespace detail {
template <class T>
Part ToPart(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(v)), true};
  } else if constexpr (std::is_same_v<D, Status>) {
    return {v.text(), false};
  } else if constexpr (std::is_same_v<D, bool>) {
    return {v ? "true" : "false", false};
  } else if constexpr (std::is_integral_v<D>) {
    return {std::to_string(v), false};
  } else {
    return {v.ToString(), false};
  }
}
void Write(Level level, const std::vector<Part>& parts, const SourceLocation& loc);
[[noreturn]] void WriteFatal(const std::vector<Part>& parts, const SourceLocation& loc);

// The first value of a call, with the caller's position: a default argument of a
// converting constructor is evaluated where the call is written. (Class templates with
// deduction guides would do the same, but make `log::Error(status);` declare a variable.)
struct First {
  template <class T>
  First(const T& v, SourceLocation l = SourceLocation::current())
      : part(ToPart(v)), loc(l) {}
  Part part;
  SourceLocation loc;
};
}  // namespace detail

template <class... Args>
void Info(detail::First first, const Args&... rest) {
  detail::Write(Level::kInfo, {std::move(first.part), detail::ToPart(rest)...}, first.loc);
}

template <class... Args>
void Error(detail::First first, const Args&... rest) {
  detail::Write(Level::kError, {std::move(first.part), detail::ToPart(rest)...}, first.loc);
}

// Writes the line and ends the process at once with status 1: buffered standard streams
// are flushed, but no exit handler or destructor runs.
template <class... Args>
[[noreturn]] void Fatal(detail::First first, const Args&... rest) {
  detail::WriteFatal({std::move(first.part), detail::ToPart(rest)...}, first.loc);
}

// Attaches the outputs: standard output first, then the rotating log file at the
// production path (".Quelta/log" in the roaming application-data folder).
void Init();
// The same with a log file of the caller's choosing and rotation limit (tests).
void Init(std::string log_file_path, std::int64_t max_size_bytes);

}  // namespace quelta::log
