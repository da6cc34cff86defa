#include "host/exchange.h"

#include <unistd.h>

#include <boost/beast/http/field.hpp>

namespace quelta::host {

Sink FdSink(int fd) {
  return [fd](std::string_view text) {
    // A line goes out in one write call unless the descriptor takes it in parts.
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  };
}

HttpResponse TextResponse(boost::beast::http::status status, unsigned version,
                          std::string body) {
  HttpResponse res(status, version);
  res.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

}  // namespace quelta::host
