#include "api/ws_dispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <exception>
#include <memory>
#include <string>

#include "api/request_guard.h"
#include "api/result_data.h"
#include "common/json.h"
#include "common/log.h"
#include "jsonrpc/ws_server_conn.h"

namespace quelta::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kQueueCapacity = 100;

// A refused handshake: the status text and a line break as plain text, then
// {"code":"<status>","msg":<reason>}.
void shapeRefusal(websocket::response_type& res, http::status status, std::string_view reason) {
  std::string body(http::obsolete_reason(status));
  body += '\n';
  json::ObjectWriter o(body);
  json::WriteString(o.Key("code"), std::to_string(static_cast<unsigned>(status)));
  json::WriteString(o.Key("msg"), reason);
  o.End();
  res.result(status);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
}

// Reshapes the WebSocket layer's own refusal of an invalid handshake; its body is the
// handshake error's text.
void decorateHandshake(websocket::response_type& res) {
  if (res.result() == http::status::switching_protocols) return;
  std::string reason = std::move(res.body());
  shapeRefusal(res, http::status::bad_request, reason);
  res.set(http::field::sec_websocket_version, "13");
}

void closeStream(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream.close();
}

asio::awaitable<Reply> serve(const ApiMap& router, RequestParam req) {
  try {
    co_return co_await handleRequest(router, std::move(req));
  } catch (const std::exception& e) {
    co_return Status::Failed(e.what());
  }
}

// The reply to one message, or none for JSON null. A request that no handler can serve
// is still answered, so a front end waiting for its id is not left hanging.
asio::awaitable<std::optional<std::string>> replyTo(const ApiMap& router, std::string_view msg) {
  ParsedMsg parsed = ParseMsg(msg);
  if (!parsed.request) {
    if (parsed.failure.ok()) co_return std::nullopt;
    co_return ResultError(kCodeParamsError, parsed.failure.text()).ToJson();
  }
  Reply reply = co_await serve(router, *parsed.request);
  if (reply.ok()) co_return reply->ToJson();
  ResultData unserved = ResultError(kCodeParamsError, reply.status().text());
  unserved.Id = parsed.request->Id;
  unserved.Action = parsed.request->Action;
  co_return unserved.ToJson();
}

// One message at a time: each reply is queued before the next message is read, so
// replies leave in request order.
asio::awaitable<void> requestLoop(const ApiMap& router,
                                  std::shared_ptr<jsonrpc::WsServerConn> conn) {
  for (;;) {
    quelta::Result<std::string> msg = co_await conn->Read();
    if (!msg.ok()) break;
    std::optional<std::string> reply = co_await replyTo(router, *msg);
    if (reply && !conn->Write(std::move(*reply)).ok()) break;
  }
  conn->Close();
}

asio::awaitable<http::status> dispatch(const ApiMap& router, jsonrpc::WsPool& pool,
                                       beast::tcp_stream stream, HttpRequest req) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  stream.expires_never();
  std::optional<std::string_view> origin;
  if (auto it = req.find(http::field::origin); it != req.end()) origin = it->value();
  if (std::optional<std::string> reason = RefusalReason(req[http::field::host], origin)) {
    websocket::response_type res(http::status::forbidden, req.version());
    shapeRefusal(res, http::status::forbidden, *reason);
    co_await http::async_write(stream, res, kNoThrow);
    closeStream(stream);
    co_return http::status::forbidden;
  }

  jsonrpc::WsStream ws(std::move(stream));
  ws.read_message_max(kMaxRequestBytes);
  ws.set_option(websocket::stream_base::decorator(&decorateHandshake));
  auto [ec] = co_await ws.async_accept(req, kNoThrow);
  if (ec) {
    closeStream(beast::get_lowest_layer(ws));
    co_return http::status::bad_request;
  }
  auto conn = jsonrpc::WsServerConn::NewWsServer(std::move(ws), kQueueCapacity, pool);
  // A refused join is logged by the pool; the connection is still served.
  pool.Join(conn);
  asio::co_spawn(co_await asio::this_coro::executor, requestLoop(router, conn), asio::detached);
  co_return http::status::switching_protocols;
}

}  // namespace

ParsedMsg ParseMsg(std::string_view msg) {
  quelta::Result<json::FirstValue> first = json::ParseFirst(msg);
  if (!first.ok()) return {std::nullopt, first.status()};
  if (first->value.is_null()) return {};
  ParsedMsg parsed{RequestParam{}, Status()};
  parsed.failure = DecodeRequestParam(msg.substr(0, first->end), &*parsed.request);
  return parsed;
}

WsRoute WsDispatch(const ApiMap& router, jsonrpc::WsPool& pool) {
  return [&router, &pool](beast::tcp_stream stream, HttpRequest req) {
    return dispatch(router, pool, std::move(stream), std::move(req));
  };
}

}  // namespace quelta::api
