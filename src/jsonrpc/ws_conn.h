#pragma once

// The service's client connection to the engine's JSON-RPC WebSocket endpoint.
// One reading task and one writing task per connection; callers send with Call and wait
// for the reply carrying the same identifier; everything else arrives on InChan().
// Everything runs on the one io thread, so the connection needs no lock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "common/event.h"
#include "common/status.h"
#include "jsonrpc/records.h"

namespace quelta::jsonrpc {

using MessageChannel =
    boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;

struct ClientOptions {
  std::chrono::milliseconds initial_wait{2000};  // before the first dial attempt
  // The back-off of dial attempt k sleeps about retry_unit * 2^k (see DialDelay).
  std::chrono::nanoseconds retry_unit{std::chrono::milliseconds(10)};
  // Bounds the TCP connect and the WebSocket handshake of one attempt together.
  std::chrono::milliseconds handshake_timeout{45000};
  std::chrono::milliseconds call_timeout{30000};
};

inline constexpr int kDialAttempts = 6;

// The sleep before dial attempt k (1 to 5): with base = unit * 2^k, drawn uniformly from
// floor(base / 2) up to, not including, ceil(base * 3 / 2).
std::chrono::nanoseconds DialDelay(int attempt, std::chrono::nanoseconds unit, std::mt19937_64& rng);

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  // Waits, dials with up to six attempts (jittered exponential back-off) and starts the
  // two tasks on the calling coroutine's executor. Fails with the last attempt's error.
  static boost::asio::awaitable<Result<std::shared_ptr<WsConn>>> NewClient(
      std::string addr, std::string path, std::size_t buffer, ClientOptions options = {});

  // Sends one request and waits for its reply. Fails with Status::Closed() (also for a
  // call still waiting when the connection closes), Status::SendFailed() when the
  // outbound queue is full, or a time-out after options.call_timeout; never waits forever.
  // Takes the request by value: a coroutine must not hold a reference the caller may drop.
  boost::asio::awaitable<Result<Response>> Call(Request request);

  // Messages that answer no waiting call, raw, in arrival order.
  MessageChannel& InChan() { return in_; }
  // Fires once when the connection closes.
  Event& Closed() { return closed_; }

  // Drops the socket at once (no closing handshake), ends both tasks and releases every
  // waiting call. Safe to call more than once.
  void Close();

 private:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  struct Waiter;

  WsConn(boost::asio::any_io_executor ex, std::string addr, std::string path, std::size_t buffer,
         ClientOptions options);

  boost::asio::awaitable<Status> retryToConnectWs();
  boost::asio::awaitable<Status> dial();
  // Each task holds self so the connection lives as long as its socket.
  boost::asio::awaitable<void> readLoop(std::shared_ptr<WsConn> self);
  boost::asio::awaitable<void> writeLoop(std::shared_ptr<WsConn> self);

  std::string addr_;
  std::string path_;
  ClientOptions options_;
  std::optional<Stream> conn_;
  MessageChannel in_;
  MessageChannel out_;
  Event closed_;
  // Ends the reading task's wait for room on in_ when the connection closes.
  boost::asio::cancellation_signal stop_in_send_;
  // Calls waiting for their reply. Only the io thread touches it, hence no mutex.
  std::map<ID, std::shared_ptr<Waiter>> pending_;
};

}  // namespace quelta::jsonrpc
