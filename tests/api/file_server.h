#pragma once

// A loopback HTTP file server for downloads in tests: answers GET of each known target
// (the raw, still escaped request target) with its content, 404 otherwise. Runs on a
// thread of its own, so it serves whatever the test's own io thread is doing.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <string>
#include <thread>

namespace quelta::testing {

class FileServer {
 public:
  explicit FileServer(std::map<std::string, std::string> files = {}) : files_(std::move(files)) {
    boost::asio::co_spawn(io_, acceptLoop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FileServer() {
    io_.stop();
    thread_.join();
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // "http://127.0.0.1:<port>" followed by target.
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, serve(std::move(s)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(tcp::socket s) {
    namespace http = boost::beast::http;
    boost::beast::tcp_stream stream(std::move(s));
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buf, req, boost::asio::use_awaitable);
      auto it = files_.find(std::string(req.target()));
      http::response<http::string_body> res(
          it == files_.end() ? http::status::not_found : http::status::ok, req.version());
      res.set(http::field::content_type, "application/octet-stream");
      if (it != files_.end()) res.body() = it->second;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, boost::asio::use_awaitable);
      if (!res.keep_alive()) co_return;
    }
  }

  const std::map<std::string, std::string> files_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
  const unsigned short port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

}  // namespace quelta::testing
