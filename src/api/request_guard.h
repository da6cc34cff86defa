#pragma once

// Only the local user's own programs may drive the service: not another machine, and not
// a web page the user happens to visit (any page can POST to localhost or open a
// WebSocket to it, and DNS rebinding can make a foreign name point at 127.0.0.1).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelta::api {

// Why a request must be refused, or nullopt when it may be served. host is the Host
// header ("localhost", "127.0.0.1" or "[::1]", with any port or none, is accepted);
// origin is the Origin header when present (a loopback http/https origin or "file://"
// is accepted; any other, "null" included, is refused).
std::optional<std::string> RefusalReason(std::string_view host,
                                         std::optional<std::string_view> origin);

// Bodies and WebSocket messages above this are refused without being decoded.
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;

}  // namespace quelta::api
