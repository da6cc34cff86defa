#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/request_param.h"
#include "api/result_data.h"

namespace quelta::api {

// A handler takes the request's raw param and replies; it never returns no reply, but
// may say that it cannot serve the request at all.
using Handler = std::function<boost::asio::awaitable<Reply>(std::optional<std::string> param)>;

// Action name (matched exactly) to handler. Complete before the first request; read-only
// afterwards.
class ApiMap {
 public:
  void Add(std::string action, Handler handler);
  // The handler registered under action, or nullptr.
  const Handler* GetHandle(std::string_view action) const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

// Runs the request's handler and sets the reply's id and action to the request's.
// Fails when no handler can serve the request.
boost::asio::awaitable<Reply> handleRequest(const ApiMap& router, RequestParam req);

}  // namespace quelta::api
