// The request envelope of POST /http from any body: decoding fails or succeeds without
// harm, and what it gives makes a well-formed reply envelope.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  quelta::api::RequestParam request;
  const quelta::Status failure = quelta::api::DecodeRequestParam(body, &request);
  // Only the first value counts, and it has to be an object (or null).
  if (failure.ok()) {
    quelta::Result<quelta::json::FirstValue> first = quelta::json::ParseFirst(body);
    FUZZ_CHECK(first.ok() && (first->value.is_object() || first->value.is_null()));
  }
  quelta::fuzz::CheckRequest(request, failure);
  return 0;
}
