/*
 * Encodes requests to the engine and decodes the messages that come back over its JSON-RPC
 * connection. An ID is a number or a text marked by a flag, and all three of its fields take part
 * in comparison. CreateID hands out strictly increasing numbers across threads through one atomic.
 * Request::Encode writes the members in a fixed order, with params and meta inserted raw.
 * ParseResponse keeps error, result and params as raw JSON text, so that CheckError and later
 * callers can decode them.
 */
#include "jsonrpc/records.h"

#include <atomic>
#include <chrono>

#include "common/go_quote.h"
#include "common/json.h"
#include "common/log.h"

namespace quelta::jsonrpc {
namespace {

// Fills id from a parsed value: an unsigned integer, a string, or null (the number 0).
Status assignID(ID& id, const json::Value& v) {
  // Non-negative signed values count as numbers; negative integers, and values of any kind other
  // than integer, string or null, fall through to the failure.
  if (v.is_null() || v.is_uint64() || (v.is_int64() && v.get_int64() >= 0)) {
    id.Num = v.is_null() ? 0 : v.to_number<std::uint64_t>();
    // All three fields are reset, so an ID that is being reused keeps no stale text, and numeric
    // IDs compare equal by Num alone.
    id.Str.clear();
    id.IsString = false;
    return Status();
  }
  if (v.is_string()) {
    id.Num = 0;
    id.Str = std::string(v.get_string());
    id.IsString = true;
    return Status();
  }
  Status failure = json::WrongKind("id", v, "string");
  log::Error(failure);
  return failure;
}

}  // namespace

std::string ID::MarshalJSON() const {
  // A number is written bare and a text as an escaped JSON string, so 5 and "5" encode
  // differently.
  if (!IsString) return std::to_string(Num);
  std::string out;
  json::WriteString(out, Str);
  return out;
}

Status ID::UnmarshalJSON(std::string_view data) {
  Result<json::Value> v = json::ParseOnly(data);
  if (!v.ok()) {
    log::Error(v.status());
    return v.status();
  }
  return assignID(*this, *v);
}

std::string ID::String() const { return IsString ? GoQuoted(Str) : std::to_string(Num); }

ID CreateID() {
  // The clock alone repeats within one tick; the last value plus one never does.
  static std::atomic<std::uint64_t> last{0};
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // Example: if last is 100 and the clock reads 100, the result is 101; if the clock reads 150,
  // the result is 150. If another thread has moved last, compare_exchange_weak reloads prev and
  // the choice is made again; the loop also covers its spurious failures.
  std::uint64_t prev = last.load();
  std::uint64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  ID id;
  id.Num = next;
  return id;
}

void Request::SetParams(std::string params_json) { Params = std::move(params_json); }

std::string Request::Encode() const {
  std::string out;
  json::ObjectWriter o(out);
  json::WriteString(o.Key("jsonrpc"), Jsonrpc);
  // MarshalJSON already returns JSON text, so it is appended without quoting.
  o.Key("id") += Id.MarshalJSON();
  json::WriteString(o.Key("method"), Method);
  // Params goes in verbatim, so it must already be valid JSON; NewRequest starts it as null.
  json::WriteRaw(o.Key("params"), Params);
  if (Meta) json::WriteRaw(o.Key("meta"), std::string_view(*Meta));
  o.End();
  return out;
}

Request NewRequest() {
  Request r;
  r.Id = CreateID();
  r.Params = std::string(JsonNull);
  return r;
}

Status Response::CheckError() const {
  if (!Error) return Status();
  jsonrpc::Error e;
  // Fields of the wrong kind stay empty; the engine sends its code as a number.
  (void)json::RecordDecoder().Text("code", &e.Code).Text("message", &e.Message).DecodeFirst(*Error);
  return e.ToStatus();
}

Result<Response> ParseResponse(std::string_view msg, Response* partial) {
  Response r;
  Status s = json::RecordDecoder()
                 .Text("jsonrpc", &r.Jsonrpc)
                 .Custom("id", [&r](const json::Value& v, std::string_view) { return assignID(r.Id, v); })
                 .Text("method", &r.Method)
                 .Raw("error", &r.Error)
                 .Raw("result", &r.Result)
                 .Raw("params", &r.Params)
                 .DecodeFirst(msg);
  if (s.ok()) return r;
  // *partial receives whatever members were decoded before the failure.
  if (partial != nullptr) *partial = std::move(r);
  return s;
}

}  // namespace quelta::jsonrpc
