/*
 * Assembles the service router. It adds the recovery, access-log and guard layers in that order, a
 * POST route that hands the request to api::HttpDispatch, and an optional WebSocket route that
 * gives the whole connection to ws. StandardOutputs picks the sinks the real process writes to.
 */
#include "host/service_router.h"

#include <unistd.h>

#include "api/http_dispatch.h"
#include "host/access_log.h"
#include "host/guard_layer.h"
#include "host/recovery.h"

namespace quelta::host {

namespace http = boost::beast::http;

constexpr std::string_view kActionPath = "/http";

Router NewServiceRouter(const api::ApiMap& actions, api::WsRoute ws, RouterOutputs outputs) {
  Router router;
  router.Use(RecoveryLayer(std::move(outputs.recovery)));
  router.Use(AccessLogLayer(std::move(outputs.access_log), outputs.colour));
  router.Use(GuardLayer(std::string(kActionPath)));
  router.Handle(http::verb::post, std::string(kActionPath),
                [&actions](Exchange& ex) -> boost::asio::awaitable<Result<Answer>> {
                  Result<HttpResponse> res = co_await api::HttpDispatch(actions, ex.request);
                  if (!res.ok()) co_return res.status();
                  co_return Answer::Of(std::move(*res));
                });
  if (ws) {
    router.Handle(http::verb::get, "/ws",
                  [ws = std::move(ws)](Exchange& ex) -> boost::asio::awaitable<Result<Answer>> {
                    // taken_over is set before the stream and the request are moved out, so the
                    // server and the recovery layer leave the moved-from stream alone even if ws
                    // throws. The Answer carries only the status that ws reports, and no response,
                    // so the server writes nothing.
                    ex.taken_over = true;
                    http::status sent = co_await ws(std::move(ex.stream), std::move(ex.request));
                    co_return Answer{sent, std::nullopt};
                  });
  }
  return router;
}

RouterOutputs StandardOutputs() {
  return {FdSink(STDOUT_FILENO), ::isatty(STDOUT_FILENO) == 1, FdSink(STDERR_FILENO)};
}

}  // namespace quelta::host
