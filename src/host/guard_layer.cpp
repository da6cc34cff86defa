/*
 * Builds the router layer that vets each request before any route runs. It hands the Host header,
 * plus the Origin header when the request is a POST to action_path, to api::RefusalReason, and
 * turns any reason it returns into a 403 body. It answers 413 for a body the server marked too
 * large, and passes everything else to next.
 */
#include "host/guard_layer.h"

#include <boost/beast/http/field.hpp>

#include "api/request_guard.h"

namespace quelta::host {

namespace http = boost::beast::http;

Layer GuardLayer(std::string action_path) {
  return [action_path = std::move(action_path)](
             Exchange& ex, const Handler& next) -> boost::asio::awaitable<Result<Answer>> {
    const HttpRequest& req = ex.request;
    std::optional<std::string_view> origin;
    std::string_view target = req.target();
    // The path is compared with the query cut off, so "/http?x=1" still counts. For every other
    // request origin stays empty, and only Host is judged.
    if (req.method() == http::verb::post && target.substr(0, target.find('?')) == action_path) {
      if (auto it = req.find(http::field::origin); it != req.end()) origin = it->value();
    }
    if (auto reason = api::RefusalReason(req[http::field::host], origin)) {
      co_return Answer::Of(TextResponse(http::status::forbidden, req.version(), *reason + "\n"));
    }
    // The host and origin check runs first, so a request that fails both checks gets 403. The
    // server has already emptied the body of an oversized request, so no route ever sees a partial
    // body.
    if (ex.body_too_large) {
      co_return Answer::Of(TextResponse(http::status::payload_too_large, req.version(),
                                        "request body too large\n"));
    }
    co_return co_await next(ex);
  };
}

}  // namespace quelta::host
