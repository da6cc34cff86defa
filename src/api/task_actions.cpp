#include "api/task_actions.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/utf8.h"

namespace quelta::api {

namespace asio = boost::asio;
using engine::Downloader;
using engine::Downloaders;

namespace {

// Requests these handlers cannot serve at all; the endpoint decides how to answer them.
Status noParam() { return Status::Failed("params is missing"); }

quelta::Result<Downloader*> findEngine(const Downloaders& engines, const std::string& name) {
  if (Downloader* d = engines.GetEngine(name)) return d;
  return Status::Failed("engine not found: " + name);
}

ResultData paramsError() { return ResultError(kCodeParamsError, "params error"); }

// key -> JSON text, written in ascending byte order of the keys.
std::string writeObject(const std::map<std::string, std::string>& members) {
  std::string out;
  json::ObjectWriter o(out);
  for (const auto& [key, value] : members) o.Key(key) += value;
  o.End();
  return out;
}

// A failed list: the engine's error object as the engine sent it, {} for the connection
// failures, which carry no fields, and the text under "message" for anything else.
std::string failureObject(const Status& s) {
  std::string out;
  json::ObjectWriter o(out);
  switch (s.kind()) {
    case Status::Kind::kClosed:
    case Status::Kind::kSendFailed:
      break;
    case Status::Kind::kEngine:
      json::WriteString(o.Key("code"), s.engine_code());
      json::WriteString(o.Key("message"), s.engine_message());
      break;
    default:
      json::WriteString(o.Key("message"), s.text());
  }
  o.End();
  return out;
}

// addUrls and remove: one engine call per item, in order; "ok" or the failure's text
// keyed by item. No engine is needed when there are no items.
template <class Call>
asio::awaitable<Reply> perItem(const Downloaders& engines, const std::string& engine_name,
                               const std::vector<std::string>& items, Call call) {
  std::map<std::string, std::string> results;
  if (!items.empty()) {
    quelta::Result<Downloader*> engine = findEngine(engines, engine_name);
    if (!engine.ok()) co_return engine.status();
    for (const std::string& item : items) {
      Status s = co_await call(**engine, item);
      std::string text;
      json::WriteString(text, s.ok() ? "ok" : s.text());
      results[item] = std::move(text);
    }
  }
  co_return ResultSuccess(writeObject(results));
}

asio::awaitable<Reply> addUrls(const Downloaders& engines, std::optional<std::string> param) {
  if (!param) co_return noParam();
  std::string engine;
  std::vector<std::string> urls;
  std::optional<engine::DownloadOptions> options;
  if (!json::RecordDecoder()
           .Text("engine", &engine)
           .TextList("urls", &urls)
           .Map("options", &options)
           .DecodeOnly(*param)
           .ok()) {
    co_return paramsError();
  }
  co_return co_await perItem(engines, engine, urls, [&options](Downloader& d, const std::string& url) {
    return d.Add({url}, options);
  });
}

asio::awaitable<Reply> getList(const Downloaders& engines, std::optional<std::string> param) {
  if (!param) co_return noParam();
  std::string engine_name;
  std::vector<std::string> list_types;
  std::optional<json::AnyMap> options;  // accepted and not used
  if (!json::RecordDecoder()
           .Text("engine", &engine_name)
           .TextList("listType", &list_types)
           .Map("options", &options)
           .DecodeOnly(*param)
           .ok()) {
    co_return paramsError();
  }
  if (list_types.empty()) co_return ResultError(kCodeParamsMiss, "params miss list type");
  quelta::Result<Downloader*> engine = findEngine(engines, engine_name);
  if (!engine.ok()) co_return engine.status();
  std::map<std::string, std::string> results;
  for (const std::string& type : list_types) {
    quelta::Result<engine::ItemList> items = co_await (*engine)->List(type, {0, 1000});
    std::string entry;
    if (items.ok()) {
      engine::WriteItemList(entry, *items);
    } else {
      entry = failureObject(items.status());
    }
    results[type] = std::move(entry);
  }
  co_return ResultSuccess(writeObject(results));
}

struct IdsParam {
  std::string Engine;
  bool IsResult = false;
  std::vector<std::string> Ids;
};

// Decodes the params of pause (without isResult), unPause and remove (with it; only
// remove uses it).
Status decodeIds(const std::string& param, bool with_is_result, IdsParam* p) {
  json::RecordDecoder d;
  d.Text("engine", &p->Engine).TextList("ids", &p->Ids);
  if (with_is_result) d.Bool("isResult", &p->IsResult);
  return d.DecodeOnly(param);
}

// pause and unPause: one engine call with every id; it succeeds or fails as a whole.
using IdsOp = asio::awaitable<Status> (Downloader::*)(std::vector<std::string>);
asio::awaitable<Reply> wholeCall(const Downloaders& engines, std::optional<std::string> param,
                                 bool with_is_result, IdsOp op) {
  if (!param) co_return noParam();
  IdsParam p;
  if (!decodeIds(*param, with_is_result, &p).ok()) co_return paramsError();
  quelta::Result<Downloader*> engine = findEngine(engines, p.Engine);
  if (!engine.ok()) co_return engine.status();
  Status s = co_await ((**engine).*op)(std::move(p.Ids));
  if (!s.ok()) co_return ResultError(kCodeFailed, s.text());
  co_return ResultSuccess();
}

asio::awaitable<Reply> remove(const Downloaders& engines, std::optional<std::string> param) {
  if (!param) co_return noParam();
  IdsParam p;
  if (!decodeIds(*param, true, &p).ok()) co_return paramsError();
  co_return co_await perItem(engines, p.Engine, p.Ids, [&p](Downloader& d, const std::string& id) {
    return p.IsResult ? d.RemoveResult({id}) : d.Remove({id});
  });
}

// Broadcasts the param's exact bytes, unwrapped; a WebSocket sender is pooled too and
// gets its own message before this reply.
asio::awaitable<Reply> eventTransfer(jsonrpc::WsPool& pool, std::optional<std::string> param) {
  if (!param) co_return ResultError(kCodeParamsMiss, "params is empty");
  // A front end fails a text message that is not UTF-8 and loses its connection. In a
  // decoded param such bytes can only stand inside strings, where the escape of U+FFFD
  // takes the place of each; valid text passes unchanged.
  pool.Push(utf8::ReplaceInvalid(*param, "\\ufffd"));
  co_return ResultSuccess();
}

}  // namespace

void AddTaskActions(ApiMap& map, const Downloaders& engines, jsonrpc::WsPool& pool) {
  const Downloaders* e = &engines;
  map.Add("addUrls", [e](std::optional<std::string> p) { return addUrls(*e, std::move(p)); });
  map.Add("getList", [e](std::optional<std::string> p) { return getList(*e, std::move(p)); });
  map.Add("pause", [e](std::optional<std::string> p) {
    return wholeCall(*e, std::move(p), false, &Downloader::Pause);
  });
  map.Add("unPause", [e](std::optional<std::string> p) {
    return wholeCall(*e, std::move(p), true, &Downloader::Unpause);
  });
  map.Add("remove", [e](std::optional<std::string> p) { return remove(*e, std::move(p)); });
  map.Add("event", [p = &pool](std::optional<std::string> param) {
    return eventTransfer(*p, std::move(param));
  });
}

}  // namespace quelta::api
