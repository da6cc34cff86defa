#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "api/api_map.h"
#include "api/request_param.h"
#include "common/status.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::api {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The GET /ws handler: takes over the connection, answers the handshake (or refuses it
// on the same connection) and serves the WebSocket on tasks of its own, which the HTTP
// server does not wait for. Returns the status sent (101 when upgraded), for the access
// log. The HTTP server binds the pool and the action table into it.
using WsRoute = std::function<boost::asio::awaitable<boost::beast::http::status>(
    boost::beast::tcp_stream stream, HttpRequest req)>;

// The route serving front ends from router, each connection pooled in pool; both must
// outlive every connection.
WsRoute WsDispatch(const ApiMap& router, jsonrpc::WsPool& pool);

// One inbound message decoded: a request, a failure, both (a member of the wrong kind,
// or a JSON value that is not an object, which gives an empty request), or neither
// (JSON null).
struct ParsedMsg {
  std::optional<RequestParam> request;
  Status failure;
};
ParsedMsg ParseMsg(std::string_view msg);

}  // namespace quelta::api
