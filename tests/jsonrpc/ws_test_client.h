#pragma once

// Test-side WebSocket clients and a bounded runner for tests whose server and clients all
// live on one io_context.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quelta::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using WsClient = websocket::stream<beast::tcp_stream>;

// Runs body on io until it returns; fails the test when it has not returned within bound.
// Exceptions from body fail the test too.
inline void RunBounded(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await body();
        done = true;
      },
      [&](std::exception_ptr e) {
        failure = e;
        io.stop();
      });
  io.run_for(bound);
  if (failure) std::rethrow_exception(failure);
  ASSERT_TRUE(done) << "the test did not finish in time";
}

// Connects and completes the handshake on /ws, with an Origin header when given.
inline asio::awaitable<std::unique_ptr<WsClient>> ConnectWs(
    unsigned short port, std::optional<std::string> origin = std::nullopt,
    std::function<void(tcp::socket&)> tune = nullptr) {
  auto c = std::make_unique<WsClient>(co_await asio::this_coro::executor);
  tcp::socket& s = beast::get_lowest_layer(*c).socket();
  s.open(tcp::v4());
  if (tune) tune(s);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  c->set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
    if (origin) r.set(http::field::origin, *origin);
  }));
  co_await c->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", asio::use_awaitable);
  co_return c;
}

inline asio::awaitable<std::string> ReadText(WsClient& c) {
  beast::flat_buffer b;
  co_await c.async_read(b, asio::use_awaitable);
  co_return beast::buffers_to_string(b.data());
}

inline asio::awaitable<void> SendText(WsClient& c, std::string_view text) {
  c.text(true);
  co_await c.async_write(asio::buffer(text), asio::use_awaitable);
}

// Waits (bounded by the runner) until pred holds, looking every millisecond.
inline asio::awaitable<void> WaitUntil(std::function<bool()> pred) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!pred()) {
    t.expires_after(std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
  }
}

}  // namespace quelta::testing
