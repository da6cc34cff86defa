#pragma once

// The lexical path rules both platform files share; only the separators and the volume
// prefix differ. Standard library only, so the Windows file can use it as well.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quelta::platform::path_rules {

enum class Style { kPosix, kWindows };

// Cleans path: separators made native ('/' also counts on Windows), repeated ones
// collapsed, "." parts dropped, ".." cancelling the part before it (and dropped right
// after the root), no trailing separator; "." for an empty result. On Windows a drive
// ("C:") or share ("\\host\share") prefix is kept as it is.
std::string Clean(std::string_view path, Style style);

// Empty parts skipped, the rest joined with the native separator and cleaned; empty
// when every part is empty.
std::string Join(std::initializer_list<std::string_view> parts, Style style);

}  // namespace quelta::platform::path_rules
