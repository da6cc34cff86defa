#include "jsonrpc/records.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "common/json.h"
#include "common/log.h"

namespace quelta::jsonrpc {
namespace {

// Fills id from a parsed value: an unsigned integer, a string, or null (the number 0).
Status assignID(ID& id, const json::Value& v) {
  if (v.is_null() || v.is_uint64() || (v.is_int64() && v.get_int64() >= 0)) {
    id.Num = v.is_null() ? 0 : v.to_number<std::uint64_t>();
    id.Str.clear();
    id.IsString = false;
    return Status();
  }
  if (v.is_string()) {
    id.Num = 0;
    id.Str = std::string(v.get_string());
    id.IsString = true;
    return Status();
  }
  Status failure = json::WrongKind("id", v, "string");
  log::Error(failure);
  return failure;
}

// Code points that are not printable: controls, separators other than the ASCII space,
// format characters, private use and noncharacters. Unassigned code points other than
// the noncharacters count as printable; a full table is not worth its size here.
struct Range {
  char32_t lo, hi;
};
constexpr Range kNotPrintable[] = {
    {0x80, 0xa0},       {0xad, 0xad},         {0x600, 0x605},       {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},       {0x890, 0x891},       {0x8e2, 0x8e2},
    {0x1680, 0x1680},   {0x180e, 0x180e},     {0x2000, 0x200f},     {0x2028, 0x202f},
    {0x205f, 0x206f},   {0x3000, 0x3000},     {0xe000, 0xf8ff},     {0xfdd0, 0xfdef},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},     {0x110bd, 0x110bd},   {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},   {0x1d173, 0x1d17a},   {0xe0001, 0xe0001},
    {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
};

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  if ((r & 0xfffe) == 0xfffe) return false;
  for (const Range& range : kNotPrintable) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

// Decodes the UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t decodeRune(std::string_view s, std::size_t i, char32_t& r) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  std::size_t n;
  char32_t min;
  if (b0 < 0x80) {
    r = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    n = 2, min = 0x80, r = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3, min = 0x800, r = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4, min = 0x10000, r = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (byte(i + k) & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return n;
}

void appendHex(std::string& out, const char* format, unsigned long value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t r;
    std::size_t n = decodeRune(s, i, r);
    if (n == 0) {
      appendHex(out, "\\x%02lx", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(i, n));
    } else if (r >= 0x07 && r <= 0x0d) {
      out += '\\';
      out += "abtnvfr"[r - 0x07];
    } else if (r < 0x20 || r == 0x7f) {
      appendHex(out, "\\x%02lx", r);
    } else if (r < 0x10000) {
      appendHex(out, "\\u%04lx", r);
    } else {
      appendHex(out, "\\U%08lx", r);
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace

std::string ID::MarshalJSON() const {
  if (!IsString) return std::to_string(Num);
  std::string out;
  json::WriteString(out, Str);
  return out;
}

Status ID::UnmarshalJSON(std::string_view data) {
  Result<json::Value> v = json::ParseOnly(data);
  if (!v.ok()) {
    log::Error(v.status());
    return v.status();
  }
  return assignID(*this, *v);
}

std::string ID::String() const { return IsString ? quote(Str) : std::to_string(Num); }

ID CreateID() {
  // The clock alone repeats within one tick; the last value plus one never does.
  static std::atomic<std::uint64_t> last{0};
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  std::uint64_t prev = last.load();
  std::uint64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  ID id;
  id.Num = next;
  return id;
}

void Request::SetParams(std::string params_json) { Params = std::move(params_json); }

std::string Request::Encode() const {
  std::string out;
  json::ObjectWriter o(out);
  json::WriteString(o.Key("jsonrpc"), Jsonrpc);
  o.Key("id") += Id.MarshalJSON();
  json::WriteString(o.Key("method"), Method);
  json::WriteRaw(o.Key("params"), Params);
  if (Meta) json::WriteRaw(o.Key("meta"), std::string_view(*Meta));
  o.End();
  return out;
}

Request NewRequest() {
  Request r;
  r.Id = CreateID();
  r.Params = std::string(JsonNull);
  return r;
}

Status Response::CheckError() const {
  if (!Error) return Status();
  jsonrpc::Error e;
  // Fields of the wrong kind stay empty; the engine sends its code as a number.
  (void)json::RecordDecoder().Text("code", &e.Code).Text("message", &e.Message).DecodeFirst(*Error);
  return e.ToStatus();
}

Result<Response> ParseResponse(std::string_view msg, Response* partial) {
  Response r;
  Status s = json::RecordDecoder()
                 .Text("jsonrpc", &r.Jsonrpc)
                 .Custom("id", [&r](const json::Value& v, std::string_view) { return assignID(r.Id, v); })
                 .Text("method", &r.Method)
                 .Raw("error", &r.Error)
                 .Raw("result", &r.Result)
                 .Raw("params", &r.Params)
                 .DecodeFirst(msg);
  if (s.ok()) return r;
  if (partial != nullptr) *partial = std::move(r);
  return s;
}

}  // namespace quelta::jsonrpc
