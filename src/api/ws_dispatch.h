#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>

namespace quelta::api {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The GET /ws handler: takes over the connection, answers the handshake (or refuses it
// on the same connection) and serves the WebSocket on tasks of its own, which the HTTP
// server does not wait for. Returns the status sent (101 when upgraded), for the access
// log. The HTTP server binds the pool and the action table into it.
using WsRoute = std::function<boost::asio::awaitable<boost::beast::http::status>(
    boost::beast::tcp_stream stream, HttpRequest req)>;

}  // namespace quelta::api
