// Any message from the engine: decoding fails or succeeds without harm; the raw members
// hold JSON values; an error member, and only one, makes a failure; the identifier writes
// as JSON that reads back as the same identifier, and a request built from the reply
// encodes as JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/json.h"
#include "jsonrpc/records.h"

namespace {

using quelta::jsonrpc::ID;
using quelta::jsonrpc::Response;

void checkResponse(const Response& r) {
  for (const std::optional<std::string>* raw : {&r.Error, &r.Result, &r.Params}) {
    if (*raw) FUZZ_CHECK(quelta::json::ParseOnly(**raw).ok());
  }
  const quelta::Status error = r.CheckError();
  FUZZ_CHECK(error.ok() == !r.Error);

  ID id;
  FUZZ_CHECK(id.UnmarshalJSON(r.Id.MarshalJSON()).ok());
  // Text that is not UTF-8 is written with U+FFFD in its place.
  ID expected = r.Id;
  expected.Str = quelta::fuzz::Utf8Form(expected.Str);
  FUZZ_CHECK(id == expected);
  FUZZ_CHECK(quelta::fuzz::IsUtf8(r.Id.String()));

  quelta::jsonrpc::Request request;
  request.Id = r.Id;
  request.Method = r.Method;
  request.Params = r.Params;
  request.Meta = r.Result;
  FUZZ_CHECK(quelta::json::ParseOnly(request.Encode()).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view msg(reinterpret_cast<const char*>(data), size);
  Response partial;
  quelta::Result<Response> r = quelta::jsonrpc::ParseResponse(msg, &partial);
  checkResponse(r.ok() ? *r : partial);
  return 0;
}
