/*
 * Tests the access-log helpers and layer: Go-style duration text, Go string-literal quoting of
 * paths, the choice of the client address, and the finished log line. logLine drives the layer
 * over a stub route on its own io_context and collects the text the layer writes, so the line's
 * columns and colours can be matched.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <regex>

#include "common/go_quote.h"
#include "host/access_log.h"
#include "test_service.h"

namespace quelta::host {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;

TEST(AccessLogTest, DurationsAreWrittenAsGoWritesThem) {
  // Units step up at 1000ns to µs and at 1e6ns to ms. Trailing zeros are dropped, as in 1.5s, and
  // from one minute up the smaller units are kept even when zero: 60s gives 1m0s.
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0s"},           {1ns, "1ns"},          {850ns, "850ns"},
      {1000ns, "1µs"},       {12300ns, "12.3µs"},   {1234500ns, "1.2345ms"},
      {999999999ns, "999.999999ms"},                {1s, "1s"},
      {1500ms, "1.5s"},      {62s, "1m2s"},         {60s, "1m0s"},
      {3600s, "1h0m0s"},     {3723s + 5ms, "1h2m3.005s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text) << d.count();
}

TEST(AccessLogTest, PathsAreQuotedAsGoStringLiterals) {
  const std::pair<std::string, std::string> cases[] = {
      {"/http", R"("/http")"},
      {"/a b?q=\"x\"\\", R"("/a b?q=\"x\"\\")"},
      {"/\n\t\r\x01\x7f", R"("/\n\t\r\x01\x7f")"},
      {"/d\xc3\xa9j\xc3\xa0", "\"/d\xc3\xa9j\xc3\xa0\""},
      {"/\xff\xc3", R"("/\xff\xc3")"},
      {"/\xe2\x80\xa8", R"("/\u2028")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GoQuoted(in), out);
}

TEST(AccessLogTest, ClientIsTakenFromForwardingHeadersElseThePeer) {
  asio::ip::tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), 5555);
  struct Case {
    std::string forwarded_for, real_ip, client;
  };
  const Case cases[] = {
      {"", "", "127.0.0.1"},
      {"203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
      {" 2001:db8::1 ", "", "2001:db8::1"},
      {"not-an-address, 10.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"", "198.51.100.2", "198.51.100.2"},
      {"", "bogus", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    if (!c.forwarded_for.empty()) req.set("X-Forwarded-For", c.forwarded_for);
    if (!c.real_ip.empty()) req.set("X-Real-Ip", c.real_ip);
    EXPECT_EQ(ClientAddress(req, peer), c.client) << c.forwarded_for << " / " << c.real_ip;
  }
}

// Runs the layer over one request whose route answers status, and returns the line.
std::string logLine(bool colour, http::verb method, std::string target, http::status status) {
  asio::io_context io;
  boost::beast::tcp_stream stream(io);
  std::string line;
  Layer layer = AccessLogLayer([&](std::string_view text) { line += text; }, colour);
  Exchange ex{HttpRequest(method, target, 11), stream, {asio::ip::make_address("::1"), 1}};
  ex.request.set("X-Real-Ip", "192.0.2.1");
  Handler route = [status](Exchange&) -> asio::awaitable<Result<Answer>> {
    co_return Answer{status, std::nullopt};
  };
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await layer(ex, route); }, asio::detached);
  // run returns once the spawned coroutine has ended, so line is complete here.
  io.run();
  return line;
}

TEST(AccessLogTest, LineHasFixedColumnsAndColoursOnlyWhenAsked) {
  static const std::regex kPlain(
      R"(\[HTTP\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| {1,12}\S+ \|       192\.0\.2\.1 \| POST     "/http\?a=b%20c"\n)");
  std::string plain = logLine(false, http::verb::post, "/http?a=b%20c", http::status::ok);
  EXPECT_TRUE(std::regex_match(plain, kPlain)) << plain;
  // The duration column is 13 characters wide, µ counting as one.
  std::size_t bar = plain.find("| ", plain.find(" 200 ")) + 2;
  std::string duration = plain.substr(bar, plain.find(" | ", bar) - bar);
  // µ takes two bytes in UTF-8, so "12.3µs" has size 7 for 6 characters.
  std::size_t width = duration.size() - (duration.find("µ") != std::string::npos ? 1 : 0);
  EXPECT_EQ(width, 13u) << duration;

  // The path is written percent-decoded (%2F becomes /), while the query in the plain case keeps
  // its %20.
  std::string coloured = logLine(true, http::verb::get, "/a%2Fb", http::status::not_found);
  EXPECT_NE(coloured.find("|\033[90;43m 404 \033[0m| "), std::string::npos) << coloured;
  EXPECT_NE(coloured.find(" |\033[97;44m GET     \033[0m \"/a/b\"\n"), std::string::npos)
      << coloured;
  // Without colour, not a single escape byte may appear.
  EXPECT_EQ(plain.find('\033'), std::string::npos);
}

}  // namespace
}  // namespace quelta::host
