// The settings file reader takes any text. Entries that the writer accepts, strings or
// (where a value read holds JSON) values of other kinds, read back as they were written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/json.h"
#include "common/settings_file.h"

namespace {

using quelta::json::AnyMap;
using quelta::json::Value;

// The entries of conf that the writer accepts one by one.
AnyMap accepted(const AnyMap& conf) {
  AnyMap out;
  for (const auto& [key, value] : conf) {
    AnyMap one{{key, value}};
    if (quelta::settings::CheckEntries(one).ok()) out.insert(one.begin(), one.end());
  }
  return out;
}

// The text a value is saved as.
std::string savedText(const Value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return v.is_null() ? std::string() : quelta::json::ToJson(v);
}

void checkRoundTrip(const AnyMap& conf) {
  FUZZ_CHECK(quelta::settings::CheckEntries(conf).ok());
  const AnyMap back = quelta::settings::ParseSettingsText(quelta::settings::FormatSettingsText(conf));
  FUZZ_CHECK(back.size() == conf.size());
  for (const auto& [key, value] : conf) {
    auto found = back.find(key);
    FUZZ_CHECK(found != back.end() && found->second.is_string());
    FUZZ_CHECK(found->second.get_string() == savedText(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AnyMap read = quelta::settings::ParseSettingsText(text);
  AnyMap typed;
  for (const auto& [key, value] : read) {
    FUZZ_CHECK(key.find_first_of("=\n") == std::string::npos);
    FUZZ_CHECK(value.is_string() && value.get_string().find('\n') == boost::json::string::npos);
    quelta::Result<Value> parsed = quelta::json::ParseOnly(value.get_string());
    typed[key] = parsed.ok() ? *parsed : value;
  }
  checkRoundTrip(accepted(read));
  checkRoundTrip(accepted(typed));
  return 0;
}
