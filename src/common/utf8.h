#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelta::utf8 {

// Length of the well-formed UTF-8 sequence that starts at s[i], and its code point; 0
// when none does: overlong forms, surrogates, code points beyond U+10FFFF and cut-off
// sequences are not.
inline std::size_t Decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned lo = 0x80, hi = 0xbf;  // range of the second byte
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (byte(1) < lo || byte(1) > hi) return 0;
  cp = lead & (0xff >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3f);
  }
  return length;
}

// s with each byte that starts no well-formed sequence replaced by replacement.
inline std::string ReplaceInvalid(std::string_view s, std::string_view replacement) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t length = Decode(s, i, cp);
    if (length == 0) {
      out += replacement;
      ++i;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace quelta::utf8
