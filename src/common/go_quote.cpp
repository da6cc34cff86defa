#include "common/go_quote.h"

#include <cstdio>

#include "common/utf8.h"

namespace quelta {
namespace {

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

bool IsPrintable(char32_t cp) {
  if ((cp & 0xfffe) == 0xfffe) return false;  // the non-characters at the end of every plane
  for (const Range& range : kNotPrintable) {
    if (cp >= range.lo && cp <= range.hi) return false;
  }
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

void AppendGoQuoted(std::string& out, std::string_view v) {
  out += '"';
  for (std::size_t i = 0; i < v.size();) {
    const unsigned char c = v[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            AppendHex(out, "\\x", c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8::Decode(v, i, cp);
    if (len == 0) {
      AppendHex(out, "\\x", c, 2);
      ++i;
      continue;
    }
    if (IsPrintable(cp)) {
      out += v.substr(i, len);
    } else if (cp < 0x10000) {
      AppendHex(out, "\\u", cp, 4);
    } else {
      AppendHex(out, "\\U", cp, 8);
    }
    i += len;
  }
  out += '"';
}

std::string GoQuoted(std::string_view v) {
  std::string out;
  AppendGoQuoted(out, v);
  return out;
}

}  // namespace quelta
