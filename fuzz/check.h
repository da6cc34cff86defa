#pragma once

// What every fuzz target shares: a check that stops the run with a message, and strings as
// the JSON writer carries them.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"

// Unlike assert, never compiled out.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace quelta::fuzz {

// s with every byte that does not belong to well-formed UTF-8 replaced by U+FFFD, as the
// JSON writer writes strings.
inline std::string Utf8Form(std::string_view s) {
  return utf8::ReplaceInvalid(s, "\xef\xbf\xbd");
}

inline bool IsUtf8(std::string_view s) { return Utf8Form(s) == s; }

}  // namespace quelta::fuzz
