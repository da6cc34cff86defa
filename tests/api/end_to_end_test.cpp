// The service binary with the real engine, a local file server and real front ends:
// actions over POST /http, pushes over /ws.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../common/temp_profile.h"
#include "../common/test_files.h"
#include "../engine/engine_lock.h"
#include "../host/service_process.h"
#include "../host/test_service.h"
#include "../jsonrpc/ws_test_client.h"
#include "common/platform.h"
#include "common/settings_file.h"
#include "file_server.h"

namespace quelta::testing {
namespace {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kUnknownGid = "00000000000000ff";
const std::string kNotFound =
    "download core error, code: , message: GID 00000000000000ff is not found";

// The names of a JSON object's members, in the order written.
std::vector<std::string> Keys(const std::string& object_json) {
  std::vector<std::string> keys;
  boost::system::error_code ec;
  auto v = boost::json::parse(object_json, ec);
  if (!ec && v.is_object())
    for (const auto& m : v.as_object()) keys.emplace_back(m.key());
  return keys;
}

// The values under `member` of the records in a getList reply's list `list`.
std::vector<std::string> ListField(const std::string& reply, const char* list,
                                   const char* member) {
  std::vector<std::string> values;
  boost::system::error_code ec;
  auto v = boost::json::parse(reply, ec);
  if (ec) return values;
  const auto* data = v.as_object().if_contains("data");
  const auto* items = data && data->is_object() ? data->as_object().if_contains(list) : nullptr;
  if (items && items->is_array())
    for (const auto& item : items->as_array())
      values.emplace_back(item.as_object().at(member).as_string());
  return values;
}

std::string Reply(const std::string& id, const std::string& action, int code,
                  const std::string& msg, const std::string& data) {
  return R"({"id":")" + id + R"(","action":")" + action + R"(","code":)" +
         std::to_string(code) + R"(,"msg":")" + msg + R"(","data":)" + data + "}";
}

// A loopback port that never accepts: the engine's requests wait in its backlog, so
// downloads from it stay active.
class SilentPort {
 public:
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
};

class FrontEndWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string rpc_port;
    {
      asio::io_context io;
      tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
      rpc_port = std::to_string(probe.local_endpoint().port());
    }
    fs::create_directories(settings::SettingsFolder());
    WriteFile(settings::GetAppConfigPath(),
              "rpc-listen-port=" + rpc_port + " \ndir=" + downloads_ + " \n");
    service_.emplace(home_);
    ASSERT_TRUE(service_->Serving()) << service_->Err();
  }

  void TearDown() override {
    service_->Signal(SIGINT);
    EXPECT_EQ(service_->Wait(), 0) << service_->Log();
    platform::KillIfExist("QueltaDefault");  // only if the orderly stop failed
  }

  static std::string Post(const std::string& body) {
    Response res = Fetch(kPort, MakeRequest(http::verb::post, "/http", body));
    EXPECT_EQ(res.result_int(), 200u) << body;
    return res.body();
  }

  // The getList reply for `types`, once pred holds for it (or the last one after the bound).
  template <class Pred>
  static std::string ListWhen(const std::string& types, Pred pred) {
    std::string reply;
    EXPECT_TRUE(eventually([&] {
      reply = Post(R"({"id":"l","action":"getList","param":{"engine":"aria2","listType":)" +
                   types + "}}");
      return pred(reply);
    })) << reply;
    return reply;
  }

  EngineLock engine_lock_;
  PortLock port_lock_;
  TempProfile home_;
  // Where tasks added without options go, and the engine's folder as well.
  const std::string downloads_ = home_.path() + "/home/Downloads";
  std::optional<ServiceProcess> service_;
};

TEST_F(FrontEndWithEngine, AddUrlsAndGetList) {
  FileServer files;
  SilentPort silent;
  const std::string active_url = silent.Url("/slow.iso");
  const std::string failing_url = files.Url("/missing.txt");

  // Each URL is one engine call; the engine's refusal is its text, the code stays 0.
  std::string added = Post(R"({"id":"a","action":"addUrls","param":{"engine":"aria2","urls":[")" +
                           active_url + R"(","foo",")" + failing_url + R"("]}})");
  std::string data = Member(added, "data");
  EXPECT_EQ(Member(added, "code"), "0") << added;
  EXPECT_EQ(Member(added, "msg"), "\"success\"");
  EXPECT_EQ(Member(data, active_url.c_str()), "\"ok\"") << data;
  EXPECT_EQ(Member(data, failing_url.c_str()), "\"ok\"") << data;
  EXPECT_EQ(Member(data, "foo"), "\"download core error, code: , message: No URI to download.\"");
  std::vector<std::string> keys = Keys(data);
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << data;

  // No URLs, no engine call: not even the engine's name is looked at.
  for (const char* param : {R"({"engine":"nope","urls":[]})", R"({"engine":"nope"})"}) {
    EXPECT_EQ(Post(std::string(R"({"id":"e","action":"addUrls","param":)") + param + "}"),
              Reply("e", "addUrls", 0, "success", "{}"));
  }

  // Members in key order whatever the request's order; the failed download has stopped.
  std::string lists = ListWhen(R"(["stop","active"])", [](const std::string& r) {
    return ListField(r, "stop", "url").size() == 1;
  });
  EXPECT_EQ(Member(lists, "code"), "0");
  EXPECT_EQ(Keys(Member(lists, "data")), (std::vector<std::string>{"active", "stop"})) << lists;
  EXPECT_EQ(ListField(lists, "active", "url"), std::vector<std::string>{active_url});
  EXPECT_EQ(ListField(lists, "stop", "url"), std::vector<std::string>{failing_url});

  EXPECT_EQ(Post(R"({"id":"w","action":"getList","param":{"engine":"aria2","listType":["wait"]}})"),
            Reply("w", "getList", 0, "success", R"({"wait":[]})"));
  for (const char* param : {R"({"engine":"aria2"})", R"({"engine":"aria2","listType":[]})"}) {
    EXPECT_EQ(Post(std::string(R"({"id":"m","action":"getList","param":)") + param + "}"),
              Reply("m", "getList", 2000, "params miss list type", "null"));
  }
}

TEST_F(FrontEndWithEngine, PauseUnPauseAndRemove) {
  SilentPort silent;
  ASSERT_EQ(Member(Post(R"({"id":"a","action":"addUrls","param":{"engine":"aria2","urls":[")" +
                        silent.Url("/slow.iso") + R"("]}})"),
                   "code"),
            "0");
  auto in = [](const char* list, std::string gid) {
    return [list, gid](const std::string& r) {
      return ListField(r, list, "id") == std::vector<std::string>{gid};
    };
  };
  std::string gid;
  ListWhen(R"(["active"])", [&](const std::string& r) {
    auto ids = ListField(r, "active", "id");
    if (ids.size() == 1) gid = ids[0];
    return !gid.empty();
  });
  ASSERT_FALSE(gid.empty());

  EXPECT_EQ(Post(R"({"id":"p","action":"pause","param":{"engine":"aria2","ids":[")" + gid + R"("]}})"),
            Reply("p", "pause", 0, "success", "null"));
  ListWhen(R"(["wait"])", in("wait", gid));
  // The engine's refusal fails the whole call.
  EXPECT_EQ(Post(R"({"id":"u","action":"pause","param":{"engine":"aria2","ids":[")" +
                 std::string(kUnknownGid) + R"("]}})"),
            Reply("u", "pause", 3001, kNotFound, "null"));
  // "isResult" means nothing to unPause.
  EXPECT_EQ(Post(R"({"id":"r","action":"unPause","param":{"engine":"aria2","isResult":true,"ids":[")" +
                 gid + R"("]}})"),
            Reply("r", "unPause", 0, "success", "null"));
  ListWhen(R"(["active"])", in("active", gid));

  // Per id, in key order: the task goes, its result stays until removed as a result.
  std::string removed = Post(R"({"id":"x","action":"remove","param":{"engine":"aria2","ids":[")" +
                             gid + R"(",")" + std::string(kUnknownGid) + R"("]}})");
  std::map<std::string, std::string> outcomes{{gid, R"("ok")"},
                                              {std::string(kUnknownGid), '"' + kNotFound + '"'}};
  std::string expected = "{";
  for (const auto& [key, value] : outcomes)
    expected += (expected.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  EXPECT_EQ(removed, Reply("x", "remove", 0, "success", expected + "}"));
  ListWhen(R"(["stop"])", in("stop", gid));
  EXPECT_EQ(Post(R"({"id":"y","action":"remove","param":{"engine":"aria2","isResult":true,"ids":[")" +
                 gid + R"("]}})"),
            Reply("y", "remove", 0, "success", R"({")" + gid + R"(":"ok"})"));
  EXPECT_EQ(Post(R"({"id":"s","action":"getList","param":{"engine":"aria2","listType":["stop"]}})"),
            Reply("s", "getList", 0, "success", R"({"stop":[]})"));
}

// What one front end saw of the download.
struct Seen {
  std::string add_reply;
  std::vector<std::string> push_ids, events;
  std::string completed_title;
  bool renamed_before_push = false;
  std::string event_reply;
};

TEST_F(FrontEndWithEngine, CompletedDownloadIsRenamedBeforeEveryFrontEndIsToldOnce) {
  // The engine names the file after the URL's last segment decoded once: "a%20b.txt".
  FileServer files(std::map<std::string, std::string>{{"/a%2520b.txt", "hello"}});
  const std::string url = files.Url("/a%2520b.txt");
  const fs::path dir = downloads_;
  // Sent with blanks to show that it reaches the front ends byte for byte.
  const std::string note = R"({ "note" : "after" })";
  Seen seen[2];
  asio::io_context io;
  RunBounded(io, [&]() -> asio::awaitable<void> {
    auto a = co_await ConnectWs(kPort);
    auto b = co_await ConnectWs(kPort);
    // A reply shows that the service has pooled the connection.
    co_await SendText(*a, R"({"id":"ready","action":"getAppConfig"})");
    EXPECT_EQ(Member(co_await ReadText(*a), "id"), "\"ready\"");
    co_await SendText(*b, R"({"id":"ready","action":"getAppConfig"})");
    EXPECT_EQ(Member(co_await ReadText(*b), "id"), "\"ready\"");

    co_await SendText(*a, R"({"id":"add","action":"addUrls","param":{"engine":"aria2","urls":[")" +
                              url + R"("]}})");
    // Reads pushes until the completion, then the note; a's replies come in between.
    auto read = [&](WsClient& c, Seen& s) -> asio::awaitable<void> {
      for (;;) {
        std::string m = co_await ReadText(c);
        if (m == note) break;
        std::string action = Member(m, "action");
        if (action == "\"addUrls\"") s.add_reply = m;
        if (action != "\"Notify\"") continue;
        s.push_ids.push_back(Member(m, "id"));
        std::string event = Member(Member(m, "data"), "event");
        s.events.push_back(event);
        EXPECT_EQ(Member(m, "msg"), event) << m;
        if (event == "\"onDownloadComplete\"") {
          s.renamed_before_push = fs::exists(dir / "a b.txt") && !fs::exists(dir / "a%20b.txt");
          s.completed_title = Member(Member(Member(m, "data"), "detail"), "title");
          if (&s == &seen[0]) {
            co_await SendText(c, R"({"id":"note","action":"event","param":)" + note + "}");
          }
        }
      }
    };
    co_await (read(*a, seen[0]) && read(*b, seen[1]));
    // The sender had the note before the reply.
    seen[0].event_reply = co_await ReadText(*a);
  });

  const std::vector<std::string> events{"\"onDownloadStart\"", "\"onDownloadComplete\""};
  for (const Seen& s : seen) {
    EXPECT_EQ(s.events, events);
    EXPECT_TRUE(s.renamed_before_push);
    EXPECT_EQ(s.completed_title, "\"a b.txt\"");
  }
  EXPECT_EQ(seen[0].push_ids, seen[1].push_ids);  // the same pushes, once each
  EXPECT_EQ(seen[0].add_reply, Reply("add", "addUrls", 0, "success", R"({")" + url + R"(":"ok"})"));
  EXPECT_EQ(seen[1].add_reply, "");
  EXPECT_EQ(seen[0].event_reply, Reply("note", "event", 0, "success", "null"));
  EXPECT_EQ(ReadFile((dir / "a b.txt").string()), "hello");
}

TEST_F(FrontEndWithEngine, ClosedEngineConnectionGivesEmptyEntries) {
  const std::string connected = R"({"active":[],"stop":[]})";
  ListWhen(R"(["stop","active"])",
           [&](const std::string& r) { return Member(r, "data") == connected; });
  auto killed = platform::KillIfExist("QueltaDefault");
  ASSERT_TRUE(killed.ok() && *killed);
  // The service sees the connection close at once; it waits two seconds before it dials
  // the restarted engine.
  std::string reply = ListWhen(R"(["stop","active"])", [&](const std::string& r) {
    return Member(r, "data") != connected;
  });
  EXPECT_EQ(reply, Reply("l", "getList", 0, "success", R"({"active":{},"stop":{}})"));
  // A pause that never reached the engine is reported, not passed off as done.
  EXPECT_EQ(Post(R"({"id":"p","action":"pause","param":{"engine":"aria2","ids":["1"]}})"),
            Reply("p", "pause", 3001, "connection is closed", "null"));
}

}  // namespace
}  // namespace quelta::testing
