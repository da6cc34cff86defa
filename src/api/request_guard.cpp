/*
 * Decides from the Host and Origin headers whether a request names a loopback host. The scheme and
 * "localhost" are compared without regard to case, and any port must be one to five digits.
 */
#include "api/request_guard.h"

#include <algorithm>
#include <cctype>

namespace quelta::api {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool isPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

// "localhost", "127.0.0.1" or "[::1]", with ":port" or without.
bool isLoopbackAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::size_t colon = authority.rfind(':');
  // The last colon splits off a port only when no ']' follows it, so "[::1]" keeps its inner
  // colons while "[::1]:8080" splits at the final colon.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    if (!isPort(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return equalsNoCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool isLoopbackOrigin(std::string_view origin) {
  if (origin == "file://") return true;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && equalsNoCase(origin.substr(0, scheme.size()), scheme)) {
      return isLoopbackAuthority(origin.substr(scheme.size()));
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> RefusalReason(std::string_view host,
                                         std::optional<std::string_view> origin) {
  if (!isLoopbackAuthority(host)) return "host not allowed";
  if (origin && !isLoopbackOrigin(*origin)) return "origin not allowed";
  return std::nullopt;
}

}  // namespace quelta::api
