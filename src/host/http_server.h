#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "common/event.h"
#include "common/status.h"
#include "host/router.h"

namespace quelta::host {

// HTTP/1.1 server: one coroutine per connection, requests of a connection one after
// another, each through the router. No read, write or idle time limits.
class HttpServer {
 public:
  HttpServer(boost::asio::any_io_executor ex, const Router& router);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every endpoint. Fails naming the address, as in
  // "listen tcp 127.0.0.1:20919: bind: Address already in use".
  Status Listen(const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
  // The bound endpoints, with the ports chosen for port 0.
  std::vector<boost::asio::ip::tcp::endpoint> LocalEndpoints() const;

  // Accepts until Shutdown (then ok) or until accepting fails (the failure).
  boost::asio::awaitable<Status> Serve();

  // Stops accepting, closes idle keep-alive connections and waits until the requests in
  // progress are answered. Connections a route took over are not waited for.
  boost::asio::awaitable<void> Shutdown();

 private:
  struct Connection;

  boost::asio::awaitable<Status> acceptLoop(boost::asio::ip::tcp::acceptor& acceptor);
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  void forget(Connection* conn);

  boost::asio::any_io_executor ex_;
  const Router& router_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::set<Connection*> connections_;
  bool serving_ = false;
  bool closing_ = false;
  Status failure_;
  std::size_t accepting_ = 0;
  Event accept_ended_;  // every accept loop ended, or one failed
  Event served_;        // Serve has returned
  Event drained_;       // closing and no connection left
};

}  // namespace quelta::host
