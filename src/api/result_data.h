#pragma once

// The reply envelope of every front-end request, and of pushed engine events.

#include <cstdint>
#include <optional>
#include <string>

#include "common/status.h"

namespace quelta::api {

inline constexpr std::int64_t kCodeSuccess = 0;
inline constexpr std::int64_t kCodeParamsMiss = 2000;
inline constexpr std::int64_t kCodeParamsError = 2001;
inline constexpr std::int64_t kCodeFailed = 3001;

struct ResultData {
  std::string Id;
  std::string Action;
  std::int64_t Code = 0;
  std::string Msg;
  std::optional<std::string> Data;  // the data's JSON text; absent is written as null

  // {"id":..,"action":..,"code":..,"msg":..,"data":..}
  std::string ToJson() const;
};

// A handler's outcome: its reply, or the reason no handler can serve the request (a
// missing param, an engine that is not registered).
using Reply = quelta::Result<ResultData>;

ResultData Result(std::int64_t code, std::string msg, std::optional<std::string> data = {});
ResultData ResultError(std::int64_t code, std::string msg);
ResultData ResultSuccess(std::optional<std::string> data = {});

}  // namespace quelta::api
