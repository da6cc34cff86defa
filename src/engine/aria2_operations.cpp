// The contract operations of the aria2 adapter: each is one RPC call to the engine.

#include <boost/json/monotonic_resource.hpp>

#include "common/log.h"
#include "common/platform.h"
#include "engine/aria2.h"
#include "engine/aria2_list.h"

namespace quelta::engine::aria2 {
namespace {

namespace asio = boost::asio;

// The reply's result as a JSON value, its memory from sp; null when it has none.
Result<json::Value> resultValue(const jsonrpc::Response& reply, boost::json::storage_ptr sp = {}) {
  // A reply without a result becomes a JSON null, which callers treat as empty or missing.
  if (!reply.Result) return json::Value(nullptr);
  // When sp is given, the parsed tree's memory comes from it, so the value must not outlive that
  // resource.
  return json::ParseOnly(*reply.Result, std::move(sp));
}

// Rebuilt on every list call as the JSON array text of kStatusKeys.
std::string keyList() {
  std::string out;
  json::WriteStringList(out, kStatusKeys);
  return out;
}

}  // namespace

// Each value is already JSON text and is appended as is. For secret S and values {"\"g1\""} the
// result is ["token:S","g1"].
std::string Aria2::params(const std::vector<std::string>& values) const {
  std::string out = "[";
  json::WriteString(out, "token:" + secret_);
  for (const auto& v : values) {
    out += ',';
    out += v;
  }
  out += ']';
  return out;
}

std::string Aria2::idParams(const std::vector<std::string>& ids) const {
  std::vector<std::string> values;
  // Each id is written as its own JSON string, so quotes and backslashes in an id are escaped.
  for (const auto& id : ids) json::WriteString(values.emplace_back(), id);
  return params(values);
}

asio::awaitable<Result<jsonrpc::Response>> Aria2::call(std::string method,
                                                       std::optional<std::string> params,
                                                       OnCallFailure on_failure) {
  // Read once: a restart may replace the connection while this call waits.
  auto c = c_;
  // A closed connection answers every call with Status::Closed(), which the callers tell
  // apart (getList shows it as {}).
  if (!c) {
    // c_ is null until the monitor's first successful connect.
    Status s = Status::Failed("download engine is not connected");
    log::Error(s.text());
    co_return s;
  }
  jsonrpc::Request req = jsonrpc::NewRequest();
  req.Method = std::move(method);
  // Without params the request goes out with no params member.
  if (params) req.SetParams(std::move(*params));
  auto reply = co_await c->Call(std::move(req));
  if (!reply.ok()) {
    // kReturnQuietly silences only transport failures; an engine error is logged in both modes.
    if (on_failure != OnCallFailure::kReturnQuietly) log::Error(reply.status().text());
    co_return reply.status();
  }
  // An error object in an otherwise delivered reply becomes a failing Status here, so callers see
  // it as a failure.
  if (Status s = reply->CheckError(); !s.ok()) {
    log::Error(s.text());
    co_return s;
  }
  co_return reply;
}

asio::awaitable<Status> Aria2::callIds(std::string method, const std::vector<std::string>& ids,
                                       OnCallFailure on_failure) {
  // The reply's result is dropped; only success or failure reaches the caller.
  auto reply = co_await call(std::move(method), idParams(ids), on_failure);
  co_return reply.status();
}

asio::awaitable<Status> Aria2::Add(std::vector<std::string> urls,
                                   std::optional<DownloadOptions> options) {
  // Only when the caller gives no options is dir filled in, from the home folder plus
  // "/Downloads". If Home fails, an empty options object is sent. Options that are given go out
  // unchanged.
  if (!options) {
    options.emplace();
    if (auto home = platform::Home(); home.ok()) (*options)["dir"] = json::Value(*home + "/Downloads");
  }
  std::string url_list, option_map;
  json::WriteStringList(url_list, urls);
  json::WriteMap(option_map, *options);
  // The engine receives [token, url array, options object].
  std::string add_params = params({url_list, option_map});
  auto reply = co_await call("aria2.addUri", std::move(add_params), OnCallFailure::kReturn);
  co_return reply.status();
}

asio::awaitable<Status> Aria2::Remove(std::vector<std::string> ids) {
  co_return co_await callIds("aria2.forceRemove", ids, OnCallFailure::kReturn);
}

asio::awaitable<Status> Aria2::RemoveResult(std::vector<std::string> ids) {
  co_return co_await callIds("aria2.removeDownloadResult", ids, OnCallFailure::kReturn);
}

asio::awaitable<Status> Aria2::Pause(std::vector<std::string> ids) {
  co_return co_await callIds("aria2.pause", ids, OnCallFailure::kReturn);
}

asio::awaitable<Status> Aria2::Unpause(std::vector<std::string> ids) {
  co_return co_await callIds("aria2.unpause", ids, OnCallFailure::kReturn);
}

// Fetches one task by its id and converts it to an Item.
asio::awaitable<Result<Item>> Aria2::Detail(std::string id) {
  std::string id_json;
  json::WriteString(id_json, id);
  std::string status_params = params({id_json});
  auto reply = co_await call("aria2.tellStatus", std::move(status_params), OnCallFailure::kReturn);
  if (!reply.ok()) co_return reply.status();
  auto result = resultValue(*reply);
  // A successful reply with no task counts as a failure, so the caller never gets an empty Item.
  if (result.ok() && result->is_null()) result = Status::Failed("download engine returned no task");
  if (!result.ok()) {
    log::Error(result.status().text());
    co_return result.status();
  }
  aria2::List task;
  // A task with a wrongly typed field is refused whole rather than returned half-filled.
  if (Status s = DecodeList(*result, &task); !s.ok()) {
    log::Error(s.text());
    co_return s;
  }
  co_return ToItem(std::move(task));
}

asio::awaitable<Result<ItemList>> Aria2::List(TaskStatus status,
                                              std::array<std::int64_t, 2> offset) {
  std::string method;
  std::optional<std::string> list_params;
  // Only "active" is unpaged. For "wait" and "stop", offset[0] is the first position and offset[1]
  // the count: {0, 100} sends [token,0,100,[keys...]].
  if (status == "active") {
    method = "aria2.tellActive";
    list_params = params({keyList()});
  } else if (status == "wait" || status == "stop") {
    method = status == "wait" ? "aria2.tellWaiting" : "aria2.tellStopped";
    std::string first, count;
    json::WriteInt(first, offset[0]);
    json::WriteInt(count, offset[1]);
    list_params = params({first, count, keyList()});
  }
  // Any other status goes out with no method, and the engine's refusal is the answer.
  auto reply = co_await call(std::move(method), std::move(list_params), OnCallFailure::kReturn);
  if (!reply.ok()) co_return reply.status();
  // The tree of a long list is needed only here: one arena, released at once, costs far
  // less than an allocation and a free for each of its thousands of strings.
  boost::json::monotonic_resource arena;
  // The arena must outlive result and DecodeLists. The decoded records hold their own std::string
  // copies, so nothing points into the arena when it is released at the end of scope.
  auto result = resultValue(*reply, &arena);
  Lists tasks;
  // A parse failure and a decode failure take the same path: logged and returned, with no partial
  // list.
  Status s = result.ok() ? DecodeLists(*result, &tasks) : result.status();
  if (!s.ok()) {
    log::Error(s.text());
    co_return s;
  }
  co_return ToItemList(std::move(tasks));
}

asio::awaitable<Status> Aria2::SetConfig(Config config) {
  std::string conf;
  // The contract's Config map is sent as one JSON object of option names to values.
  json::WriteMap(conf, config);
  std::string set_params = params({conf});
  auto reply =
      co_await call("aria2.changeGlobalOption", std::move(set_params), OnCallFailure::kReturn);
  co_return reply.status();
}

// Fetches the engine's options; item is sent as the one parameter.
asio::awaitable<Result<Config>> Aria2::GetConfig(std::string item) {
  std::string item_json;
  json::WriteString(item_json, item);
  std::string get_params = params({item_json});
  auto reply =
      co_await call("aria2.getGlobalOption", std::move(get_params), OnCallFailure::kReturnQuietly);
  if (!reply.ok()) co_return reply.status();
  auto result = resultValue(*reply);
  Config conf;
  Status s = result.status();
  if (s.ok() && result->is_object()) {
    for (const auto& [key, value] : result->as_object())
      conf[std::string(key)] = json::NumbersAsDoubles(value);
  } else if (s.ok() && !result->is_null()) {
    s = json::WrongKind("result", *result, "map");
  }
  if (!s.ok()) {
    log::Error(s.text());
    co_return s;
  }
  // The secret stays between the service and the engine.
  conf.erase("rpc-secret");
  co_return conf;
}

}  // namespace quelta::engine::aria2
