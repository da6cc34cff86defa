/*
 * Builds the access-log layer and its formatting helpers. The layer reads the client address, path
 * and method before calling the rest of the chain, times the call and passes failed results on
 * unlogged. For each answered request it writes one line with the status, Go-style latency,
 * client, method and quoted path in padded columns, with colour escapes when asked.
 */
#include "host/access_log.h"

#include <boost/url/parse.hpp>

#include <cstdint>

#include "common/go_quote.h"
#include "host/recovery.h"

namespace quelta::host {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kReset = "\033[0m";

// Any code outside 200 to 499, 1xx and 5xx alike, gets the same escape as the DELETE method.
std::string_view statusColour(unsigned code) {
  if (code >= 200 && code < 300) return "\033[97;42m";
  if (code >= 300 && code < 400) return "\033[90;47m";
  if (code >= 400 && code < 500) return "\033[90;43m";
  return "\033[97;41m";
}

std::string_view methodColour(http::verb method) {
  switch (method) {
    case http::verb::get: return "\033[97;44m";
    case http::verb::post: return "\033[97;46m";
    case http::verb::put: return "\033[90;43m";
    case http::verb::delete_: return "\033[97;41m";
    case http::verb::patch: return "\033[97;42m";
    case http::verb::head: return "\033[97;45m";
    case http::verb::options: return "\033[90;47m";
    // Other methods get only the reset code, so they stay uncoloured.
    default: return kReset;
  }
}

// Width in characters, as Go pads: continuation bytes of UTF-8 take no column.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  // µ is two bytes in UTF-8 but one column, so "12.3µs" counts 6.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

std::string padLeft(std::string_view s, std::size_t width) {
  std::size_t w = columns(s);
  // Text already at or past the width is left as it is, never cut.
  return std::string(w < width ? width - w : 0, ' ') + std::string(s);
}

std::string padRight(std::string_view s, std::size_t width) {
  std::size_t w = columns(s);
  return std::string(s) + std::string(w < width ? width - w : 0, ' ');
}

// Puts the last prec digits of v in front of out as a fraction without trailing zeros
// (nothing when they are all 0); returns the digits before them.
std::uint64_t fraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  // Digits are taken from the low end, and zeros are dropped until a nonzero one is seen. For v
  // 1234500 and prec 6 this gives ".2345" and returns 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    unsigned digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

std::string pathWithQuery(const HttpRequest& req) {
  auto url = boost::urls::parse_origin_form(req.target());
  // A target that does not parse as origin form is logged as sent; otherwise the path is decoded
  // and the query is kept encoded.
  if (!url) return std::string(req.target());
  std::string path = url->path();
  // Appended piece by piece: `"?" + std::string(...)` draws a false g++ 12 -O2 warning.
  if (auto query = url->encoded_query(); !query.empty()) {
    path.append("?").append(query.data(), query.size());
  }
  return path;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  bool negative = d.count() < 0;
  // Negated in unsigned arithmetic, so even the most negative count gets its magnitude.
  std::uint64_t u = negative ? -static_cast<std::uint64_t>(d.count()) : d.count();
  if (u == 0) return "0s";
  std::string out;
  // Below a second there is one unit with a fraction: 1234500 ns becomes "1.2345ms", while 850 ns
  // stays "850ns".
  if (u < 1'000'000'000) {
    std::string_view unit;
    int prec;
    if (u < 1'000) {
      unit = "ns", prec = 0;
    } else if (u < 1'000'000) {
      unit = "µs", prec = 3;
    } else {
      unit = "ms", prec = 6;
    }
    out = std::string(unit);
    u = fraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = fraction(out, u, 9);
    // The seconds carry the fraction, then whole minutes and hours are put in front. 62 s gives
    // "1m2s" and 3600 s gives "1h0m0s", since minutes are always written once hours are.
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  return negative ? "-" + out : out;
}

std::string ClientAddress(const HttpRequest& req, const boost::asio::ip::tcp::endpoint& peer) {
  auto trim = [](std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  // X-Forwarded-For wins; when it is missing or has a bad item, X-Real-Ip is tried, and after that
  // the peer.
  for (std::string_view name : {"X-Forwarded-For", "X-Real-Ip"}) {
    auto it = req.find(name);
    if (it == req.end()) continue;
    // The first of the listed addresses is the client's; a list with any item that is
    // not an address is not believed.
    std::string_view list = it->value();
    std::string_view first;
    bool valid = true;
    // start may equal the size, so an empty value or a trailing comma yields an empty item, which
    // fails to parse and rejects the whole list.
    for (std::size_t start = 0; valid && start <= list.size();) {
      std::size_t comma = std::min(list.find(',', start), list.size());
      std::string_view item = trim(list.substr(start, comma - start));
      boost::system::error_code ec;
      boost::asio::ip::make_address(item, ec);
      valid = !ec;
      if (first.empty()) first = item;
      start = comma + 1;
    }
    if (valid) return std::string(first);
  }
  return peer.address().to_string();
}

Layer AccessLogLayer(Sink out, bool colour) {
  return [out = std::move(out), colour](
             Exchange& ex, const Handler& next) -> boost::asio::awaitable<Result<Answer>> {
    auto start = std::chrono::steady_clock::now();
    // Read before the route runs: a route that takes the connection over moves them.
    std::string client = ClientAddress(ex.request, ex.peer);
    std::string path = pathWithQuery(ex.request);
    http::verb method = ex.request.method();
    std::string method_text(ex.request.method_string());

    Result<Answer> answer = co_await next(ex);
    // Failed results return unlogged; the recovery layer answers them.
    if (!answer.ok()) co_return answer;

    auto latency = std::chrono::steady_clock::now() - start;
    // Latencies over a minute are cut to whole seconds, so no fraction is shown.
    if (latency > std::chrono::minutes(1)) {
      latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
    }
    unsigned code = static_cast<unsigned>(answer->status);
    std::string_view sc = colour ? statusColour(code) : "";
    std::string_view mc = colour ? methodColour(method) : "";
    std::string_view reset = colour ? kReset : "";
    // The column widths are status 3, latency 13, client 15 and method 7, each padded by columns
    // rather than by bytes.
    std::string line = "[HTTP] " + LocalTimestamp() + " |" + std::string(sc) + " " +
                       padLeft(std::to_string(code), 3) + " " + std::string(reset) + "| " +
                       padLeft(FormatDuration(latency), 13) + " | " + padLeft(client, 15) +
                       " |" + std::string(mc) + " " + padRight(method_text, 7) + " " +
                       std::string(reset) + " " + GoQuoted(path) + "\n";
    out(line);
    co_return answer;
  };
}

}  // namespace quelta::host
