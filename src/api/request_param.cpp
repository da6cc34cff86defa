/*
 * Maps the "id", "action" and raw "param" members of the body's first JSON value onto a
 * RequestParam.
 */
#include "api/request_param.h"

#include "common/json.h"

namespace quelta::api {

Status DecodeRequestParam(std::string_view body, RequestParam* req) {
  return json::RecordDecoder()
      .Text("id", &req->Id)
      .Text("action", &req->Action)
      .Raw("param", &req->Param)
      .DecodeFirst(body);
}

}  // namespace quelta::api
