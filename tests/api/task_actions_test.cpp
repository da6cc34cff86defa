/*
 * Runs each task action from a table against a FakeDownloader registered as "aria2". It compares
 * the reply and the exact list of engine calls the fake recorded. Each case gets a new io_context,
 * pool, fake and ApiMap filled by AddTaskActions, so calls and failures never carry over. An
 * action that cannot be served returns a failed Reply with no envelope; the endpoint answers for
 * it.
 */
#include "api/task_actions.h"

#include <gtest/gtest.h>

#include "../jsonrpc/ws_test_client.h"
#include "fake_downloader.h"

namespace quelta::api {
namespace {

using namespace quelta::testing;

// The defaults describe a plain success: code 0, "success", data null and no engine calls.
struct Case {
  std::string name;
  std::string action;
  std::optional<std::string> param = std::nullopt;
  // Expected: no reply at all (the endpoint answers), or this reply.
  bool unservable = false;
  std::int64_t code = 0;
  std::string msg = "success";
  std::string data = "null";
  std::vector<std::string> calls = {};
};

// The one item in the "stop" list answer; its JSON is the expected content of that list.
engine::Item stoppedItem() {
  engine::Item item;
  item.Id = item.ExtendId = "s1";
  item.Title = "a.txt";
  item.Engine = "default";
  item.Status = "complete";
  return item;
}

std::string itemJson() {
  std::string out;
  stoppedItem().WriteJson(out);
  return out;
}

TEST(TaskActions, RepliesAndEngineCalls) {
  // Engine failures reach the reply msg with this text in front, for example "bad uri" from the
  // failing Add.
  const std::string engine_error = "download core error, code: 1, message: ";
  // addUrls calls Add once per url with the same options and maps each url to "ok" or its error
  // text. A repeated url keeps the later outcome. With no urls there is no engine lookup, so an
  // unknown engine still succeeds with {}.
  const Case cases[] = {
      {.name = "add: one accepted, one rejected",
       .action = "addUrls",
       .param = R"({"engine":"aria2","urls":["http://b/x","bad://a"]})",
       .data = R"({"bad://a":")" + engine_error + R"(bad uri","http://b/x":"ok"})",
       .calls = {"Add http://b/x", "Add bad://a"}},
      {.name = "add: the same options for every url",
       .action = "addUrls",
       .param = R"({"engine":"aria2","urls":["u1","u2"],"options":{"split":5,"dir":"/d"}})",
       .data = R"({"u1":"ok","u2":"ok"})",
       .calls = {R"(Add u1 {"dir":"/d","split":5})", R"(Add u2 {"dir":"/d","split":5})"}},
      {.name = "add: a url twice keeps the later outcome",
       .action = "addUrls",
       .param = R"({"engine":"aria2","urls":["u","u"]})",
       .data = R"({"u":"ok"})",
       .calls = {"Add u", "Add u"}},
      {.name = "add: no urls needs no engine",
       .action = "addUrls",
       .param = R"({"engine":"default","urls":[]})",
       .data = "{}"},
      {.name = "add: missing urls",
       .action = "addUrls",
       .param = R"({"engine":"aria2"})",
       .data = "{}"},
      {.name = "add: unknown engine",
       .action = "addUrls",
       .param = R"({"engine":"default","urls":["u"]})",
       .unservable = true},
      {.name = "add: no param", .action = "addUrls", .param = std::nullopt, .unservable = true},
      {.name = "add: urls not a list",
       .action = "addUrls",
       .param = R"({"engine":"aria2","urls":"u"})",
       .code = 2001,
       .msg = "params error"},
      {.name = "add: more than one value",
       .action = "addUrls",
       .param = R"({"engine":"aria2"} {})",
       .code = 2001,
       .msg = "params error"},
      {.name = "add: param not an object",
       .action = "addUrls",
       .param = R"(["u"])",
       .code = 2001,
       .msg = "params error"},
      {.name = "list: entries in key order, failures as objects",
       .action = "getList",
       .param = R"({"engine":"aria2","listType":["stop","active","wait","nope","bad"]})",
       .data =
           R"({"active":[],"bad":{"message":"answer not decodable"},"nope":{"code":"1","message":"unknown list"},"stop":[)" +
           itemJson() + R"(],"wait":{}})",
       .calls = {"List stop 0,1000", "List active 0,1000", "List wait 0,1000", "List nope 0,1000",
                 "List bad 0,1000"}},
      {.name = "list: empty list type",
       .action = "getList",
       .param = R"({"engine":"aria2","listType":[]})",
       .code = 2000,
       .msg = "params miss list type"},
      {.name = "list: missing list type, unknown engine",
       .action = "getList",
       .param = R"({"engine":"default"})",
       .code = 2000,
       .msg = "params miss list type"},
      {.name = "list: unknown engine",
       .action = "getList",
       .param = R"({"engine":"default","listType":["stop"]})",
       .unservable = true},
      {.name = "list: list type not a list",
       .action = "getList",
       .param = R"({"engine":"aria2","listType":"stop"})",
       .code = 2001,
       .msg = "params error"},
      {.name = "pause: one call with every id",
       .action = "pause",
       .param = R"({"engine":"aria2","ids":["a","b"]})",
       .calls = {"Pause a,b"}},
      {.name = "pause: no ids still calls",
       .action = "pause",
       .param = R"({"engine":"aria2"})",
       .calls = {"Pause "}},
      {.name = "pause: engine failure",
       .action = "pause",
       .param = R"({"engine":"aria2","ids":["x"]})",
       .code = 3001,
       .msg = engine_error + "GID x is not found",
       .calls = {"Pause x"}},
      {.name = "pause: isResult is not its member",
       .action = "pause",
       .param = R"({"engine":"aria2","ids":["a"],"isResult":"yes"})",
       .calls = {"Pause a"}},
      {.name = "pause: unknown engine, no ids",
       .action = "pause",
       .param = R"({"engine":"default","ids":[]})",
       .unservable = true},
      {.name = "pause: ids not a list",
       .action = "pause",
       .param = R"({"engine":"aria2","ids":"a"})",
       .code = 2001,
       .msg = "params error"},
      {.name = "unpause: isResult plays no part",
       .action = "unPause",
       .param = R"({"engine":"aria2","ids":["a"],"isResult":true})",
       .calls = {"Unpause a"}},
      {.name = "unpause: no param", .action = "unPause", .param = std::nullopt, .unservable = true},
      {.name = "remove: tasks one by one",
       .action = "remove",
       .param = R"({"engine":"aria2","ids":["b","a"]})",
       .data = R"({"a":"ok","b":"connection is closed"})",
       .calls = {"Remove b", "Remove a"}},
      {.name = "remove: results",
       .action = "remove",
       .param = R"({"engine":"aria2","ids":["a"],"isResult":true})",
       .data = R"({"a":"ok"})",
       .calls = {"RemoveResult a"}},
      {.name = "remove: no ids needs no engine",
       .action = "remove",
       .param = R"({"engine":"default"})",
       .data = "{}"},
      {.name = "remove: isResult not a boolean",
       .action = "remove",
       .param = R"({"engine":"aria2","ids":["a"],"isResult":"yes"})",
       .code = 2001,
       .msg = "params error"},
      {.name = "event: no param",
       .action = "event",
       .param = std::nullopt,
       .code = 2000,
       .msg = "params is empty"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    jsonrpc::WsPool pool("default");
    auto fake = std::make_shared<FakeDownloader>();
    // Keyed by the call text the fake records, so only these exact calls fail.
    fake->failures = {{"Add bad://a", Status::Engine("1", "bad uri")},
                      {"Pause x", Status::Engine("1", "GID x is not found")},
                      {"Remove b", Status::Closed()}};
    fake->lists.emplace("stop", engine::ItemList{stoppedItem()});
    fake->lists.emplace("wait", Status::Closed());
    fake->lists.emplace("nope", Status::Engine("1", "unknown list"));
    fake->lists.emplace("bad", Status::Failed("answer not decodable"));
    engine::Downloaders engines;
    // Only "aria2" is registered, which is why every case that uses "default" and needs the engine
    // is unservable.
    engines.Register("aria2", fake);
    ApiMap map;
    AddTaskActions(map, engines, pool);

    RunBounded(io, [&]() -> asio::awaitable<void> {
      const Handler* handler = map.GetHandle(c.action);
      EXPECT_NE(handler, nullptr);
      if (handler == nullptr) co_return;
      Reply reply = co_await (*handler)(c.param);
      // The status text is printed only when the expectation fails.
      EXPECT_EQ(!reply.ok(), c.unservable) << reply.status().text();
      if (reply.ok()) {
        EXPECT_EQ(reply->Code, c.code);
        EXPECT_EQ(reply->Msg, c.msg);
        // A reply without data counts as null, matching the default in Case.
        EXPECT_EQ(reply->Data.value_or("null"), c.data);
      }
      EXPECT_EQ(fake->calls, c.calls);
    });
  }
}

}  // namespace
}  // namespace quelta::api
