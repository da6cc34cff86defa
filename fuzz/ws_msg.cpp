// A WebSocket message from a front end, any bytes: a request when its first JSON value is
// not null, a failure when there is no JSON value, and what it gives makes a well-formed
// reply envelope.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/ws_dispatch.h"
#include "request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view msg(reinterpret_cast<const char*>(data), size);
  const quelta::api::ParsedMsg parsed = quelta::api::ParseMsg(msg);
  quelta::Result<quelta::json::FirstValue> first = quelta::json::ParseFirst(msg);
  FUZZ_CHECK(parsed.request.has_value() == (first.ok() && !first->value.is_null()));
  if (!first.ok()) FUZZ_CHECK(!parsed.failure.ok());
  if (parsed.request) quelta::fuzz::CheckRequest(*parsed.request, parsed.failure);
  return 0;
}
