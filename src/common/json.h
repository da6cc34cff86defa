#pragma once

// JSON as every peer of the service sees it. Parsing is Boost.JSON's; this layer adds the
// writing and reading rules that the front end and the engine rely on and no library has:
//  - writing: compact; record members in declaration order (the caller writes them in
//    order); map keys in ascending byte order; absent as null; raw members re-emitted
//    compactly; strings escaped with \u003c \u003e \u0026, U+2028/U+2029 and U+FFFD for
//    invalid UTF-8; doubles in the shortest text that reads back to the same double,
//    plain below 1e21 and in exponent form (1e+21, 1e-7) beyond.
//  - reading: only the first value is read; member names match exactly first, then
//    without regard to letter case; unknown members are ignored; null leaves a field as
//    it was; a value of the wrong kind fails the decoding while the other members are
//    still filled; numbers inside any-value maps are doubles; raw members keep their
//    exact bytes.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace quelta::json {

using Value = boost::json::value;
// A map from a string key to a value of any JSON kind. std::map orders keys by bytes,
// which is the order maps are written in.
using AnyMap = std::map<std::string, Value>;

// ---- Writing ----

void WriteString(std::string& out, std::string_view s);
void WriteInt(std::string& out, std::int64_t v);
// NaN and the infinities have no JSON form; they are written as null.
void WriteDouble(std::string& out, double v);
void WriteBool(std::string& out, bool v);
void WriteNull(std::string& out);
// Any value: objects with their keys sorted, numbers as they are held (integers as
// integers, doubles by WriteDouble).
void WriteValue(std::string& out, const Value& v);
void WriteMap(std::string& out, const AnyMap& m);
void WriteStringList(std::string& out, const std::vector<std::string>& list);
// Valid JSON text re-emitted without blanks, its strings carrying the escapes of
// WriteString that JSON leaves optional (<, >, &, U+2028, U+2029, U+FFFD for invalid
// UTF-8); an absent or empty raw value is written as null.
void WriteRaw(std::string& out, std::string_view raw);
void WriteRaw(std::string& out, const std::optional<std::string>& raw);

// Writes one object's members in the order they are added:
//   ObjectWriter o(out); WriteString(o.Key("id"), id); ...; o.End();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  // Writes the separator and the member name; returns the buffer for the member's value.
  std::string& Key(std::string_view name);
  void End();

 private:
  std::string& out_;
  bool first_ = true;
};

std::string ToJson(const Value& v);
std::string ToJson(const AnyMap& m);

// ---- Reading ----

// The first JSON value of text and the offset just after it; anything after it is not
// looked at. An empty text or a syntax error is a failure with the parser's text.
// Strings may hold bytes that are not UTF-8; arrays and objects nest at most 1000 deep.
// The value's memory comes from sp, the heap unless given: a large tree that is used only
// briefly can live in one arena (boost::json::monotonic_resource) that outlives it.
struct FirstValue {
  Value value;
  std::size_t end = 0;
};
Result<FirstValue> ParseFirst(std::string_view text, boost::json::storage_ptr sp = {});
// Text that must hold exactly one value (only white space may follow it).
Result<Value> ParseOnly(std::string_view text, boost::json::storage_ptr sp = {});

// Numbers of a parsed value turned into doubles, as any-value maps hold them.
Value NumbersAsDoubles(const Value& v);

// The failure of a field given a value of the wrong kind, in the words every decoding uses:
// cannot decode number into field "id" of type string.
Status WrongKind(std::string_view field, const Value& value, std::string_view type);

// Decodes a JSON object into fields bound by name. Bind the fields, then decode:
//   RequestParam r;
//   Status s = RecordDecoder().Text("id", &r.Id).Text("action", &r.Action)
//                  .Raw("param", &r.Param).DecodeFirst(body);
// Members are matched exactly first, then without regard to letter case; unknown ones
// are ignored; null leaves the field; when a member occurs twice the last one wins.
// A value of the wrong kind fails the decoding, with the other members still filled.
// A value that is not an object (null aside, which decodes to nothing) fails too.
class RecordDecoder {
 public:
  // A setter for a custom field; returns a failure text when the value is of the wrong kind.
  // raw is the value's exact source text, or empty when the decoder was given none. It is
  // never called for null.
  using Setter = std::function<Status(const Value& value, std::string_view raw)>;

  RecordDecoder& Text(std::string_view name, std::string* field);
  RecordDecoder& Bool(std::string_view name, bool* field);
  // A JSON array of strings; a null element becomes an empty string.
  RecordDecoder& TextList(std::string_view name, std::vector<std::string>* field);
  // An any-value map; its numbers become doubles (one beyond their range fails).
  RecordDecoder& Map(std::string_view name, std::optional<AnyMap>* field);
  // The member's exact bytes as found in the input.
  RecordDecoder& Raw(std::string_view name, std::optional<std::string>* field);
  RecordDecoder& Custom(std::string_view name, Setter setter);

  // Decodes the first value of text; anything after it is ignored.
  Status DecodeFirst(std::string_view text) const;
  // Decodes text that must hold exactly one value.
  Status DecodeOnly(std::string_view text) const;
  // Decodes an already parsed value. Without source text, Raw fields get the value
  // written compactly.
  Status Decode(const Value& value) const;

 private:
  struct Field {
    std::string name;
    Setter set;
    bool text_only = false;  // Raw: needs the member's text, not its value
  };
  // Decodes the syntax-checked text of one value.
  Status decodeText(std::string_view text) const;
  // The field a member name fills: the one named exactly so, else the first named so
  // without regard to letter case.
  const Field* find(std::string_view name) const;

  std::vector<Field> fields_;
};

}  // namespace quelta::json
