#pragma once

// JSON-RPC 2.0 records as the service writes and reads them on the engine connection.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quelta::jsonrpc {

// Identifies a call and the reply that answers it: a number or a text. The number 5 and
// the text "5" are different identifiers. The zero identifier (number 0) is what a
// message without an identifier gets.
struct ID {
  std::uint64_t Num = 0;
  std::string Str;
  bool IsString = false;

  std::string MarshalJSON() const;
  // Reads a JSON value: an unsigned integer, a string, or null (the number 0). Anything
  // else is logged and returned as a failure, leaving the identifier unchanged.
  Status UnmarshalJSON(std::string_view data);
  // Decimal digits for a number; a quoted, escaped literal for a text.
  std::string String() const;

  friend auto operator<=>(const ID&, const ID&) = default;
};

// A fresh numeric identifier: the wall clock in nanoseconds since the Unix epoch, or the
// last value plus one, so no two identifiers of the process are equal.
ID CreateID();

inline constexpr std::string_view JsonNull = "null";

// One call to the engine.
struct Request {
  std::string Jsonrpc = "2.0";
  ID Id;
  std::string Method;
  bool Notify = false;  // never written
  std::optional<std::string> Params;
  std::optional<std::string> Meta;  // written only when present

  // Makes params_json (valid, compact JSON text) the request's params.
  void SetParams(std::string params_json);
  // {"jsonrpc":..,"id":..,"method":..,"params":..[,"meta":..]}
  std::string Encode() const;
};

// Version "2.0", a fresh identifier, params null and no method yet.
Request NewRequest();

// The engine's error object.
struct Error {
  std::string Code;
  std::string Message;

  // "download core error, code: <Code>, message: <Message>"
  Status ToStatus() const { return Status::Engine(Code, Message); }
};

// Any message received from the engine: a reply or a notification.
struct Response {
  std::string Jsonrpc;
  ID Id;
  std::string Method;
  std::optional<std::string> Error;
  std::optional<std::string> Result;
  std::optional<std::string> Params;

  // No failure without an error member; otherwise the error object as an engine Status,
  // with fields of the wrong kind left empty.
  Status CheckError() const;
};

// Decodes the first JSON value of msg. On failure the partly filled record is kept in
// *partial when given.
Result<Response> ParseResponse(std::string_view msg, Response* partial = nullptr);

}  // namespace quelta::jsonrpc
