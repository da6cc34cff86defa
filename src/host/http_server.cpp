/*
 * Listens on one or more TCP acceptors and gives each connection its own coroutine, which reads
 * HTTP/1.1 requests with Beast, passes each one through the Router and writes the answer. Serve
 * starts one accept loop per acceptor and waits on accept_ended_. Shutdown sets closing_, closes
 * the acceptors and the idle connections, then waits for served_ and drained_. A session registers
 * its Connection, which lives on the session's own frame, in connections_ and removes it through
 * forget; forget fires drained_ when closing leaves the set empty. All of this shared state is
 * plain members with no locks.
 */
#include "host/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/core/string.hpp>

#include <chrono>
#include <sstream>

#include "api/request_guard.h"

namespace quelta::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Awaited operations complete with (error_code, values...) instead of throwing, so each caller
// checks the error itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The server only stores the address of this object in connections_, so forget must remove it
// before the session frame that owns it ends.
struct HttpServer::Connection {
  beast::tcp_stream stream;
  bool busy = false;  // between the start of a request and the end of its answer
};

namespace {

std::string addressText(const tcp::endpoint& ep) {
  std::ostringstream out;
  out << ep;
  return out.str();
}

// Accepting fails for a while when the process runs out of descriptors or memory.
bool transient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted;
}

// After refusing a body that was not read to its end: the client may still be sending
// it, and closing with data unread would reset the connection before the client has
// read the answer. Read and drop what comes, for a bounded time and amount, then close.
asio::awaitable<void> lingeringClose(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  // Shutting down only the send side delivers the answer and a FIN, while reads can still drain
  // what the client sends.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  // Static: a single 64 KiB scratch buffer serves every lingering connection, because whatever is
  // read into it is thrown away.
  static char sink[64 * 1024];
  // The loop ends at whichever comes first: four times kMaxRequestBytes dropped, or any read
  // error, including the two-second expiry.
  for (std::size_t dropped = 0; dropped < 4 * api::kMaxRequestBytes;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (read_ec) break;
    dropped += n;
  }
  stream.close();
}

}  // namespace

HttpServer::HttpServer(asio::any_io_executor ex, const Router& router)
    : ex_(ex), router_(router), accept_ended_(ex), served_(ex), drained_(ex) {}

// Stops at the first endpoint that fails, and keeps the acceptors already bound for the endpoints
// before it. step names the last stage tried, so a failed open is reported as "socket".
Status HttpServer::Listen(const std::vector<tcp::endpoint>& endpoints) {
  for (const tcp::endpoint& ep : endpoints) {
    auto acceptor = std::make_unique<tcp::acceptor>(ex_);
    boost::system::error_code ec;
    std::string_view step = "socket";
    acceptor->open(ep.protocol(), ec);
    if (!ec) {
      acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
      // An IPv6 acceptor takes only IPv6, so it can share the port number with the IPv4 acceptor.
      if (ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
      step = "bind";
      acceptor->bind(ep, ec);
    }
    if (!ec) {
      step = "listen";
      acceptor->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      return Status::Failed("listen tcp " + addressText(ep) + ": " + std::string(step) + ": " +
                            ec.message());
    }
    acceptors_.push_back(std::move(acceptor));
  }
  return {};
}

std::vector<tcp::endpoint> HttpServer::LocalEndpoints() const {
  std::vector<tcp::endpoint> out;
  for (const auto& acceptor : acceptors_) out.push_back(acceptor->local_endpoint());
  return out;
}

// accepting_ counts the loops that are still running. Each loop's completion records the first
// failure, and fires accept_ended_ when the last loop ends or at once on a failure. One failing
// listener therefore ends Serve, while the other loops run on until Shutdown closes them. With no
// acceptors, Serve returns ok without waiting.
asio::awaitable<Status> HttpServer::Serve() {
  serving_ = true;
  accepting_ = acceptors_.size();
  for (auto& acceptor : acceptors_) {
    asio::co_spawn(ex_, acceptLoop(*acceptor), [this](std::exception_ptr, Status s) {
      if (!s.ok() && failure_.ok()) failure_ = s;
      if (--accepting_ == 0 || !s.ok()) accept_ended_.Fire();
    });
  }
  if (accepting_ > 0) co_await accept_ended_.Wait();
  Status result = failure_;
  served_.Fire();
  co_return result;
}

// Once Shutdown closes the acceptor, the pending accept completes with an error. closing_ is
// checked before that error, so a shutdown ends the loop with ok. Transient errors back off by
// doubling: 5, 10, 20 … 640, then 1000 ms from there on. A good accept resets the wait to 5 ms.
asio::awaitable<Status> HttpServer::acceptLoop(tcp::acceptor& acceptor) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (closing_) co_return Status();
    if (transient(ec)) {
      asio::steady_timer timer(ex_, backoff);
      co_await timer.async_wait(kTuple);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (ec) {
      co_return Status::Failed("accept tcp " + addressText(acceptor.local_endpoint()) + ": " +
                               ec.message());
    }
    backoff = std::chrono::milliseconds(5);
    // The session runs detached, and connections_ is the only place that tracks it.
    asio::co_spawn(ex_, session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Shutdown() {
  closing_ = true;
  for (auto& acceptor : acceptors_) {
    boost::system::error_code ec;
    acceptor->close(ec);
  }
  // A busy connection keeps its socket; once its answer is written, its session sees closing_,
  // turns keep-alive off and leaves. Closing an idle socket makes its pending header read fail,
  // which ends that loop.
  for (Connection* conn : connections_) {
    if (!conn->busy) conn->stream.socket().close();
  }
  if (serving_) co_await served_.Wait();
  // Only forget fires drained_, so the wait is skipped when no connection is left to call it.
  if (!connections_.empty()) co_await drained_.Wait();
}

void HttpServer::forget(Connection* conn) {
  connections_.erase(conn);
  if (closing_ && connections_.empty()) drained_.Fire();
}

asio::awaitable<void> HttpServer::session(tcp::socket socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  Connection conn{beast::tcp_stream(std::move(socket))};
  connections_.insert(&conn);
  beast::flat_buffer buffer;
  bool linger = false;

  while (!closing_) {
    // busy is false only while the session waits for the next header, which is the one point where
    // Shutdown may close the socket under it.
    conn.busy = false;
    http::request_parser<http::string_body> parser;
    // The limit is set before the header is read, so a Content-Length above kMaxRequestBytes
    // already makes the header read fail with body_limit, and no body is read.
    parser.body_limit(api::kMaxRequestBytes);
    auto [header_ec, header_n] = co_await http::async_read_header(conn.stream, buffer, parser, kTuple);
    conn.busy = true;
    bool too_large = header_ec == http::error::body_limit;
    if (header_ec && !too_large) break;
    if (!too_large) {
      // Clients that ask first (curl does for larger bodies) would otherwise wait a second.
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
        co_await http::async_write(conn.stream, go_on, kTuple);
      }
      auto [body_ec, body_n] = co_await http::async_read(conn.stream, buffer, parser, kTuple);
      too_large = body_ec == http::error::body_limit;
      if (body_ec && !too_large) break;
    }
    // A request that is too large is still routed, with its body cleared, so that the guard layer
    // can answer it with 413.
    Exchange ex{parser.release(), conn.stream, peer, too_large};
    if (too_large) ex.request.body().clear();

    Result<Answer> answer = co_await router_.Serve(ex);
    // The route has moved the stream out, so the session must not write to it or close it; it only
    // unregisters.
    if (ex.taken_over) {
      forget(&conn);
      co_return;
    }
    // A failed result, or an answer without a response, closes the connection with nothing
    // written.
    if (!answer.ok() || !answer->response) break;
    HttpResponse& res = *answer->response;
    // An oversized request never keeps the connection open, because the unread rest of its body
    // would be parsed as the next request.
    bool keep = ex.request.keep_alive() && !too_large && !closing_;
    res.keep_alive(keep);
    res.prepare_payload();
    auto [write_ec, write_n] = co_await http::async_write(conn.stream, res, kTuple);
    linger = too_large;
    if (write_ec || !keep) break;
  }
  if (linger) {
    co_await lingeringClose(conn.stream);
  } else {
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    conn.stream.close();
  }
  forget(&conn);
}

}  // namespace quelta::host
