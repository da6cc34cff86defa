/*
 * Tests WsPool and WsServerConn by running a real loopback WebSocket server on one io_context. The
 * fixture's accept loop wraps each incoming socket as a WsServerConn with a buffer of 100, records
 * it in accepted_ in arrival order and joins it to pool_. Client sides come from the
 * ws_test_client helpers and run on the same io_context. The tests cover broadcast by Push,
 * dropping a front end that stops reading, membership errors and close, and whole-message reads
 * and writes.
 */
#include "jsonrpc/ws_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ws_test_client.h"

namespace quelta::jsonrpc {
namespace {

using namespace quelta::testing;

// Accepts WebSocket connections on an ephemeral loopback port, wraps and pools each.
class WsPoolTest : public ::testing::Test {
 protected:
  // The accept loop is detached and advances only while RunBounded runs io_.
  void SetUp() override { asio::co_spawn(io_, acceptLoop(), asio::detached); }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
      // A small buffer makes a front end that stops reading fill its queue soon.
      if (small_send_buffer_) s.set_option(asio::socket_base::send_buffer_size(4096));
      WsStream ws(std::move(s));
      co_await ws.async_accept(asio::use_awaitable);
      auto conn = WsServerConn::NewWsServer(std::move(ws), 100, pool_);
      // accepted_ follows connection order because a single loop handles one accept and handshake
      // at a time.
      accepted_.push_back(conn);
      pool_.Join(conn);
    }
  }

  asio::io_context io_;
  WsPool pool_{"default"};
  // Members are built in declaration order, so io_ exists before the acceptor is built on it.
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::vector<std::shared_ptr<WsServerConn>> accepted_;
  bool small_send_buffer_ = false;
};

TEST_F(WsPoolTest, PushDropsOnlyTheFrontEndThatStopsReading) {
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await ConnectWs(port());
    auto b = co_await ConnectWs(port());
    small_send_buffer_ = true;
    // With a 4096-byte receive buffer here, a 4096-byte send buffer on the server, and no reads at
    // all, this front end soon backs up.
    auto stalled = co_await ConnectWs(port(), std::nullopt, [](tcp::socket& s) {
      s.set_option(asio::socket_base::receive_buffer_size(4096));
    });
    co_await WaitUntil([&] { return pool_.Size() == 3; });

    // 150 messages of about 16 KiB, each prefixed with its index so every one is distinct,
    // overflow the stalled connection's queue of 100.
    const std::string payload(16 * 1024, 'x');
    for (int i = 0; i < 150; ++i) {
      std::string msg = std::to_string(i) + payload;
      pool_.Push(msg);
      // Each reading front end gets every message once, in order.
      EXPECT_TRUE(co_await ReadText(*a) == msg) << "a, message " << i;
      EXPECT_TRUE(co_await ReadText(*b) == msg) << "b, message " << i;
    }
    EXPECT_EQ(pool_.Size(), 2u);
    EXPECT_FALSE(accepted_[0]->IsClosed());
    EXPECT_FALSE(accepted_[1]->IsClosed());
    EXPECT_TRUE(accepted_[2]->IsClosed());
  });
}

TEST_F(WsPoolTest, MembershipAndClose) {
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await ConnectWs(port());
    auto b = co_await ConnectWs(port());
    co_await WaitUntil([&] { return pool_.Size() == 2; });
    std::shared_ptr<WsServerConn> ca = accepted_[0];

    // Joining a member a second time is rejected and leaves the size unchanged.
    EXPECT_EQ(pool_.Join(ca).text(), "this connection is already exist");
    EXPECT_EQ(pool_.Size(), 2u);

    // Closing the connection also takes it out of the pool.
    EXPECT_TRUE(ca->Close().ok());
    EXPECT_EQ(pool_.Size(), 1u);
    EXPECT_EQ(ca->Write("late").kind(), Status::Kind::kClosed);
    EXPECT_EQ((co_await ca->Read()).status().kind(), Status::Kind::kClosed);
    EXPECT_TRUE(ca->Close().ok());  // again: only the socket, the pool is left alone
    EXPECT_EQ(pool_.Size(), 1u);
    EXPECT_EQ(pool_.Leave(*ca).text(), "this connection not in pool");

    // A connection that closed before it joined stays until the next push.
    EXPECT_TRUE(pool_.Join(ca).ok());
    EXPECT_EQ(pool_.Size(), 2u);
    pool_.Push("m");
    EXPECT_EQ(pool_.Size(), 1u);
    EXPECT_EQ(co_await ReadText(*b), "m");

    // The front end of the closed connection sees it end.
    beast::flat_buffer buf;
    // A read on the client side returns an error once the server side has closed.
    auto [ec, n] = co_await a->async_read(buf, asio::as_tuple(asio::use_awaitable));
    EXPECT_TRUE(ec);
  });
}

TEST_F(WsPoolTest, ReadAndWriteWholeMessages) {
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await ConnectWs(port());
    co_await WaitUntil([&] { return pool_.Size() == 1; });
    std::shared_ptr<WsServerConn> ca = accepted_[0];
    // The connection id is expected to be a non-empty string of digits.
    EXPECT_TRUE(!ca->ConnId().empty() &&
                std::all_of(ca->ConnId().begin(), ca->ConnId().end(),
                            [](unsigned char c) { return std::isdigit(c); }))
        << ca->ConnId();

    co_await SendText(*a, "one");
    a->binary(true);
    co_await a->async_write(asio::buffer(std::string_view("two")), asio::use_awaitable);
    // Read returns text and binary frames alike as whole strings.
    EXPECT_EQ(*co_await ca->Read(), "one");
    EXPECT_EQ(*co_await ca->Read(), "two");

    EXPECT_TRUE(ca->Write("three").ok());
    EXPECT_EQ(co_await ReadText(*a), "three");
    // Write sends a text frame.
    EXPECT_TRUE(a->got_text());
  });
}

}  // namespace
}  // namespace quelta::jsonrpc
