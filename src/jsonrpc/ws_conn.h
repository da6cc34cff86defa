#pragma once

// The service's client connection to the engine's JSON-RPC WebSocket endpoint.
// One reading task and one writing task per connection; callers send with Call and wait
// for the reply carrying the same identifier; everything else arrives on In().

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/status.h"
#include "common/event.h"
#include "jsonrpc/records.h"

namespace quelta::jsonrpc {

using MessageChannel =
    boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;

struct ClientOptions {
  std::chrono::milliseconds initial_wait{2000};  // before the first dial attempt
  std::chrono::milliseconds call_timeout{30000};
};

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  // Waits, dials with up to six attempts (jittered exponential back-off) and starts the
  // two tasks. Fails with the last attempt's error.
  static boost::asio::awaitable<Result<std::shared_ptr<WsConn>>> NewClient(
      std::string addr, std::string path, std::size_t buffer, ClientOptions options = {});

  // Sends one request and waits for its reply. Fails with Status::Closed(),
  // Status::SendFailed() or a time-out; never waits forever.
  boost::asio::awaitable<Result<Response>> Call(const Request& request);

  // Messages that answer no waiting call, raw, in arrival order.
  MessageChannel& InChan();
  // Fires once when the connection closes.
  const Event& Closed() const;

  void Close();
};

}  // namespace quelta::jsonrpc
