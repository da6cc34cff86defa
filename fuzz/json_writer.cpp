// The JSON writer against the parser: whatever the parser accepts, WriteValue writes as
// UTF-8 JSON text that reads back as the same value, and writing that value again gives
// the same text; WriteRaw re-emits the accepted text as JSON that reads back the same.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/json.h"

namespace {

using quelta::json::Value;

// What readBack met that the written text does not show as it was.
struct Changes {
  // Bytes that are not UTF-8, written as the escape of U+FFFD, which reads back as the
  // character itself and is then written unescaped.
  bool replaced = false;
  // Member names that meet once in UTF-8 form: all are written, in byte order of their
  // original names, and the parser keeps the last of them.
  bool merged = false;
};

std::string utf8Form(std::string_view s, Changes* changes) {
  std::string out = quelta::fuzz::Utf8Form(s);
  if (out != s) changes->replaced = true;
  return out;
}

// v as the writer's output reads back: numbers as doubles, the non-finite ones as null
// (they have no JSON form), strings and member names in their UTF-8 form.
Value readBack(const Value& v, Changes* changes) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_:
      return std::isfinite(v.get_double()) ? v : Value(nullptr);
    case boost::json::kind::string:
      return Value(utf8Form(v.get_string(), changes));
    case boost::json::kind::array: {
      boost::json::array out;
      for (const Value& e : v.get_array()) out.push_back(readBack(e, changes));
      return out;
    }
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : v.get_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      boost::json::object out;
      for (const auto* member : members) {
        const std::string name = utf8Form(member->key(), changes);
        if (out.contains(name)) changes->merged = true;
        out.insert_or_assign(name, readBack(member->value(), changes));
      }
      return out;
    }
    default:
      return v;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quelta::Result<quelta::json::FirstValue> first = quelta::json::ParseFirst(text);
  if (!first.ok()) return 0;
  const Value& value = first->value;
  Changes changes;
  const Value expected = readBack(value, &changes);

  const std::string written = quelta::json::ToJson(value);
  FUZZ_CHECK(quelta::fuzz::IsUtf8(written));
  quelta::Result<Value> back = quelta::json::ParseOnly(written);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(quelta::json::NumbersAsDoubles(*back) == expected);
  if (!changes.replaced && !changes.merged) FUZZ_CHECK(quelta::json::ToJson(*back) == written);

  std::string raw;
  quelta::json::WriteRaw(raw, text.substr(0, first->end));
  FUZZ_CHECK(quelta::fuzz::IsUtf8(raw));
  quelta::Result<Value> raw_back = quelta::json::ParseOnly(raw);
  FUZZ_CHECK(raw_back.ok());
  // The raw text keeps the members' order, so merged names may keep another one.
  if (!changes.merged) {
    Changes ignored;
    FUZZ_CHECK(readBack(*raw_back, &ignored) == expected);
  }
  return 0;
}
