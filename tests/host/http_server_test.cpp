/*
 * Drives an in-process TestService over real loopback connections to check how the HTTP server
 * answers a throwing action, how a graceful shutdown treats a request in progress, idle
 * connections and upgraded ones, and how a failed bind is reported. The fixture's action map
 * shares started_ and release_ with the tests: "slow" fulfils started_, publishes a pointer to its
 * own Event and parks on it. A test waits on the started_ future, then fires the event through
 * TestService::Run so that it happens on the io thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/event.h"
#include "test_service.h"

namespace quelta::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// "slow" answers only when the test releases it; "throw" throws.
class HttpServerTest : public ::testing::Test {
 protected:
  api::ApiMap actions() {
    api::ApiMap m;
    m.Add("slow", [this](std::optional<std::string>) -> asio::awaitable<api::Reply> {
      // Tells the test thread the handler is running; a promise can be set only once, so each
      // fixture runs "slow" at most once.
      started_.set_value();
      Event release(co_await asio::this_coro::executor);
      // Points at a coroutine-local Event, valid only while the coroutine is parked on it; the
      // test fires it only from the io thread via Run.
      release_ = &release;
      co_await release.Wait();
      co_return api::ResultSuccess();
    });
    m.Add("throw", [](std::optional<std::string>) -> asio::awaitable<api::Reply> {
      throw std::runtime_error("handler exploded");
      // The unreachable co_return makes the lambda a coroutine, so the throw surfaces when the
      // awaitable runs rather than when it is created.
      co_return api::ResultSuccess();
    });
    m.Add("ok", [](std::optional<std::string>) -> asio::awaitable<api::Reply> {
      co_return api::ResultSuccess();
    });
    return m;
  }

  Request action(const std::string& name) {
    // The body is built by concatenation, so name must hold no quote or backslash; "ok" gives
    // {"id":"1","action":"ok"}.
    return MakeRequest(http::verb::post, "/http", R"({"id":"1","action":")" + name + "\"}");
  }

  std::promise<void> started_;
  Event* release_ = nullptr;  // lives on the io thread while "slow" waits
  HoldingWsRoute ws_;
};

TEST_F(HttpServerTest, ThrowingHandlerIs500WithReportAndServingGoesOn) {
  TestService svc(actions());
  Client client(svc.Port());
  Response res = client.Send(action("throw"));
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res.body(), "");
  EXPECT_EQ(svc.access_log.Text(), "");
  std::string report = svc.recovery.Text();
  // rfind at position 0 is a starts-with check: the report must open with two newlines and the
  // tag.
  EXPECT_EQ(report.rfind("\n\n[Recovery] ", 0), 0u) << report;
  EXPECT_NE(report.find(" panic recovered:\nhandler exploded\n"), std::string::npos) << report;
  // The first numbered frame stands for the presence of a stack trace.
  EXPECT_NE(report.find(" 0# "), std::string::npos) << "no stack trace in: " << report;

  // Same connection: the 500 did not close it, and the next action is served and logged.
  res = client.Send(action("ok"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_NE(svc.access_log.Text(), "");
}

TEST_F(HttpServerTest, ShutdownWaitsForRequestInProgress) {
  TestService svc(actions());
  Client client(svc.Port());
  // Written raw so the response can be read later, after the shutdown has started; Content-Length
  // 28 is the 26-byte JSON plus the trailing CRLF.
  client.WriteRaw("POST /http HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 28\r\n\r\n"
                  R"({"id":"1","action":"slow"})" "\r\n");
  ASSERT_EQ(started_.get_future().wait_for(kWait), std::future_status::ready);

  std::future<void> shutdown = svc.StartShutdown();
  // Still pending after 300 ms shows the shutdown waits on the parked request.
  EXPECT_EQ(shutdown.wait_for(300ms), std::future_status::timeout);
  svc.Run([this] { release_->Fire(); });
  Response res = client.Read();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_FALSE(res.keep_alive());
  EXPECT_EQ(shutdown.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndSkipsUpgradedOnes) {
  TestService svc(actions(), ws_.Route());
  Client idle(svc.Port());
  EXPECT_EQ(idle.Send(action("ok")).result_int(), 200u);
  Client upgraded(svc.Port());
  // The 101 hands the socket over to HoldingWsRoute, which keeps it in Held().
  EXPECT_EQ(upgraded.Send(MakeRequest(http::verb::get, "/ws")).result_int(), 101u);

  EXPECT_EQ(svc.StartShutdown().wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(idle.ClosedByServer());
  // Nothing listens any more.
  boost::asio::io_context io;
  asio::ip::tcp::socket probe(io);
  boost::system::error_code ec;
  // A refused connect shows the shutdown closed the listener.
  probe.connect({asio::ip::make_address("127.0.0.1"), svc.Port()}, ec);
  EXPECT_TRUE(ec);
  // The upgraded connection was neither waited for nor closed.
  svc.Run([this] {
    EXPECT_EQ(ws_.Held().size(), 1u);
    for (auto& stream : ws_.Held()) EXPECT_TRUE(stream.socket().is_open());
    // Cleared on the io thread because the streams belong to the service's io_context.
    ws_.Held().clear();
  });
}

TEST_F(HttpServerTest, ListenFailureNamesTheAddress) {
  asio::io_context io;
  // Port 0 lets the OS pick a free port; the acceptor keeps it bound, so Listen on the same
  // endpoint must fail.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  host::Router router;
  host::HttpServer server(io.get_executor(), router);
  Status s = server.Listen({taken.local_endpoint()});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.text(), "listen tcp 127.0.0.1:" + std::to_string(taken.local_endpoint().port()) +
                          ": bind: Address already in use");
}

}  // namespace
}  // namespace quelta::testing
