#pragma once

// One front end's WebSocket connection. It has a reading task and a writing task of its
// own; the request loop waits in Read and queues replies with Write, which never waits,
// so a slow front end cannot hold up the task that writes to it.
//
// Everything here runs on the one io thread: the closed flag needs no lock, and checking
// it right before suspending leaves no gap for another task to close in between.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "common/status.h"

namespace quelta::jsonrpc {

class WsPool;

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

class WsServerConn : public std::enable_shared_from_this<WsServerConn> {
 public:
  // Wraps an accepted socket with inbound and outbound queues of `buffer` messages, logs
  // it and starts its two tasks. It does not join the pool; the caller does.
  static std::shared_ptr<WsServerConn> NewWsServer(WsStream conn, std::size_t buffer,
                                                   WsPool& pool);

  WsServerConn(const WsServerConn&) = delete;
  WsServerConn& operator=(const WsServerConn&) = delete;

  // Decimal digits of a fresh identifier.
  const std::string& ConnId() const { return conn_id_; }

  // The next message from the front end, of either data kind; Status::Closed() once the
  // connection is closed.
  boost::asio::awaitable<Result<std::string>> Read();

  // Queues one text message without waiting: Status::Closed() when closed,
  // Status::SendFailed() when the outbound queue is full.
  Status Write(std::shared_ptr<const std::string> msg);
  Status Write(std::string msg);

  // Closes the socket at once, without a closing handshake. The first call also ends
  // both tasks and takes the connection out of its pool. Returns the socket's result.
  Status Close();
  bool IsClosed() const { return closed_; }

 private:
  using InChannel =
      boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;
  using OutChannel = boost::asio::experimental::channel<void(
      boost::system::error_code, std::shared_ptr<const std::string>)>;

  WsServerConn(WsStream conn, std::size_t buffer, WsPool& pool);

  static boost::asio::awaitable<void> readLoop(std::shared_ptr<WsServerConn> self);
  static boost::asio::awaitable<void> writeLoop(std::shared_ptr<WsServerConn> self);

  std::string conn_id_;
  WsStream conn_;
  InChannel in_chan_;
  OutChannel out_chan_;
  bool closed_ = false;
  WsPool& pool_;
};

}  // namespace quelta::jsonrpc
