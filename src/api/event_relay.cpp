#include "api/event_relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "api/result_data.h"
#include "common/json.h"
#include "common/log.h"
#include "jsonrpc/records.h"

namespace quelta::api {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using engine::Downloader;

namespace {

Status logged(Status s) {
  log::Error(s);
  return s;
}

// The task identifiers of a notification's params. What does not decode is ignored and
// the rest is used; params that are not a list give none.
std::vector<std::string> decodeGids(std::string_view params) {
  std::vector<std::string> gids;
  quelta::Result<json::FirstValue> v = json::ParseFirst(params);
  if (!v.ok() || !v->value.is_array()) return gids;
  for (const json::Value& element : v->value.get_array()) {
    std::string gid;
    json::RecordDecoder().Text("gid", &gid).Decode(element);
    gids.push_back(std::move(gid));
  }
  return gids;
}

// "aria2.onDownloadStart" → engine "default", event "onDownloadStart". A method without
// a dot has no event name.
std::pair<std::string, std::string> parseMethod(std::string_view method) {
  std::size_t dot = method.find('.');
  std::string_view first = method.substr(0, dot);
  std::string event;
  if (dot != std::string_view::npos) {
    std::string_view rest = method.substr(dot + 1);
    event = rest.substr(0, rest.find('.'));
  }
  return {first == "aria2" ? "default" : "", std::move(event)};
}

asio::awaitable<void> relayOne(const jsonrpc::Response& r, Downloader& engine,
                               jsonrpc::WsPool& pool) {
  if (!r.Params) co_return;
  auto [engine_name, event] = parseMethod(r.Method);
  for (const std::string& gid : decodeGids(*r.Params)) {
    quelta::Result<engine::Item> item = co_await engine.Detail(gid);
    if (!item.ok()) log::Error("get task detail error: ", item.status());

    std::string notification;
    json::ObjectWriter o(notification);
    json::WriteString(o.Key("id"), gid);
    json::WriteString(o.Key("engine"), engine_name);
    json::WriteString(o.Key("event"), event);
    if (item.ok()) {
      item->WriteJson(o.Key("detail"));
    } else {
      json::WriteNull(o.Key("detail"));
    }
    o.End();
    ResultData push = Result(kCodeSuccess, event, std::move(notification));
    push.Id = jsonrpc::CreateID().String();
    push.Action = "Notify";

    // Without the record there is no folder or title to rename by.
    if (item.ok()) {
      if (Status s = DownLoadAfterHandleFile(r.Method, item->Dir, item->Title); !s.ok()) {
        log::Error(s);
      }
    }
    pool.Push(push.ToJson());
  }
}

asio::awaitable<void> relay(std::shared_ptr<engine::ResponseChannel> queue, Downloader& engine,
                            jsonrpc::WsPool& pool) {
  for (;;) {
    auto [ec, response] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    try {
      co_await relayOne(response, engine, pool);
    } catch (const std::exception& e) {
      // One bad event must not end the relay for the rest of the service's life.
      log::Error("relay event error: ", std::string(e.what()));
    }
  }
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A name decoded as a URL query component: "+" is a space, "%" and two hexadecimal
// digits the byte they give. None when a "%" lacks its two digits.
std::optional<std::string> unescapeQuery(std::string_view name) {
  auto pct = boost::urls::make_pct_string_view(name);
  if (pct.has_error()) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

}  // namespace

Status EventRelay::Notify(const std::string& engine_name) {
  if (started_.contains(engine_name)) return Status();
  Downloader* engine = engines_.GetEngine(engine_name);
  if (engine == nullptr) return logged(Status::Failed("engine not found: " + engine_name));
  started_.insert(engine_name);
  // No buffer: the watcher hands a notification over only when the relay takes it.
  auto queue = std::make_shared<engine::ResponseChannel>(ex_, 0);
  engine->Watch(queue);
  asio::co_spawn(ex_, relay(queue, *engine, pool_), asio::detached);
  return Status();
}

Status DownLoadAfterHandleFile(std::string_view event, const std::string& dir,
                               const std::string& filename) {
  if (event != "aria2.onDownloadComplete") return Status();
  // A title decoded from an escaped URL can hold "../".
  if (!isPlainName(filename)) {
    return logged(Status::Failed("rename refused, not a plain file name: " + filename));
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return logged(Status::Failed("list " + dir + ": " + ec.message()));
  std::sort(names.begin(), names.end());

  const fs::path target = fs::path(dir) / filename;
  for (const std::string& name : names) {
    if (name == filename) continue;
    // Names that do not decode were not made by escaping ("50% off.pdf").
    std::optional<std::string> decoded = unescapeQuery(name);
    if (!decoded || *decoded != filename) continue;
    if (fs::exists(fs::symlink_status(target, ec))) {
      log::Error("rename skipped, target exists: ", target.string());
      continue;
    }
    const fs::path from = fs::path(dir) / name;
    fs::rename(from, target, ec);
    if (ec) return logged(Status::Failed("rename " + from.string() + ": " + ec.message()));
  }
  return Status();
}

}  // namespace quelta::api
