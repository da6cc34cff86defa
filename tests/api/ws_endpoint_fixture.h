#pragma once

// The WebSocket endpoint on an ephemeral loopback port, with the task actions over a
// recording engine double.

#include <gtest/gtest.h>

#include "../jsonrpc/ws_test_client.h"
#include "api/task_actions.h"
#include "api/ws_dispatch.h"
#include "common/json.h"
#include "fake_downloader.h"

namespace quelta::testing {

class WsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engines_.Register("aria2", fake_);
    api::AddTaskActions(router_, engines_, pool_);
    asio::co_spawn(io_, acceptLoop(), asio::detached);
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Connects a front end and waits until the service has pooled it.
  asio::awaitable<std::unique_ptr<WsClient>> connect() {
    std::size_t before = pool_.Size();
    auto c = co_await ConnectWs(port());
    co_await WaitUntil([&] { return pool_.Size() == before + 1; });
    co_return c;
  }

  asio::io_context io_;
  jsonrpc::WsPool pool_{"default"};
  std::shared_ptr<FakeDownloader> fake_ = std::make_shared<FakeDownloader>();
  engine::Downloaders engines_;
  api::ApiMap router_;
  api::WsRoute route_ = api::WsDispatch(router_, pool_);
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};

 private:
  // A minimal HTTP front: reads one request and hands the connection to the route.
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serveHttp(std::move(s)), asio::detached);
    }
  }
  asio::awaitable<void> serveHttp(tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    beast::flat_buffer buf;
    api::HttpRequest req;
    co_await http::async_read(stream, buf, req, asio::use_awaitable);
    co_await route_(std::move(stream), std::move(req));
  }
};

// A member of a JSON object's text, written back as JSON text.
inline std::string MemberJson(std::string_view object_json, std::string_view name) {
  Result<json::Value> v = json::ParseOnly(object_json);
  if (!v.ok() || !v->is_object()) return "<not an object: " + std::string(object_json) + ">";
  const json::Value* m = v->get_object().if_contains(name);
  return m == nullptr ? "<missing>" : json::ToJson(*m);
}

}  // namespace quelta::testing
