/*
 * Implements the in-process harness: TestService runs a real HttpServer on an OS-chosen loopback
 * port, on an io thread of its own, with access-log and recovery output captured under a mutex.
 * Client is a blocking wrapper over a private io_context that runs each async operation until its
 * flag is set or kWait runs out. HoldingWsRoute takes over upgraded sockets and keeps them in a
 * shared list. Objects owned by the service's io_context must be touched only through Run, and
 * Port() must be read from a constructed TestService before a Client connects.
 */
#include "test_service.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

namespace quelta::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

host::Sink Captured::Sink() {
  // The sink runs on the io thread while Text runs on the test thread, hence the shared mutex.
  return [this](std::string_view text) {
    std::lock_guard lock(mu_);
    text_ += text;
  };
}

std::string Captured::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

// Relies on declaration order: access_log, recovery, io_ and actions_ come before router_ and
// server_, so each is built before it is used here.
TestService::TestService(api::ApiMap actions, api::WsRoute ws)
    : actions_(std::move(actions)),
      router_(host::NewServiceRouter(actions_, std::move(ws),
                                     {access_log.Sink(), false, recovery.Sink()})),
      server_(std::make_unique<host::HttpServer>(io_.get_executor(), router_)) {
  // The bound port is read back from LocalEndpoints; port_ stays 0 when listening failed.
  Status listening = server_->Listen({{asio::ip::make_address("127.0.0.1"), 0}});
  EXPECT_TRUE(listening.ok()) << listening.text();
  if (listening.ok()) port_ = server_->LocalEndpoints().at(0).port();
  // Serve is only queued here; it starts when the thread below runs io_, and its handler checks
  // the Status it ends with.
  asio::co_spawn(io_, server_->Serve(), [](std::exception_ptr, Status s) {
    EXPECT_TRUE(s.ok()) << s.text();
  });
  // The work guard keeps run() from returning after Serve ends, so Run still works after a
  // shutdown.
  thread_ = std::thread([this] { io_.run(); });
}

TestService::~TestService() {
  // Shuts down gracefully unless a test already started it, then stops the loop that work_ would
  // otherwise keep alive.
  if (!shut_down_) {
    auto done = StartShutdown();
    EXPECT_EQ(done.wait_for(kWait), std::future_status::ready) << "shutdown hangs";
  }
  io_.stop();
  thread_.join();
}

// Posts f to the io thread and blocks until it has run, so tests can touch objects owned by io_.
void TestService::Run(std::function<void()> f) {
  std::promise<void> done;
  asio::post(io_, [&] {
    f();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

std::future<void> TestService::StartShutdown() {
  // Stops the destructor from starting a second shutdown.
  shut_down_ = true;
  // use_future turns the coroutine's completion into the returned future.
  return asio::co_spawn(io_, server_->Shutdown(), asio::use_future);
}

Request MakeRequest(http::verb method, std::string target, std::string body) {
  // 11 is HTTP/1.1 in Beast's version encoding.
  Request req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

Client::Client(unsigned short port) : stream_(io_) {
  bool done = false;
  stream_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                        [&](boost::system::error_code ec) {
                          EXPECT_FALSE(ec) << ec.message();
                          done = true;
                        });
  EXPECT_TRUE(runUntil(done)) << "connect timed out";
}

// restart is needed because io_ stops whenever it runs out of work; each step waits at most 100 ms
// so the deadline is checked often.
bool Client::runUntil(const bool& done) {
  io_.restart();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io_.run_one_for(std::chrono::milliseconds(100));
  }
  // On time-out the pending operation is cancelled and its handler given a second to run, so it
  // does not write into the caller's locals after they are gone.
  if (!done) {
    stream_.cancel();
    io_.run_for(std::chrono::seconds(1));
  }
  return done;
}

void Client::WriteRaw(std::string_view bytes) {
  bool done = false;
  asio::async_write(stream_, asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
    EXPECT_FALSE(ec) << ec.message();
    done = true;
  });
  EXPECT_TRUE(runUntil(done)) << "write timed out";
}

Response Client::Read() {
  Response res;
  bool done = false;
  // buffer_ is a member so bytes read past one response stay for the next Read.
  http::async_read(stream_, buffer_, res, [&](boost::system::error_code ec, std::size_t) {
    EXPECT_FALSE(ec) << ec.message();
    done = true;
  });
  EXPECT_TRUE(runUntil(done)) << "read timed out";
  return res;
}

Response Client::Send(Request req) {
  bool written = false;
  http::async_write(stream_, req, [&](boost::system::error_code ec, std::size_t) {
    EXPECT_FALSE(ec) << ec.message();
    written = true;
  });
  EXPECT_TRUE(runUntil(written)) << "write timed out";
  return Read();
}

bool Client::ClosedByServer() {
  char byte;
  bool done = false;
  boost::system::error_code result;
  stream_.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  // Reads one byte: EOF or reset means the server closed; data, another error or a time-out means
  // it did not.
  return runUntil(done) && (result == asio::error::eof || result == asio::error::connection_reset);
}

api::WsRoute HoldingWsRoute::Route() {
  // Captures the shared list, so the route and Held() see the same streams.
  return [held = held_](boost::beast::tcp_stream stream,
                        api::HttpRequest) -> asio::awaitable<http::status> {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    // Held before answering, so that a client that has the answer finds it held.
    boost::beast::tcp_stream& kept = held->emplace_back(std::move(stream));
    // as_tuple keeps a write error from throwing; the result is ignored and 101 is returned
    // regardless.
    co_await asio::async_write(kept, asio::buffer(kAnswer), asio::as_tuple(asio::use_awaitable));
    co_return http::status::switching_protocols;
  };
}

Response Fetch(unsigned short port, Request req) { return Client(port).Send(std::move(req)); }

std::string Member(const std::string& json, const char* name) {
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  // Any parse error, non-object or absent member yields "<missing>", which no serialized value
  // matches.
  if (ec || !v.is_object() || !v.as_object().contains(name)) return "<missing>";
  // Strings keep their quotes: {"id":"5"} gives "\"5\"".
  return boost::json::serialize(v.as_object().at(name));
}

}  // namespace quelta::testing

