#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/api_map.h"
#include "api/ws_dispatch.h"
#include "common/status.h"

namespace quelta::api {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The POST /http handler: one request envelope in the body, one reply envelope out with
// status 200, whatever its code. Fails when no handler can serve the request.
boost::asio::awaitable<quelta::Result<HttpResponse>> HttpDispatch(const ApiMap& router,
                                                          const HttpRequest& req);

}  // namespace quelta::api
