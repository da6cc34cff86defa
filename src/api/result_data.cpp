/*
 * Builds reply envelopes and serializes them. ResultError leaves data absent, so it is written as
 * null, and ResultSuccess always uses code 0 with the message "success".
 */
#include "api/result_data.h"

#include <utility>

#include "common/json.h"

namespace quelta::api {

std::string ResultData::ToJson() const {
  std::string out;
  json::ObjectWriter o(out);
  json::WriteString(o.Key("id"), Id);
  json::WriteString(o.Key("action"), Action);
  json::WriteInt(o.Key("code"), Code);
  json::WriteString(o.Key("msg"), Msg);
  json::WriteRaw(o.Key("data"), Data);
  o.End();
  return out;
}

ResultData Result(std::int64_t code, std::string msg, std::optional<std::string> data) {
  // Id and Action stay empty unless the caller sets them after the envelope is built.
  ResultData r;
  r.Code = code;
  r.Msg = std::move(msg);
  r.Data = std::move(data);
  return r;
}

ResultData ResultError(std::int64_t code, std::string msg) {
  return Result(code, std::move(msg));
}

ResultData ResultSuccess(std::optional<std::string> data) {
  return Result(kCodeSuccess, "success", std::move(data));
}

}  // namespace quelta::api
