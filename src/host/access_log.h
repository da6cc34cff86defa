#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "host/exchange.h"

namespace quelta::host {

// One line per answered request on out:
// [HTTP] 2006/01/02 - 15:04:05 | 200 |      1.2345ms |       127.0.0.1 | POST    "/http"
// with ANSI colours around the status and the method when colour is set. Failed requests
// are the recovery layer's and get no line.
Layer AccessLogLayer(Sink out, bool colour);

// A duration as Go writes it: "0s", "850ns", "12.3µs", "1.2345ms", "1.5s", "1m2s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The client as the forwarding headers name it (X-Forwarded-For, then X-Real-Ip), else
// the peer's address.
std::string ClientAddress(const HttpRequest& req, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace quelta::host
