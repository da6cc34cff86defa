#pragma once

// One HTTP request on its way through the router's layers to its route.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>

#include "api/http_dispatch.h"
#include "api/ws_dispatch.h"
#include "common/status.h"

namespace quelta::host {

using api::HttpRequest;
using api::HttpResponse;

struct Exchange {
  HttpRequest request;
  // The connection. A route that takes it over (the WebSocket upgrade) moves it out and
  // sets taken_over; the server then forgets the connection.
  boost::beast::tcp_stream& stream;
  boost::asio::ip::tcp::endpoint peer;
  bool body_too_large = false;  // the body was cut off at the limit
  bool taken_over = false;
};

// A request's answer: the response for the server to write, or only the status a route
// sent itself on a connection it took over.
struct Answer {
  boost::beast::http::status status;
  std::optional<HttpResponse> response;

  static Answer Of(HttpResponse res) {
    auto status = res.result();
    return {status, std::move(res)};
  }
};

// Fails when the request cannot be served at all (the recovery layer answers it).
using Handler = std::function<boost::asio::awaitable<Result<Answer>>(Exchange&)>;
// Wraps the rest of the chain, next.
using Layer =
    std::function<boost::asio::awaitable<Result<Answer>>(Exchange&, const Handler& next)>;

// Where a layer writes its lines (standard output or error; a buffer in tests).
using Sink = std::function<void(std::string_view text)>;
Sink FdSink(int fd);

// A plain-text response.
HttpResponse TextResponse(boost::beast::http::status status, unsigned version,
                          std::string body);

}  // namespace quelta::host
