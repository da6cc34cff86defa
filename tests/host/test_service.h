#pragma once

// An in-process service on 127.0.0.1:0, its io_context on a thread of its own, and a
// real HTTP client for it. Every wait is bounded.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/api_map.h"
#include "host/http_server.h"
#include "host/service_router.h"

namespace quelta::testing {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr auto kWait = std::chrono::seconds(10);

// Text written from the io thread, read from the test.
class Captured {
 public:
  host::Sink Sink();
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

class TestService {
 public:
  explicit TestService(api::ApiMap actions, api::WsRoute ws = {});
  ~TestService();

  unsigned short Port() const { return port_; }
  boost::asio::io_context& Io() { return io_; }
  // Runs f on the io thread and waits for it.
  void Run(std::function<void()> f);
  // Starts the graceful shutdown; the future is ready when it has completed.
  std::future<void> StartShutdown();

  Captured access_log;
  Captured recovery;

 private:
  boost::asio::io_context io_;
  // Keeps the io thread running after the shutdown, for Run.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  api::ApiMap actions_;
  host::Router router_;
  std::unique_ptr<host::HttpServer> server_;
  unsigned short port_ = 0;
  std::thread thread_;
  bool shut_down_ = false;
};

// A request with a loopback Host, as a local front end sends it.
Request MakeRequest(http::verb method, std::string target, std::string body = "");

// One client connection, kept alive between requests.
class Client {
 public:
  explicit Client(unsigned short port);
  // Writes the request and reads the response; fails the test on a time-out.
  Response Send(Request req);
  // Writes raw bytes without waiting for an answer.
  void WriteRaw(std::string_view bytes);
  // Reads one response (after WriteRaw).
  Response Read();
  // True when the server closes the connection within the bound.
  bool ClosedByServer();

 private:
  // Runs the io until done() or the bound; false on time-out.
  bool runUntil(const bool& done);

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

// Stands in for the WebSocket endpoint: takes the connection over, answers 101 and
// keeps the connection open in Held() until the test drops it (on the io thread).
class HoldingWsRoute {
 public:
  api::WsRoute Route();
  std::list<boost::beast::tcp_stream>& Held() { return *held_; }

 private:
  std::shared_ptr<std::list<boost::beast::tcp_stream>> held_ =
      std::make_shared<std::list<boost::beast::tcp_stream>>();
};

// One request on a fresh connection.
Response Fetch(unsigned short port, Request req);

// A value of the reply envelope's JSON text.
std::string Member(const std::string& json, const char* name);

}  // namespace quelta::testing

