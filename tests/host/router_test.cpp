/*
 * Checks the service router's path matching, its Host and Origin guard and its body size limit
 * against a TestService built per test with an "ok" action and a HoldingWsRoute. Most cases send
 * one real request on a fresh connection through Fetch; the size test reuses one Client so it can
 * see the connection close after the 413.
 */
#include <gtest/gtest.h>

#include "test_service.h"

namespace quelta::testing {
namespace {

namespace asio = boost::asio;

class RouterTest : public ::testing::Test {
 protected:
  static api::ApiMap actions() {
    api::ApiMap m;
    m.Add("ok", [](std::optional<std::string>) -> asio::awaitable<api::Reply> {
      co_return api::ResultSuccess();
    });
    return m;
  }
  // Upgraded streams belong to the io thread and are dropped there before svc_ is destroyed;
  // members go after this body runs, svc_ before ws_.
  ~RouterTest() override {
    svc_.Run([this] { ws_.Held().clear(); });
  }

  HoldingWsRoute ws_;
  // Declared after ws_ so that ws_ already exists when its Route() is handed to the service.
  TestService svc_{actions(), ws_.Route()};
};

struct RouteCase {
  http::verb method;
  std::string target;
  unsigned status;
  // Empty means no Location header, since Beast's operator[] yields an empty string for a missing
  // field.
  std::string location;  // for redirects
};

TEST_F(RouterTest, UnknownPathsAre404AndTrailingSlashesRedirect) {
  // POST gets 307 and GET gets 301 for one trailing slash, and the query survives unchanged; a
  // double slash, another method, or different case is 404.
  const RouteCase cases[] = {
      {http::verb::post, "/http", 200, ""},
      {http::verb::get, "/ws", 101, ""},
      {http::verb::post, "/http/", 307, "/http"},
      {http::verb::post, "/http/?a=1&b=%20", 307, "/http?a=1&b=%20"},
      {http::verb::get, "/ws/", 301, "/ws"},
      {http::verb::get, "/http", 404, ""},
      {http::verb::put, "/http", 404, ""},
      {http::verb::post, "/ws", 404, ""},
      {http::verb::post, "/ws/", 404, ""},
      {http::verb::get, "/http/", 404, ""},
      {http::verb::get, "/", 404, ""},
      {http::verb::post, "/HTTP", 404, ""},
      {http::verb::post, "/http//", 404, ""},
      {http::verb::get, "/other", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    Response res = Fetch(svc_.Port(), MakeRequest(c.method, c.target,
                                                  R"({"id":"1","action":"ok"})"));
    EXPECT_EQ(res.result_int(), c.status);
    // Only the 404 body and content type are fixed; redirect bodies are left unchecked.
    if (c.status == 404) {
      EXPECT_EQ(res.body(), "404 page not found");
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
    }
    EXPECT_EQ(res[http::field::location], c.location);
  }
}

TEST_F(RouterTest, RefusesForeignHostsAndCrossSiteOrigins) {
  struct GuardCase {
    http::verb method;
    std::string target, host, origin;
    unsigned status;
  };
  const GuardCase cases[] = {
      {http::verb::post, "/http", "localhost:20919", "http://localhost:8080", 200},
      {http::verb::post, "/http", "[::1]:20919", "file://", 200},
      {http::verb::post, "/http", "attacker.example:20919", "", 403},
      {http::verb::post, "/http", "127.0.0.1", "http://attacker.example", 403},
      {http::verb::post, "/http", "127.0.0.1", "null", 403},
      {http::verb::get, "/ws", "attacker.example", "", 403},
      {http::verb::get, "/nothing", "attacker.example", "", 403},
      // The WebSocket endpoint judges origins itself.
      {http::verb::get, "/ws", "127.0.0.1", "http://attacker.example", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.host + " " + c.origin);
    std::string log_before = svc_.access_log.Text();
    // "nope" is not in the action map, so a request that gets through is answered 500, which tells
    // it apart from a refused one.
    Request req = MakeRequest(c.method, c.target, R"({"id":"1","action":"nope"})");
    req.set(http::field::host, c.host);
    if (!c.origin.empty()) req.set(http::field::origin, c.origin);
    Response res = Fetch(svc_.Port(), req);
    // A refused request runs nothing: "nope" would have been a 500.
    EXPECT_EQ(res.result_int(), c.status == 200 ? 500u : c.status);
    if (c.status == 403) {
      EXPECT_FALSE(res.body().empty());
      // A refusal still adds an access-log line.
      EXPECT_NE(svc_.access_log.Text(), log_before);
    }
  }
}

TEST_F(RouterTest, BodiesOverOneMebibyteAre413) {
  // Yields a body of exactly size bytes: the 33-byte prefix, filler, then the closing quote and
  // brace; size 1048576 gives 1048541 filler bytes.
  auto body_of = [](std::size_t size) {
    std::string prefix = R"({"id":"1","action":"ok","param":")";
    return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
  };
  Client client(svc_.Port());
  // Exactly 1 MiB, 1 << 20 bytes, is still accepted.
  Response res = client.Send(MakeRequest(http::verb::post, "/http", body_of(1 << 20)));
  EXPECT_EQ(res.result_int(), 200u);
  // Member returns serialized JSON, so a code of 0 reads back as "0".
  EXPECT_EQ(Member(res.body(), "code"), "0");

  // One byte more is refused, and the server drops the connection.
  res = client.Send(MakeRequest(http::verb::post, "/http", body_of((1 << 20) + 1)));
  EXPECT_EQ(res.result_int(), 413u);
  EXPECT_FALSE(res.keep_alive());
  EXPECT_TRUE(client.ClosedByServer());

  // Without a length the limit holds while reading.
  Request chunked = MakeRequest(http::verb::post, "/http", body_of((1 << 20) + 4096));
  // 4096 bytes over the limit, sent in chunks, so the refusal has to come while the body is read.
  chunked.chunked(true);
  res = Fetch(svc_.Port(), chunked);
  EXPECT_EQ(res.result_int(), 413u);
}

}  // namespace
}  // namespace quelta::testing
