/*
 * A WebSocket client that carries JSON-RPC to the engine. NewClient waits, dials with retries,
 * then starts a read task and a write task, and each task holds a shared_ptr that keeps the object
 * alive. Call puts the encoded request on out_, records a Waiter under its ID in pending_, and
 * sleeps on the Waiter's timer. readLoop matches each reply to its waiter by ID and wakes it; any
 * other message goes to in_. Close tears down the socket, out_ and any in_ send, and fails every
 * pending waiter. The code uses no locks, and Call's ordering relies on one thread.
 */
#include "jsonrpc/ws_conn.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <utility>

#include "common/log.h"

namespace quelta::jsonrpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// One call's reply slot: the reading task (or Close) fills it and wakes the caller.
struct WsConn::Waiter {
  explicit Waiter(asio::any_io_executor ex) : timer(ex) {}

  // The timer doubles as the wake-up: cancelling it ends the caller's wait early with reply set,
  // while a plain expiry with no reply means a timeout.
  void Deliver(Result<Response> r) {
    reply.emplace(std::move(r));
    timer.cancel();
  }

  asio::steady_timer timer;
  std::optional<Result<Response>> reply;
};

namespace {

std::uint64_t wallClockNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// "host:port" or "[v6]:port"; without a port the WebSocket default.
std::pair<std::string, std::string> splitHostPort(const std::string& addr) {
  // A colon splits off the port only when no ']' follows it. So "[::1]:8080" gives ::1 and 8080,
  // "[::1]" gives ::1 and 80, and "localhost" gives port 80.
  std::string host = addr, port = "80";
  if (std::size_t colon = addr.rfind(':'); colon != std::string::npos && addr.find(']', colon) == std::string::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

// The delay is uniform in [base/2, 3·base/2), where base is unit·2^attempt. Example: unit 100 ns
// and attempt 2 give base 400, lo 200 and hi 600, so the result falls between 200 and 599. A range
// of one value or less returns lo without using rng.
std::chrono::nanoseconds DialDelay(int attempt, std::chrono::nanoseconds unit, std::mt19937_64& rng) {
  const std::int64_t base = unit.count() << attempt;
  const std::int64_t lo = base / 2;
  const std::int64_t hi = (3 * base + 1) / 2;
  if (hi - lo <= 1) return std::chrono::nanoseconds(lo);
  return std::chrono::nanoseconds(lo + std::uniform_int_distribution<std::int64_t>(0, hi - lo - 1)(rng));
}

WsConn::WsConn(asio::any_io_executor ex, std::string addr, std::string path, std::size_t buffer,
               ClientOptions options)
    : addr_(std::move(addr)),
      path_(std::move(path)),
      options_(options),
      in_(ex, buffer),
      out_(ex, buffer),
      closed_(ex) {}

awaitable<Result<std::shared_ptr<WsConn>>> WsConn::NewClient(std::string addr, std::string path,
                                                             std::size_t buffer, ClientOptions options) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<WsConn> c(new WsConn(ex, std::move(addr), std::move(path), buffer, options));

  asio::steady_timer wait(ex, options.initial_wait);
  error_code ec;
  co_await wait.async_wait(asio::redirect_error(use_awaitable, ec));

  Status s = co_await c->retryToConnectWs();
  if (!s.ok()) co_return s;
  // Each loop gets c, which keeps the connection alive while either loop runs, even after every
  // caller has dropped theirs.
  asio::co_spawn(ex, c->readLoop(c), asio::detached);
  asio::co_spawn(ex, c->writeLoop(c), asio::detached);
  co_return c;
}

awaitable<Status> WsConn::retryToConnectWs() {
  const std::string url = "ws://" + addr_ + path_;
  std::mt19937_64 rng(wallClockNanos());
  asio::steady_timer sleep(co_await asio::this_coro::executor);
  Status last;
  // Attempt 0 dials at once, and each later attempt first sleeps DialDelay(attempt); after
  // kDialAttempts failures, the last failure is returned.
  for (int attempt = 0; attempt < kDialAttempts; ++attempt) {
    if (attempt > 0) {
      sleep.expires_after(DialDelay(attempt, options_.retry_unit, rng));
      error_code ec;
      co_await sleep.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    log::Info("attempt connect to: ", url);
    last = co_await dial();
    if (last.ok()) break;
    log::Info("dial to error info: ", url, last.text());
  }
  co_return last;
}

awaitable<Status> WsConn::dial() {
  auto ex = co_await asio::this_coro::executor;
  auto [host, port] = splitHostPort(addr_);
  error_code ec;
  // fail resets conn_, so a failed attempt leaves no half-made stream behind. It reads ec by
  // reference, so the message always names the current error.
  auto fail = [&](std::string what) {
    conn_.reset();
    return Status::Failed(what + ec.message());
  };
  asio::ip::tcp::resolver resolver(ex);
  auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return fail("dial tcp " + addr_ + ": ");
  conn_.emplace(ex);
  auto& tcp = beast::get_lowest_layer(*conn_);
  // The timeout covers both connect and handshake, and expires_never then lifts it so long idle
  // reads are not cut off.
  tcp.expires_after(options_.handshake_timeout);
  co_await tcp.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return fail("dial tcp " + addr_ + ": ");
  co_await conn_->async_handshake(addr_, path_, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return fail("websocket handshake: ");
  tcp.expires_never();
  conn_->read_message_max(0);  // the peer is the service's own engine; its lists can be long
  conn_->text(true);
  co_return Status();
}

awaitable<void> WsConn::readLoop(std::shared_ptr<WsConn>) {
  beast::flat_buffer buffer;
  while (!closed_.fired()) {
    error_code ec;
    co_await conn_->async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      Close();
      break;
    }
    // Replies are decoded in place; only a message that goes inbound is copied.
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    Result<Response> r = ParseResponse(text);
    // A message that fails to parse, or whose ID has no waiter (a notification or a late reply),
    // is sent to in_.
    if (auto it = r.ok() ? pending_.find(r->Id) : pending_.end(); it != pending_.end()) {
      // ParseResponse has already copied the fields into r, so the buffer can be emptied before
      // delivery.
      buffer.consume(buffer.size());
      std::shared_ptr<Waiter> waiter = std::move(it->second);
      // The entry is erased before the waiter is woken, so a second reply with the same ID goes
      // inbound.
      pending_.erase(it);
      waiter->Deliver(std::move(r));
      continue;
    }
    std::string msg(text);
    buffer.consume(buffer.size());
    // A failed try_send leaves msg as it was. While the queue is full, wait for room,
    // but not past the close.
    if (!in_.try_send(error_code(), std::move(msg))) {
      // If Close cancels this send, ec is set and the while condition then sees closed_ and ends
      // the loop.
      co_await in_.async_send(error_code(), std::move(msg),
                              asio::bind_cancellation_slot(stop_in_send_.slot(),
                                                           asio::redirect_error(use_awaitable, ec)));
    }
  }
  log::Error("ws connection is closed");
}

awaitable<void> WsConn::writeLoop(std::shared_ptr<WsConn>) {
  for (;;) {
    // Close() closes out_, which ends the wait and drops what is still queued.
    auto [ec, msg] = co_await out_.async_receive(asio::as_tuple(use_awaitable));
    if (ec) break;
    co_await conn_->async_write(asio::buffer(msg), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      log::Error("write:", ec.message());
      // Close closes out_, so the next receive fails and the loop ends.
      Close();
    }
  }
  log::Error("ws connection is closed");
}

awaitable<Result<Response>> WsConn::Call(Request request) {
  // self keeps the connection alive across the wait, even if the caller drops its pointer.
  auto self = shared_from_this();
  Result<Response> result = Status::Closed();
  if (!closed_.fired()) {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    // One thread: the reply cannot arrive between queueing and recording, and a full
    // queue leaves nothing to take back.
    if (!out_.try_send(error_code(), request.Encode())) {
      // A full out_ fails the call at once rather than waiting for room.
      result = Status::SendFailed();
    } else {
      pending_[request.Id] = waiter;
      waiter->timer.expires_after(options_.call_timeout);
      error_code ec;
      co_await waiter->timer.async_wait(asio::redirect_error(use_awaitable, ec));
      // Deliver, whether from readLoop or from Close, cancels the timer and sets reply. Close
      // delivers Status::Closed, which is then logged as a failure.
      if (waiter->reply) {
        result = std::move(*waiter->reply);
      } else {
        // Take out this call's entry only; a reused id may have replaced it.
        if (auto it = pending_.find(request.Id); it != pending_.end() && it->second == waiter) {
          pending_.erase(it);
        }
        result = Status::Failed("engine call timed out: no reply to " + request.Method + " within " +
                                std::to_string(options_.call_timeout.count()) + " ms");
      }
    }
  }
  if (!result.ok()) log::Error(result.status());
  co_return result;
}

void WsConn::Close() {
  // The socket is closed on every call, even a repeated one, which ends a pending read or write;
  // the rest of Close runs only once.
  if (conn_) {
    error_code ignored;
    beast::get_lowest_layer(*conn_).socket().close(ignored);
  }
  if (closed_.fired()) return;
  closed_.Fire();
  out_.close();
  stop_in_send_.emit(asio::cancellation_type::terminal);
  // pending_ is swapped out first, so it is already empty while the waiters wake.
  for (auto& [id, waiter] : std::exchange(pending_, {})) waiter->Deliver(Status::Closed());
}

}  // namespace quelta::jsonrpc
