#pragma once

// What holds for any decoded front-end request: its param is one JSON value, and a reply
// envelope carrying the request's fields and data is JSON that names the same request.

#include <string>

#include "api/request_param.h"
#include "api/result_data.h"
#include "check.h"
#include "common/json.h"

namespace quelta::fuzz {

inline void CheckRequest(const api::RequestParam& request, const Status& failure) {
  if (request.Param) FUZZ_CHECK(json::ParseOnly(*request.Param).ok());

  api::ResultData reply;
  reply.Id = request.Id;
  reply.Action = request.Action;
  reply.Code = failure.ok() ? api::kCodeSuccess : api::kCodeParamsError;
  reply.Msg = failure.text();
  reply.Data = request.Param;
  const std::string text = reply.ToJson();
  FUZZ_CHECK(IsUtf8(text));
  api::RequestParam named;
  FUZZ_CHECK(api::DecodeRequestParam(text, &named).ok());
  FUZZ_CHECK(named.Id == Utf8Form(request.Id) && named.Action == Utf8Form(request.Action));
}

}  // namespace quelta::fuzz
