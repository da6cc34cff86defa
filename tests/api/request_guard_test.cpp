#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "api/request_guard.h"

namespace quelta::api {
namespace {

struct GuardCase {
  std::string_view host;
  std::optional<std::string_view> origin;
  bool served;
};

TEST(RequestGuardTest, ServesOnlyLoopbackHostsAndOrigins) {
  // An empty port ("localhost:") or a non-numeric one is refused. So are a loopback name used as a
  // prefix of another host and a loopback name placed before "@". An Origin of "null" or "" is
  // refused, while an absent Origin passes.
  const GuardCase cases[] = {
      {"127.0.0.1:20919", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"localhost", std::nullopt, true},
      {"LocalHost:80", std::nullopt, true},
      {"[::1]:20919", std::nullopt, true},
      {"[::1]", std::nullopt, true},
      {"", std::nullopt, false},
      {"example.com", std::nullopt, false},
      {"127.0.0.1.example.com", std::nullopt, false},
      {"localhost.example.com:20919", std::nullopt, false},
      {"192.168.1.5:20919", std::nullopt, false},
      {"[::2]:20919", std::nullopt, false},
      {"localhost:", std::nullopt, false},
      {"localhost:x", std::nullopt, false},
      {"127.0.0.1", "http://localhost:3000", true},
      {"127.0.0.1", "https://127.0.0.1", true},
      {"127.0.0.1", "http://[::1]:8080", true},
      {"127.0.0.1", "file://", true},
      {"127.0.0.1", "null", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "http://example.com", false},
      {"127.0.0.1", "http://localhost.example.com", false},
      {"127.0.0.1", "http://127.0.0.1@example.com", false},
      {"127.0.0.1", "ftp://localhost", false},
      {"127.0.0.1", "http://", false},
      {"example.com", "http://localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.origin.value_or("(none)")));
    // No value means served; a value holds why the request was refused.
    auto reason = RefusalReason(c.host, c.origin);
    EXPECT_EQ(!reason.has_value(), c.served);
    if (reason) {
      EXPECT_FALSE(reason->empty());
    }
  }
}

}  // namespace
}  // namespace quelta::api
