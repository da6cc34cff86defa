#include "common/path_rules.h"

namespace quelta::platform::path_rules {
namespace {

bool isSeparator(char c, Style style) { return c == '/' || (style == Style::kWindows && c == '\\'); }

char nativeSeparator(Style style) { return style == Style::kWindows ? '\\' : '/'; }

// Length of the Windows volume prefix: "C:" or "\\host\share"; 0 when there is none.
std::size_t volumeLength(std::string_view path, Style style) {
  if (style != Style::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':') {
    const char c = path[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
  }
  if (path.size() < 5 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return 0;
  }
  // A share needs a host and a share name after the two leading separators.
  std::size_t i = 3;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1], style)) return 0;
  ++i;
  while (i < path.size() && !isSeparator(path[i], style)) ++i;
  return i;
}

}  // namespace

std::string Clean(std::string_view path, Style style) {
  const char sep = nativeSeparator(style);
  const std::size_t vol_len = volumeLength(path, style);
  std::string volume(path.substr(0, vol_len));
  for (char& c : volume) {
    if (isSeparator(c, style)) c = sep;
  }
  const std::string_view rest = path.substr(vol_len);
  const bool is_share = vol_len > 2;
  if (rest.empty() && is_share) return volume;

  const bool rooted = !rest.empty() && isSeparator(rest.front(), style);
  std::string out;
  // Where ".." may no longer cancel a part: after the root or after kept ".." parts.
  std::size_t floor = 0;
  if (rooted) {
    out.push_back(sep);
    floor = 1;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    if (isSeparator(rest[i], style)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end], style)) ++end;
    const std::string_view part = rest.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (out.size() > floor) {
        // Drop the last part and the separator before it.
        std::size_t cut = out.size() - 1;
        while (cut > floor && out[cut] != sep) --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back(sep);
    out += part;
  }
  if (out.empty()) out.push_back('.');  // not `= "."`: g++ 12 -O2 warns on that falsely
  return volume + out;
}

std::string Join(std::initializer_list<std::string_view> parts, Style style) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(nativeSeparator(style));
    joined += part;
  }
  return joined.empty() ? joined : Clean(joined, style);
}

}  // namespace quelta::platform::path_rules
