/*
 * Decodes one HTTP body, runs it through the action table and sends the reply envelope as a 200
 * JSON response.
 */
#include "api/http_dispatch.h"

#include <boost/beast/http/field.hpp>

#include <utility>

#include "api/request_param.h"

namespace quelta::api {

namespace http = boost::beast::http;

boost::asio::awaitable<quelta::Result<HttpResponse>> HttpDispatch(const ApiMap& router,
                                                          const HttpRequest& req) {
  RequestParam param;
  ResultData reply;
  if (Status s = DecodeRequestParam(req.body(), &param); !s.ok()) {
    // A body that does not decode is still answered, with code 2001 and an empty id and action.
    reply = ResultError(kCodeParamsError, s.text());
  } else {
    Reply handled = co_await handleRequest(router, std::move(param));
    if (!handled.ok()) co_return handled.status();
    reply = std::move(*handled);
  }
  HttpResponse res(http::status::ok, req.version());
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = reply.ToJson();
  co_return res;
}

}  // namespace quelta::api
