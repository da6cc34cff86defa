/*
 * Wraps one accepted WebSocket with two bounded channels and two coroutines: readLoop feeds each
 * incoming frame to in_chan_ for Read, and writeLoop sends what Write queued on out_chan_. Both
 * coroutines hold a shared_ptr, so the connection lives until both end. Every read or write error
 * leads to Close, which shuts the socket, sets closed_ and cancels both channels so each waiting
 * side wakes.
 */
#include "jsonrpc/ws_server_conn.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/log.h"
#include "jsonrpc/records.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::jsonrpc {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {
// Completions hand back the error code in a tuple instead of throwing, so each failure is handled
// inline.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
}  // namespace

std::shared_ptr<WsServerConn> WsServerConn::NewWsServer(WsStream conn, std::size_t buffer,
                                                        WsPool& pool) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<WsServerConn> c(new WsServerConn(std::move(conn), buffer, pool));
  log::Info("client connected connid: ", c->conn_id_);
  asio::any_io_executor ex = c->conn_.get_executor();
  asio::co_spawn(ex, readLoop(c), asio::detached);
  asio::co_spawn(ex, writeLoop(c), asio::detached);
  return c;
}

// Members initialize in declaration order, so conn_ is already moved in when the channels take its
// executor.
WsServerConn::WsServerConn(WsStream conn, std::size_t buffer, WsPool& pool)
    : conn_id_(CreateID().String()),
      conn_(std::move(conn)),
      in_chan_(conn_.get_executor(), buffer),
      out_chan_(conn_.get_executor(), buffer),
      pool_(pool) {
  conn_.text(true);
  // Replies and pushes are small and wanted at once; do not hold back a frame's tail.
  boost::system::error_code ec;
  beast::get_lowest_layer(conn_).socket().set_option(asio::ip::tcp::no_delay(true), ec);
}

asio::awaitable<Result<std::string>> WsServerConn::Read() {
  if (closed_) co_return Status::Closed();
  auto [ec, msg] = co_await in_chan_.async_receive(kNoThrow);
  // closed_ is checked again because Close may have run while this receive was suspended; a
  // message received then is dropped.
  if (ec || closed_) co_return Status::Closed();
  co_return std::move(msg);
}

Status WsServerConn::Write(std::shared_ptr<const std::string> msg) {
  if (closed_) return Status::Closed();
  // try_send fails when the buffer is full and no receiver is waiting; with a buffer of 0 it
  // succeeds only while writeLoop waits in async_receive.
  if (!out_chan_.try_send(boost::system::error_code(), std::move(msg))) {
    return Status::SendFailed();
  }
  return Status();
}

Status WsServerConn::Write(std::string msg) {
  return Write(std::make_shared<const std::string>(std::move(msg)));
}

Status WsServerConn::Close() {
  boost::system::error_code ec;
  // The socket is closed on every call, so a repeated Close still reports the socket's own result.
  beast::get_lowest_layer(conn_).socket().close(ec);
  if (!closed_) {
    closed_ = true;
    // Wakes the reader waiting on a full inbound queue, Read, and the writer.
    in_chan_.cancel();
    out_chan_.cancel();
    pool_.Leave(*this);
  }
  if (ec) return Status::Failed(ec.message());
  return Status();
}

asio::awaitable<void> WsServerConn::readLoop(std::shared_ptr<WsServerConn> self) {
  for (;;) {
    if (self->closed_) {
      log::Error("ws connection is closed connId:", self->conn_id_);
      co_return;
    }
    beast::flat_buffer buffer;
    // Any read error, a peer's close frame included, ends the connection.
    auto [ec, n] = co_await self->conn_.async_read(buffer, kNoThrow);
    if (ec) {
      self->Close();
      co_return;
    }
    // A cancelled send means closed, which the next turn reports.
    co_await self->in_chan_.async_send(boost::system::error_code(),
                                       beast::buffers_to_string(buffer.data()), kNoThrow);
  }
}

asio::awaitable<void> WsServerConn::writeLoop(std::shared_ptr<WsServerConn> self) {
  for (;;) {
    std::shared_ptr<const std::string> msg;
    if (!self->closed_) {
      auto [ec, m] = co_await self->out_chan_.async_receive(kNoThrow);
      if (!ec) msg = std::move(m);
    }
    // msg stays null when the receive failed, as it does after Close cancels the channel.
    if (self->closed_ || !msg) {
      log::Info("ws connection is closed connid: ", self->conn_id_);
      co_return;
    }
    // msg keeps the string alive across the suspended write; a pushed string is shared by every
    // connection it went to.
    auto [ec, n] = co_await self->conn_.async_write(asio::buffer(*msg), kNoThrow);
    if (ec) {
      log::Error("write:", ec.message());
      self->Close();
      co_return;
    }
  }
}

}  // namespace quelta::jsonrpc
