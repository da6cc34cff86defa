#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quelta::api {

// One front-end request.
struct RequestParam {
  std::string Id;
  std::string Action;
  std::optional<std::string> Param;  // the exact JSON text of "param"; absent for null
};

// Decodes the first JSON value of an HTTP body into *req. "id" or "action" of another
// kind than string fails the decoding, with the other members still filled.
Status DecodeRequestParam(std::string_view body, RequestParam* req);

}  // namespace quelta::api
