// Faults from outside, against the real service binary and its real engine: hostile
// input on both endpoints, a kill during settings writes, engine kills under load. Every
// wait is bounded, and so is every loop.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/free_port.h"
#include "../engine/engine_test_util.h"
#include "../engine/engine_lock.h"
#include "../jsonrpc/ws_test_client.h"
#include "common/platform.h"
#include "common/settings_file.h"
#include "service_process.h"
#include "test_service.h"

namespace quelta::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLimit = 1 << 20;  // the largest body or message the service takes

// The seed of this run, printed so that a failure can be replayed with QUELTA_FAULT_SEED.
std::uint64_t Seed() {
  const char* given = std::getenv("QUELTA_FAULT_SEED");
  std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device()();
  std::cout << "QUELTA_FAULT_SEED=" << seed << std::endl;
  return seed;
}

// Why text is not one reply envelope (valid UTF-8 JSON, the five members in order, a code
// from the table); empty when it is one.
std::string EnvelopeFault(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);  // strict: valid UTF-8 only
  if (ec) return "not JSON (" + ec.message() + "): " + std::string(text.substr(0, 200));
  if (!v.is_object()) return "not an object";
  const boost::json::object& o = v.get_object();
  const char* names[] = {"id", "action", "code", "msg", "data"};
  if (o.size() != 5) return "not five members: " + std::string(text.substr(0, 200));
  std::size_t i = 0;
  for (const auto& m : o) {
    if (m.key() != names[i++]) return "members out of order: " + std::string(text.substr(0, 200));
  }
  if (!o.at("id").is_string() || !o.at("action").is_string() || !o.at("msg").is_string())
    return "id, action or msg not text";
  const boost::json::value& code = o.at("code");
  if (!code.is_int64()) return "code not an integer";
  switch (code.get_int64()) {
    case 0: case 2000: case 2001: case 3001: return "";
    default: return "code " + std::to_string(code.get_int64()) + " not in the table";
  }
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Requests that reach neither the network nor a download; mutated, they make the
// malformed envelopes.
const std::vector<std::string>& Envelopes() {
  static const std::vector<std::string> all = {
      R"({"id":"1","action":"getAppConfig"})",
      R"({"id":"2","action":"getList","param":{"engine":"aria2","listType":["wait","stop"]}})",
      R"({"id":"3","action":"pause","param":{"engine":"aria2","ids":["00000000000000aa"]}})",
      R"({"id":"4","action":"remove","param":{"engine":"aria2","ids":["01"],"isResult":true}})",
      R"({"id":"5","action":"unPause","param":{"engine":"aria2","ids":[]}})",
      R"({"id":"6","action":"setAppConfig","param":{"Options":{"dir":"/tmp/q","split":5}}})",
  };
  return all;
}

// A few random edits of text: bytes changed, inserted, dropped or repeated, and pieces
// that JSON decoders stumble over. One in five is random bytes throughout.
std::string Mutate(std::string text, std::mt19937_64& rng) {
  static const std::string_view kPieces[] = {
      "{", "}", "[", "]", "\"", "\\", ":", ",", "null", "true", "1e999999", "-0.0e-99999",
      "123456789012345678901234567890", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\\ud800", "\\u0000", "\\uZZZZ", std::string_view("\0", 1), "\r\n", "/*", "\"id\":",
      "\"param\":", "\"action\":\"event\""};
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  if (rng() % 5 == 0) {
    std::string random(pick(300), '\0');
    for (char& c : random) c = static_cast<char>(rng());
    return random;
  }
  for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
    std::size_t at = pick(text.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(rng());
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(rng()));
        break;
      case 2:
        text.erase(at, 1 + pick(8));
        break;
      case 3:
        text.insert(at, kPieces[pick(std::size(kPieces))]);
        break;
      default:
        text.insert(at, text.substr(at, 1 + pick(16)));
    }
  }
  return text;
}

// The service on the production port, with its engine on a free port of its own.
class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(settings::SettingsFolder());
    WriteFile(settings::GetAppConfigPath(),
              "rpc-listen-port=" + std::to_string(FreePort()) + " \n");
  }
  void TearDown() override {
    if (service_ && service_->Running()) {
      service_->Signal(SIGINT);
      EXPECT_EQ(service_->Wait(), 0) << service_->Err();
    }
    service_.reset();
    // A service killed hard leaves its engine behind; none may outlive the lock.
    (void)platform::KillIfExist("QueltaDefault");
  }

  ServiceProcess& Start() {
    service_.emplace(home_);
    EXPECT_TRUE(service_->Serving()) << service_->Err();
    return *service_;
  }

  EngineLock engine_lock_;
  PortLock port_lock_;
  TempProfile home_;
  std::optional<ServiceProcess> service_;
};

Response Post(std::unique_ptr<Client>& client, std::string body) {
  if (!client) client = std::make_unique<Client>(kPort);
  Response res = client->Send(MakeRequest(http::verb::post, "/http", std::move(body)));
  if (!res.keep_alive()) client.reset();
  return res;
}

// A well-formed request is served normally.
void ExpectServed(std::unique_ptr<Client>& client) {
  Response res = Post(client, R"({"id":"after","action":"getAppConfig"})");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(Member(res.body(), "id"), "\"after\"");
  EXPECT_EQ(Member(res.body(), "code"), "0") << res.body();
}

struct HttpCase {
  std::string name;
  std::string body;
  unsigned status = 200;
  std::string code = "2001";  // for status 200
  std::string id = "\"\"";
};

TEST_F(FaultInjection, HostileHttpRequestsGetTheirDefinedAnswers) {
  Start();
  const std::string replacement = "\"\xEF\xBF\xBD\xEF\xBF\xBD\"";  // two U+FFFD
  const std::string fits(kLimit, ' ');
  const HttpCase cases[] = {
      {.name = "empty body", .body = ""},
      {.name = "not JSON", .body = "hello"},
      {.name = "lists nested 100000 deep", .body = std::string(100000, '[')},
      {.name = "objects nested 100000 deep", .body = Repeat(R"({"a":)", 100000)},
      {.name = "param nested past the limit",
       .body = R"({"id":"1","action":"event","param":)" + std::string(5000, '[') +
               std::string(5000, ']') + "}"},
      {.name = "param nested just within the limit",
       .body = R"({"id":"1","action":"event","param":)" + std::string(998, '[') +
               std::string(998, ']') + "}",
       .code = "0", .id = "\"1\""},
      {.name = "number beyond double as id", .body = R"({"id":1e999999,"action":"getAppConfig"})"},
      {.name = "100000 digits as param",
       .body = R"({"id":"1","action":"getAppConfig","param":)" + std::string(100000, '7') + "}",
       .code = "0", .id = "\"1\""},
      {.name = "numbers beyond double as settings",
       .body = R"({"id":"1","action":"setAppConfig","param":{"Options":{"a":1e999999,"b":-1e999999,"c":1e-999999}}})",
       .id = "\"1\""},
      {.name = "numbers as task ids",
       .body = R"({"id":"1","action":"pause","param":{"engine":"aria2","ids":[1e999999]}})",
       .id = "\"1\""},
      {.name = "invalid UTF-8 in id",
       .body = "{\"id\":\"\xff\xfe\",\"action\":\"getAppConfig\"}", .code = "0", .id = replacement},
      {.name = "raw NUL in a string", .body = std::string("{\"id\":\"a\0b\",\"action\":\"x\"}", 25)},
      {.name = "truncated envelope", .body = R"({"id":"1","action":"getApp)"},
      {.name = "JSON null is an empty request", .body = "null", .status = 500},
      {.name = "overlong UTF-8 in action",
       .body = "{\"id\":\"1\",\"action\":\"getAppConfig\xc0\xaf\"}", .status = 500},
      {.name = "exactly the size limit",
       .body = R"({"id":"1","action":"getAppConfig"})" + fits.substr(34), .code = "0",
       .id = "\"1\""},
      {.name = "one byte over the size limit",
       .body = R"({"id":"1","action":"getAppConfig"})" + fits.substr(33), .status = 413},
  };
  std::unique_ptr<Client> client;
  for (const HttpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = Post(client, c.body);
    ASSERT_EQ(res.result_int(), c.status) << res.body().substr(0, 300);
    if (c.status == 200) {
      EXPECT_EQ(EnvelopeFault(res.body()), "");
      EXPECT_EQ(Member(res.body(), "code"), c.code) << res.body().substr(0, 300);
      EXPECT_EQ(Member(res.body(), "id"), c.id);
    } else if (c.status == 500) {
      EXPECT_EQ(res.body(), "");
    }
    ExpectServed(client);
  }

  // Refused from the header alone, or once a chunked body passes the limit.
  std::string over_by_header =
      "POST /http HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n";
  std::string chunked = "POST /http HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  for (const std::string& raw : {over_by_header, chunked}) {
    Client big(kPort);
    big.WriteRaw(raw);
    EXPECT_EQ(big.Read().result_int(), 413u);
    EXPECT_TRUE(big.ClosedByServer());
  }
  // Not HTTP at all: the connection is dropped.
  {
    Client junk(kPort);
    junk.WriteRaw(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15));
    EXPECT_TRUE(junk.ClosedByServer());
  }

  std::mt19937_64 rng(Seed());
  for (int i = 0; i < 2000; ++i) {
    std::string body = Mutate(Envelopes()[rng() % Envelopes().size()], rng);
    Response res = Post(client, body);
    if (res.result_int() == 200) {
      ASSERT_EQ(EnvelopeFault(res.body()), "") << "request " << i << ": " << body;
    } else {
      ASSERT_EQ(res.result_int(), 500u) << "request " << i << ": " << body;
      ASSERT_EQ(res.body(), "");
    }
  }
  ExpectServed(client);
  EXPECT_TRUE(service_->Running());
}

// How the service must meet one WebSocket message.
struct WsCase {
  enum Outcome { kReply, kNoReply, kClose };
  std::string name;
  std::string msg;
  bool binary = false;
  Outcome outcome = kReply;
  std::string code = "2001";  // kReply: the reply's code and id
  std::string id = "\"\"";
  unsigned short close_code = 0;  // kClose
};

constexpr std::string_view kSentinel = R"({"id":"sentinel","action":"ping"})";

// Sends msg, then a request that is always answered (unknown actions get a 2001); gives
// the replies that came before that one's.
asio::awaitable<std::vector<std::string>> Exchange(WsClient& ws, std::string_view msg,
                                                   bool binary) {
  ws.binary(binary);
  co_await ws.async_write(asio::buffer(msg), asio::use_awaitable);
  co_await SendText(ws, kSentinel);
  std::vector<std::string> replies;
  for (;;) {
    std::string reply = co_await ReadText(ws);
    if (Member(reply, "id") == "\"sentinel\"") co_return replies;
    replies.push_back(std::move(reply));
  }
}

// Sends msg and expects the service to close the connection with close_code.
asio::awaitable<void> ExpectClosed(WsClient& ws, std::string_view msg, bool binary,
                                   unsigned short close_code) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  ws.binary(binary);
  // The service may stop reading before the whole message is written.
  co_await ws.async_write(asio::buffer(msg), kNoThrow);
  beast::flat_buffer b;
  auto [ec, n] = co_await ws.async_read(b, kNoThrow);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(ws.reason().code, close_code);
}

TEST_F(FaultInjection, HostileWebSocketMessagesGetTheirDefinedAnswers) {
  Start();
  const std::string fits(kLimit, ' ');
  const WsCase cases[] = {
      {.name = "not JSON", .msg = "hello"},
      {.name = "lists nested 100000 deep", .msg = std::string(100000, '[')},
      {.name = "objects nested 100000 deep", .msg = Repeat(R"({"a":)", 100000)},
      {.name = "number beyond double as param",
       .msg = R"({"id":"1","action":"getAppConfig","param":1e999999})", .code = "0", .id = "\"1\""},
      {.name = "numeric id is dropped, the request served",
       .msg = R"({"id":1e999999,"action":"getAppConfig"})", .code = "0"},
      {.name = "invalid UTF-8 in a binary message",
       .msg = "{\"id\":\"\xff\xfe\",\"action\":\"getAppConfig\"}", .binary = true, .code = "0",
       .id = "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {.name = "invalid UTF-8 in a text message",
       .msg = "{\"id\":\"\xff\xfe\",\"action\":\"getAppConfig\"}", .outcome = WsCase::kClose,
       .close_code = 1007},
      {.name = "unknown action", .msg = R"({"id":"7","action":"getappconfig"})", .id = "\"7\""},
      {.name = "JSON null", .msg = "null", .outcome = WsCase::kNoReply},
      {.name = "exactly the size limit",
       .msg = R"({"id":"1","action":"getAppConfig"})" + fits.substr(34), .code = "0",
       .id = "\"1\""},
      {.name = "one byte over the size limit",
       .msg = R"({"id":"1","action":"getAppConfig"})" + fits.substr(33),
       .outcome = WsCase::kClose, .close_code = 1009},
  };
  asio::io_context io;
  RunBounded(io, [&]() -> asio::awaitable<void> {
    auto ws = co_await ConnectWs(kPort);
    for (const WsCase& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.outcome == WsCase::kClose) {
        co_await ExpectClosed(*ws, c.msg, c.binary, c.close_code);
        ws = co_await ConnectWs(kPort);
        continue;
      }
      std::vector<std::string> replies = co_await Exchange(*ws, c.msg, c.binary);
      if (c.outcome == WsCase::kNoReply) {
        EXPECT_TRUE(replies.empty()) << replies.front();
        continue;
      }
      CO_ASSERT_TRUE(replies.size() == 1u);
      EXPECT_EQ(EnvelopeFault(replies[0]), "");
      EXPECT_EQ(Member(replies[0], "code"), c.code) << replies[0].substr(0, 300);
      EXPECT_EQ(Member(replies[0], "id"), c.id);
    }

    // "event" passes its param's bytes on, but a front end must get valid text.
    std::vector<std::string> pushed = co_await Exchange(
        *ws, "{\"id\":\"e\",\"action\":\"event\",\"param\":\"\xff\"}", true);
    CO_ASSERT_TRUE(pushed.size() == 2u);
    EXPECT_EQ(pushed[0], R"("\ufffd")");
    EXPECT_EQ(Member(pushed[1], "code"), "0");

    std::mt19937_64 rng(Seed());
    for (int i = 0; i < 1200; ++i) {
      // Binary, so that bytes that are not UTF-8 reach the decoder.
      std::string msg = Mutate(Envelopes()[rng() % Envelopes().size()], rng);
      std::vector<std::string> replies = co_await Exchange(*ws, msg, true);
      CO_ASSERT_TRUE(replies.size() <= 1u);
      for (const std::string& reply : replies) {
        EXPECT_EQ(EnvelopeFault(reply), "") << "message " << i << ": " << msg;
      }
    }
    std::vector<std::string> last = co_await Exchange(*ws, R"({"id":"after","action":"getAppConfig"})", false);
    CO_ASSERT_TRUE(last.size() == 1u);
    EXPECT_EQ(Member(last[0], "code"), "0") << last[0];
  }, 120s);
  EXPECT_TRUE(service_->Running());
}

// One front end over HTTP on the test's io_context, reconnecting after a failure. Each
// exchange is bounded well beyond the engine call time-out, so a lost answer shows.
class AsyncClient {
 public:
  explicit AsyncClient(asio::any_io_executor ex) : stream_(ex) {}

  // The answer, or nullopt when the connection failed.
  asio::awaitable<std::optional<Response>> Post(std::string body) {
    constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
    stream_.expires_after(40s);
    if (!connected_) {
      auto [ec] = co_await stream_.async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), kPort), kNoThrow);
      if (ec) co_return std::nullopt;
      connected_ = true;
    }
    Request req = MakeRequest(http::verb::post, "/http", std::move(body));
    Response res;
    auto [write_ec, written] = co_await http::async_write(stream_, req, kNoThrow);
    boost::system::error_code ec = write_ec;
    if (!ec) std::tie(ec, std::ignore) = co_await http::async_read(stream_, buffer_, res, kNoThrow);
    if (ec || !res.keep_alive()) {
      stream_.close();
      buffer_.clear();
      connected_ = false;
    }
    if (ec) co_return std::nullopt;
    co_return res;
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

// A map that only write w of client c holds: the same keys for every client, so a mix
// shows in the values, and a key count of its own, so a cut shows too.
json::AnyMap SettingsOf(int c, int w) {
  json::AnyMap m;
  for (int k = 0; k < 100 + c; ++k) {
    m["k" + std::to_string(1000 + k)] =
        json::Value("client" + std::to_string(c) + "-write" + std::to_string(w) + std::string(100, '-'));
  }
  return m;
}

TEST_F(FaultInjection, SettingsFileIsOneWholeWriteAfterAKillDuringWrites) {
  constexpr int kClients = 4;
  std::mt19937_64 rng(Seed());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ServiceProcess& service = Start();
    std::vector<json::AnyMap> sent;
    std::array<int, kClients> answered{};
    bool killed = false;
    asio::io_context io;
    auto client = [&](int c) -> asio::awaitable<void> {
      AsyncClient front(co_await asio::this_coro::executor);
      for (int w = 0; !killed && w < 100000; ++w) {
        sent.push_back(SettingsOf(c, w));
        std::string body = R"({"id":"s","action":"setAppConfig","param":{"Options":)" +
                           json::ToJson(sent.back()) + "}}";
        std::optional<Response> res = co_await front.Post(std::move(body));
        if (!res) co_return;
        EXPECT_EQ(Member(res->body(), "code"), "0") << res->body();
        ++answered[c];
      }
    };
    for (int c = 0; c < kClients; ++c) asio::co_spawn(io, client(c), asio::detached);
    RunBounded(io, [&]() -> asio::awaitable<void> {
      // Every client has written; the kill comes at a random moment after that.
      EXPECT_TRUE(co_await WaitUntil([&] { return std::ranges::min(answered) > 0; }, 20s));
      co_await Sleep(std::chrono::milliseconds(rng() % 300));
      service.Signal(SIGKILL);
      killed = true;
    });
    EXPECT_EQ(service.Wait(), 128 + SIGKILL);
    (void)platform::KillIfExist("QueltaDefault");

    auto read = settings::ReadConfigFromFile(settings::kAppConfigFile);
    ASSERT_TRUE(read.ok()) << read.status().text();
    ASSERT_TRUE(read->has_value());
    EXPECT_NE(std::find(sent.begin(), sent.end(), **read), sent.end())
        << ReadFile(settings::GetAppConfigPath()).substr(0, 500);
    // The next start must not take the test's settings as engine options.
    WriteFile(settings::GetAppConfigPath(), "rpc-listen-port=" + std::to_string(FreePort()) + " \n");
  }
}

// The URLs of the tasks in the engine's session file: one line of tab-separated URIs per
// task, its options on indented lines after it.
std::set<std::string> SessionUrls() {
  std::set<std::string> urls;
  std::istringstream in(ReadFile(settings::SettingsFolder() + "/aria2.session"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ' ') continue;
    std::istringstream uris(line);
    for (std::string uri; std::getline(uris, uri, '\t');) urls.insert(uri);
  }
  return urls;
}

// The listed tasks' ids by URL, or nullopt when the list was not the engine's.
std::optional<std::map<std::string, std::string>> Listed(const Response& res) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(res.body(), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const boost::json::value* data = v.get_object().if_contains("data");
  if (data == nullptr || !data->is_object()) return std::nullopt;
  std::map<std::string, std::string> tasks;
  for (const auto& [type, items] : data->get_object()) {
    if (!items.is_array()) return std::nullopt;  // {}: the engine was not reachable
    for (const boost::json::value& item : items.get_array()) {
      const boost::json::object& o = item.get_object();
      tasks[std::string(o.at("url").get_string())] = std::string(o.at("id").get_string());
    }
  }
  return tasks;
}

std::int64_t Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST_F(FaultInjection, EngineKilledUnderLoadIsRestartedAndKeepsItsSavedTasks) {
  // Saved every second, the session holds tasks at every kill.
  WriteFile(settings::GetAppConfigPath(),
            "rpc-listen-port=" + std::to_string(FreePort()) + " \nsave-session-interval=1 \n");
  Start();
  const std::string list =
      R"({"id":"l","action":"getList","param":{"engine":"aria2","listType":["wait","active","stop"]}})";
  // Nothing answers there, and the tasks are added paused anyway.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  const auto kCallTimeout = 30s;
  const auto kLoad = 20s;
  std::mt19937_64 rng(Seed());
  asio::io_context io;
  bool stop = false;
  auto longest = std::chrono::steady_clock::duration::zero();

  auto client = [&](int c) -> asio::awaitable<void> {
    AsyncClient front(co_await asio::this_coro::executor);
    std::vector<std::string> ids;
    for (int n = 0; !stop; ++n) {
      const std::string url = closed + std::to_string(c) + "-" + std::to_string(n);
      std::string ids_json = json::ToJson(boost::json::value_from(ids));
      const std::string bodies[] = {
          list,
          R"({"id":"a","action":"addUrls","param":{"engine":"aria2","urls":[")" + url +
              R"("],"options":{"pause":"true"}}})",
          R"({"id":"p","action":"pause","param":{"engine":"aria2","ids":)" + ids_json + "}}"};
      for (const std::string& body : bodies) {
        auto start = std::chrono::steady_clock::now();
        std::optional<Response> res = co_await front.Post(body);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        CO_ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->result_int(), 200u);
        EXPECT_EQ(EnvelopeFault(res->body()), "");
        if (body == list) {
          ids.clear();
          if (auto tasks = Listed(*res)) {
            for (const auto& [u, id] : *tasks) {
              if (ids.size() < 3) ids.push_back(id);
            }
          }
        }
      }
      co_await Sleep(100ms);
    }
  };

  std::set<std::string> saved;  // in the session file at the moment of a kill
  RunBounded(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto begin = std::chrono::steady_clock::now();
    for (int c = 0; c < 4; ++c) asio::co_spawn(ex, client(c), asio::detached);
    AsyncClient probe(ex);
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE("kill " + std::to_string(k + 1));
      co_await Sleep(500ms + std::chrono::milliseconds(rng() % 2000));
      saved.merge(SessionUrls());
      Result<bool> killed = platform::KillIfExist("QueltaDefault");
      EXPECT_TRUE(killed.ok() && *killed) << killed.status().text();
      // Back when a listing comes from the engine again.
      auto at = std::chrono::steady_clock::now();
      bool back = false;
      while (!back && std::chrono::steady_clock::now() - at < 20s) {
        std::optional<Response> res = co_await probe.Post(list);
        back = res && Listed(*res).has_value();
        if (!back) co_await Sleep(50ms);
      }
      EXPECT_TRUE(back);
      EXPECT_LE(Millis(std::chrono::steady_clock::now() - at), 10000);
    }
    if (auto rest = kLoad - (std::chrono::steady_clock::now() - begin); rest > 0s)
      co_await Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(rest));
    stop = true;

    EXPECT_FALSE(saved.empty());
    std::optional<Response> res = co_await probe.Post(list);
    CO_ASSERT_TRUE(res.has_value());
    auto tasks = Listed(*res);
    CO_ASSERT_TRUE(tasks.has_value());
    for (const std::string& url : saved) EXPECT_TRUE(tasks->contains(url)) << url << " was lost";
  }, 180s);
  EXPECT_LE(Millis(longest), Millis(kCallTimeout + 1s));
  EXPECT_TRUE(service_->Running());
}

}  // namespace
}  // namespace quelta::testing
