/*
 * Tests the WebSocket JSON-RPC client, WsConn, against a real loopback server that the test drives
 * by hand. Each test runs on its own io_context through RunIo, so a hang shows up as a failed
 * expectation rather than a stuck test run. Connect pairs the client's dial with the endpoint's
 * accept using the && operator, so both run together on the one thread. Calls starts several calls
 * in the background and collects their results, which lets a test inspect calls that are still
 * waiting. The cases cover matching replies by id, outbound queue overflow, release on close, call
 * time-outs, dial retries and jittered dial delays.
 */
#include "jsonrpc/ws_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <functional>
#include <random>
#include <set>

namespace quelta::jsonrpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using ServerStream = beast::websocket::stream<tcp::socket>;

// Runs body on its own io_context; nothing may hang, so the run is bounded.
void RunIo(std::function<awaitable<void>()> body) {
  // A fresh io_context per run keeps sockets, timers and tasks from one test or case out of the
  // next.
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await body();
        done = true;
      },
      [](std::exception_ptr e) {
        // Rethrowing here makes an exception from body leave io.run_for and fail the test.
        if (e) std::rethrow_exception(e);
      });
  // run_for returns once the work runs out or 20 s pass. In the second case done is still false
  // and the expectation below reports it.
  io.run_for(20s);
  EXPECT_TRUE(done) << "the test did not finish in time";
}

// Shrinks the client's waiting options to 0 ms and 100 µs so that tests which dial several times
// finish quickly.
ClientOptions Fast() {
  ClientOptions o;
  o.initial_wait = 0ms;
  o.retry_unit = 100us;
  return o;
}

// A JSON-RPC endpoint on an ephemeral loopback port; the test plays the engine.
class Endpoint {
 public:
  // Port 0 lets the system pick a free port, and Addr reads the chosen port back from the
  // acceptor.
  explicit Endpoint(asio::any_io_executor ex) : acceptor_(ex, {asio::ip::make_address("127.0.0.1"), 0}) {}

  std::string Addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  awaitable<std::unique_ptr<ServerStream>> Accept() {
    // The TCP accept comes first, then the server side of the WebSocket handshake. The caller owns
    // the returned stream.
    auto ws = std::make_unique<ServerStream>(co_await acceptor_.async_accept(use_awaitable));
    co_await ws->async_accept(use_awaitable);
    co_return ws;
  }

  // Takes count connections and drops each before the WebSocket handshake.
  awaitable<void> Refuse(int count) {
    for (int i = 0; i < count; ++i) {
      tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
      // Closing the raw socket makes the client's WebSocket handshake fail for that attempt, which
      // the dial-series test relies on.
      s.close();
    }
  }

 private:
  tcp::acceptor acceptor_;
};

struct Connected {
  std::shared_ptr<WsConn> client;
  std::unique_ptr<ServerStream> server;
};

// The && operator waits for both sides. If the dial fails, client is returned as nullptr after the
// failure is recorded, and each test then returns early.
awaitable<Connected> Connect(Endpoint& ep, std::size_t buffer = 50, ClientOptions options = Fast()) {
  auto [client, server] =
      co_await (WsConn::NewClient(ep.Addr(), "/jsonrpc", buffer, options) && ep.Accept());
  EXPECT_TRUE(client.ok()) << client.status().text();
  co_return Connected{client.ok() ? *client : nullptr, std::move(server)};
}

awaitable<std::string> ReadText(ServerStream& ws) {
  beast::flat_buffer b;
  co_await ws.async_read(b, use_awaitable);
  co_return beast::buffers_to_string(b.data());
}

awaitable<void> WriteText(ServerStream& ws, const std::string& msg) {
  ws.text(true);
  co_await ws.async_write(asio::buffer(msg), use_awaitable);
}

awaitable<std::string> NextInbound(WsConn& c) {
  // The inbound channel receives every message that did not answer a waiting call.
  auto [ec, msg] = co_await c.InChan().async_receive(asio::as_tuple(use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return msg;
}

Request CallWithId(std::uint64_t n) {
  Request r = NewRequest();
  r.Id.Num = n;
  r.Method = "aria2.tellStatus";
  r.SetParams(R"(["token:secret","2089b05ecca3d829"])");
  return r;
}

// Calls started in the background; each result lands in its slot.
struct Calls {
  // A deque keeps references to earlier elements valid across emplace_back, and each spawned call
  // writes through such a reference. An empty optional means the call has not finished yet.
  std::deque<std::optional<Result<Response>>> results;
  std::size_t finished = 0;

  // The Calls object must outlive every call started here, because each coroutine captures this
  // and a slot reference. Copying c keeps the connection alive for the call.
  void Start(std::shared_ptr<WsConn> c, Request r, asio::any_io_executor ex) {
    auto& slot = results.emplace_back();
    asio::co_spawn(
        ex,
        [this, c, r, &slot]() -> awaitable<void> {
          slot = co_await c->Call(r);
          ++finished;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
  }

  // Lets the io thread run until n calls have finished.
  awaitable<void> WaitFor(std::size_t n) {
    while (finished < n) co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
  }
};

TEST(WsConn, RepliesMatchTheWholeIdentifierAndTheRestGoesInboundInOrder) {
  RunIo([]() -> awaitable<void> {
    Endpoint ep(co_await asio::this_coro::executor);
    auto [client, server] = co_await Connect(ep);
    if (!client) co_return;

    const Request request = CallWithId(5);
    // Only engine[1] carries the numeric id 5 first. The text id "5" does not count as the same
    // id, and the second reply with id 5 finds no waiting entry.
    const std::vector<std::string> engine = {
        R"({"jsonrpc":"2.0","id":"5","result":"text id"})",
        R"({"jsonrpc":"2.0","id":5,"result":"number id"})",
        R"({"jsonrpc":"2.0","id":5,"result":"second reply"})",
        R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})",
        "not json",
        R"({"jsonrpc":"2.0","id":-1,"result":"negative id"})",
    };
    // Reads the single request before answering, so the call is on the wire and waiting when the
    // replies arrive.
    auto play = [&]() -> awaitable<std::string> {
      std::string got = co_await ReadText(*server);
      for (const std::string& m : engine) co_await WriteText(*server, m);
      co_return got;
    };
    auto [reply, sent] = co_await (client->Call(request) && play());

    // The request goes out as exactly its own encoding.
    EXPECT_EQ(sent, request.Encode());
    EXPECT_TRUE(reply.ok()) << reply.status().text();
    if (reply.ok()) {
      EXPECT_EQ(reply->Result, R"("number id")");
    }
    // Every message except engine[1], the one consumed as the reply, arrives inbound in the order
    // the engine sent it.
    for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_EQ(co_await NextInbound(*client), engine[i]);
    client->Close();
  });
}

TEST(WsConn, FullOutboundQueueFailsAtOnceAndRegistersNothing) {
  RunIo([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Endpoint ep(ex);
    constexpr std::size_t kBuffer = 2, kCalls = 7;
    auto [client, server] = co_await Connect(ep, kBuffer);
    if (!client) co_return;

    // The calls run before the writing task gets another turn: it takes the first
    // message, kBuffer more wait in the queue, and the rest fail.
    Calls calls;
    for (std::size_t i = 0; i < kCalls; ++i) calls.Start(client, CallWithId(100 + i), ex);
    // With kBuffer 2 and kCalls 7, 2 + 1 = 3 calls get through and 7 - 3 = 4 fail. Those 4 finish
    // without the server doing anything, which is what WaitFor checks.
    constexpr std::size_t kQueued = kBuffer + 1;
    co_await calls.WaitFor(kCalls - kQueued);
    for (std::size_t i = 0; i < kCalls; ++i) {
      if (i < kQueued) {
        EXPECT_FALSE(calls.results[i]) << i;
      } else {
        // An empty slot yields a default Status, so the test fails on the kind comparison rather
        // than reading an empty optional.
        Status s = calls.results[i] ? calls.results[i]->status() : Status();
        EXPECT_EQ(s.kind(), Status::Kind::kSendFailed) << i;
        EXPECT_EQ(s.text(), "send message failed") << i;
      }
    }

    // The queued ones reach the engine and get their replies.
    for (std::size_t i = 0; i < kQueued; ++i) {
      Result<Response> req = ParseResponse(co_await ReadText(*server));
      EXPECT_TRUE(req.ok());
      // Echoing the parsed id answers each queued call with its own reply.
      co_await WriteText(*server, R"({"jsonrpc":"2.0","result":"OK","id":)" + req->Id.MarshalJSON() + "}");
    }
    co_await calls.WaitFor(kCalls);
    for (std::size_t i = 0; i < kQueued; ++i) EXPECT_TRUE(calls.results[i]->ok()) << i;

    // A failed call left no waiting entry, so a reply with its id answers nobody.
    const std::string late = R"({"jsonrpc":"2.0","result":"OK","id":106})";
    co_await WriteText(*server, late);
    EXPECT_EQ(co_await NextInbound(*client), late);
    client->Close();
  });
}

TEST(WsConn, WaitingCallsAreReleasedWhenTheConnectionCloses) {
  struct Case {
    std::string_view name;
    std::function<void(Connected&)> close;
  };
  // One case closes the TCP socket under the server stream. The other closes from the client side.
  const Case cases[] = {
      {"engine goes away", [](Connected& c) { beast::get_lowest_layer(*c.server).close(); }},
      {"client closes", [](Connected& c) { c.client->Close(); }},
  };
  for (const Case& c : cases) {
    RunIo([&]() -> awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      Endpoint ep(ex);
      Connected conn = co_await Connect(ep);
      if (!conn.client) co_return;

      Calls calls;
      calls.Start(conn.client, CallWithId(1), ex);
      calls.Start(conn.client, CallWithId(2), ex);
      // Reading both requests ensures both calls have been sent and are waiting before the close.
      co_await ReadText(*conn.server);  // both calls are on the wire and waiting
      co_await ReadText(*conn.server);
      c.close(conn);
      co_await calls.WaitFor(2);
      for (auto& r : calls.results) EXPECT_EQ(r->status().kind(), Status::Kind::kClosed) << c.name;

      // Waiting for the closed signal ensures that the next Call sees a connection that is fully
      // closed.
      co_await conn.client->Closed().Wait();
      Result<Response> after = co_await conn.client->Call(CallWithId(3));
      EXPECT_EQ(after.status().text(), "connection is closed") << c.name;
      conn.client->Close();  // a second close changes nothing
      EXPECT_TRUE(conn.client->Closed().fired());
    });
  }
}

TEST(WsConn, CloseEndsAReadingTaskThatWaitsForRoomInbound) {
  RunIo([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    Endpoint ep(ex);
    // A buffer of 1 means a single undrained inbound message fills the client's inbound queue.
    auto [client, server] = co_await Connect(ep, 1);
    if (!client) co_return;

    const std::string note = R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"a"}]})";
    for (int i = 0; i < 3; ++i) co_await WriteText(*server, note);
    // Nobody drains: one message fills the queue and the reading task waits with the next.
    while (!client->InChan().ready()) co_await asio::post(ex, use_awaitable);
    // The extra 20 ms gives the reading task time to read the next message and block while trying
    // to hand it inbound.
    asio::steady_timer settle(ex, 20ms);
    co_await settle.async_wait(use_awaitable);

    // The weak_ptr expires only when every owner lets go, including the blocked reading task. If
    // that task never ended, the loop would spin until RunIo's bound ran out.
    std::weak_ptr<WsConn> watch = client;
    client->Close();
    client.reset();
    while (!watch.expired()) co_await asio::post(ex, use_awaitable);
  });
}

TEST(WsConn, CallGivesUpAfterItsTimeout) {
  RunIo([]() -> awaitable<void> {
    Endpoint ep(co_await asio::this_coro::executor);
    ClientOptions options = Fast();
    options.call_timeout = 50ms;
    auto [client, server] = co_await Connect(ep, 50, options);
    if (!client) co_return;

    // The server reads the request but never answers, so only the 50 ms call_timeout can end the
    // call.
    auto [reply, sent] = co_await (client->Call(CallWithId(9)) && ReadText(*server));
    EXPECT_EQ(reply.status().kind(), Status::Kind::kFailed);
    EXPECT_NE(reply.status().text().find("timed out"), std::string::npos) << reply.status().text();

    // The entry went with the time-out: the late reply is nobody's.
    const std::string late = R"({"jsonrpc":"2.0","id":9,"result":"late"})";
    co_await WriteText(*server, late);
    EXPECT_EQ(co_await NextInbound(*client), late);
    client->Close();
  });
}

TEST(WsConn, DialSeriesMakesSixAttemptsAndStopsAtTheFirstSuccess) {
  RunIo([]() -> awaitable<void> {
    Endpoint ep(co_await asio::this_coro::executor);
    Result<std::shared_ptr<WsConn>> client =
        co_await (WsConn::NewClient(ep.Addr(), "/jsonrpc", 50, Fast()) && ep.Refuse(kDialAttempts));
    EXPECT_FALSE(client.ok());
    EXPECT_NE(client.status().text().find("websocket handshake: "), std::string::npos) << client.status().text();
  });
  RunIo([]() -> awaitable<void> {
    Endpoint ep(co_await asio::this_coro::executor);
    auto play = [&]() -> awaitable<std::unique_ptr<ServerStream>> {
      // Two refused attempts, then a real accept. The client is expected to succeed on its third
      // dial.
      co_await ep.Refuse(2);
      co_return co_await ep.Accept();
    };
    auto [client, server] = co_await (WsConn::NewClient(ep.Addr(), "/jsonrpc", 50, Fast()) && play());
    EXPECT_TRUE(client.ok()) << client.status().text();
    if (client.ok()) (*client)->Close();
  });
}

TEST(WsConn, DialToAClosedPortFails) {
  RunIo([]() -> awaitable<void> {
    // The temporary Endpoint is destroyed at the end of this statement, so its port has no
    // listener when the client dials.
    std::string addr = Endpoint(co_await asio::this_coro::executor).Addr();  // closed again at once
    Result<std::shared_ptr<WsConn>> client = co_await WsConn::NewClient(addr, "/jsonrpc", 50, Fast());
    EXPECT_FALSE(client.ok());
    // rfind with position 0 is a prefix test: the error must start with "dial tcp <addr>: ".
    EXPECT_EQ(client.status().text().rfind("dial tcp " + addr + ": ", 0), 0u) << client.status().text();
  });
}

TEST(WsConn, DialDelaysFollowTheJitteredTable) {
  // A fixed seed makes the sampled delays the same on every run.
  std::mt19937_64 rng(1);
  for (int k = 1; k < kDialAttempts; ++k) {
    // For k = 3, the range is 40 ms to 120 ms, that is 80 ms ± 50%.
    const auto lo = 5ms * (1 << k), hi = 15ms * (1 << k);  // 10 ms * 2^k, -50% .. +50%
    std::set<std::int64_t> seen;
    for (int i = 0; i < 1000; ++i) {
      auto d = DialDelay(k, 10ms, rng);
      EXPECT_GE(d, lo) << k;
      EXPECT_LT(d, hi) << k;
      seen.insert(d.count());
    }
    // More than 900 distinct values out of 1000 samples shows the delay is drawn at random rather
    // than fixed.
    EXPECT_GT(seen.size(), 900u) << "no jitter at attempt " << k;
  }
}

}  // namespace
}  // namespace quelta::jsonrpc
