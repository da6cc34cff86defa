#include "common/log_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/utf8.h"

namespace quelta::log {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Code points shown as escapes although valid: C1 controls, spaces other than the plain
// one, line and paragraph separators, invisible format characters, private use and
// non-characters. A reader could not tell them apart from nothing or from a blank.
bool IsPrintable(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x80, 0xa0},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
      {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x1680, 0x1680},   {0x180e, 0x180e},
      {0x2000, 0x200f},   {0x2028, 0x202f},   {0x205f, 0x2064},   {0x2066, 0x206f},
      {0x3000, 0x3000},   {0xe000, 0xf8ff},   {0xfdd0, 0xfdef},   {0xfeff, 0xfeff},
      {0xfff9, 0xfffb},   {0xe0001, 0xe0001}, {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
  };
  for (const Range& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return (cp & 0xfffe) != 0xfffe;  // the non-characters at the end of every plane
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

// A value bare when it is one plain word (or empty), else quoted with escapes.
void AppendValue(std::string& out, std::string_view v) {
  bool bare = true;
  for (unsigned char c : v) bare = bare && IsBareChar(c);
  if (bare) {
    out += v;
    return;
  }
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

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether s[i] starts the keyword "operator" as a name of its own.
bool IsOperatorAt(std::string_view s, std::size_t i) {
  return s.compare(i, 8, "operator") == 0 && (i == 0 || s[i - 1] == ':' || s[i - 1] == ' ') &&
         (i + 8 == s.size() || !IsIdentChar(s[i + 8]));
}

// The '(' that opens the group closed by s[close].
std::size_t OpenOf(std::string_view s, std::size_t close) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') {
      ++depth;
    } else if (s[i] == '(' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

// The position after the bracket group (round or angle) that opens at s[open].
std::size_t SkipGroup(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '<') {
      ++depth;
    } else if ((s[i] == ')' || s[i] == '>') && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

// The part of a signature that names the function, scopes still raw.
std::string_view NameIn(std::string_view sig) {
  if (sig.ends_with('>')) return sig;  // a lambda: no return type, no parameters
  const std::size_t close = sig.rfind(')');
  const std::size_t open = close == npos ? npos : OpenOf(sig, close);
  if (open == npos) return sig;
  const std::string_view head = sig.substr(0, open);
  // "void (* f())(int)": a function returning a function pointer has its name inside.
  if (head.ends_with(')') && !head.ends_with("operator()")) {
    const std::size_t inner = OpenOf(head, head.size() - 1);
    if (inner == npos) return sig;
    return NameIn(head.substr(inner + 1, head.size() - inner - 2));
  }
  // Back from the end to the blank before the name, skipping over bracket groups.
  std::size_t start = head.size();
  for (std::size_t i = head.rfind("operator"); i != npos; i = i ? head.rfind("operator", i - 1) : npos) {
    if (IsOperatorAt(head, i)) {
      start = i;
      break;
    }
  }
  int depth = 0;
  for (; start > 0; --start) {
    const char c = head[start - 1];
    if (c == '>' || c == ')') {
      ++depth;
    } else if (c == '<' || c == '(') {
      --depth;
    } else if (c == ' ' && depth <= 0) {
      break;
    }
  }
  return head.substr(start);
}

}  // namespace

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarn: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  return "unknown";
}

std::string JoinMessage(const std::vector<Part>& parts) {
  std::string msg;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !parts[i - 1].is_string && !parts[i].is_string) msg += ' ';
    msg += parts[i].text;
  }
  return msg;
}

std::string FunctionName(std::string_view signature) {
  if (signature.empty()) return "(unknown)";
  const std::string_view name = NameIn(signature.substr(0, signature.find(" [with ")));
  // Drop template arguments, and the parameters and qualifiers of enclosing functions;
  // operator names and lambdas keep their look.
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (IsOperatorAt(name, i)) {
      std::size_t j = i + 8;
      if (name.compare(j, 2, "()") == 0 || name.compare(j, 2, "[]") == 0) {
        j += 2;
      } else if (j < name.size() && name[j] == ' ') {  // new, delete, conversions
        while (j < name.size() && name[j] != '(') j = name[j] == '<' ? SkipGroup(name, j) : j + 1;
      } else {
        while (j < name.size() && std::string_view("+-*/%^&|~!=<>,").find(name[j]) != npos) ++j;
      }
      out += name.substr(i, j - i);
      i = j;
    } else if (name[i] == '<') {
      if (name.substr(i).starts_with("<lambda")) out += "<lambda>";
      i = SkipGroup(name, i);
    } else if (name[i] == '(') {
      i = name.find("::", SkipGroup(name, i));
      if (i == npos) i = name.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

Caller CallerOf(const SourceLocation& loc) {
  const std::string_view file = loc.file_name();
  if (file.empty()) return {"<\?\?\?>:1", "(unknown)"};
  const std::size_t slash = file.find_last_of("/\\");
  std::string source(slash == npos ? file : file.substr(slash + 1));
  source += ':';
  source += std::to_string(loc.line());
  return {std::move(source), FunctionName(loc.function_name())};
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (tm.tm_gmtoff == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    const long off = std::labs(tm.tm_gmtoff);
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+',
                  off / 3600, off % 3600 / 60);
  }
  return buf;
}

std::string FormatLine(Level level, std::string_view msg, const Caller& caller,
                       std::chrono::system_clock::time_point t) {
  std::string line = "time=";
  AppendValue(line, FormatTime(t));
  line += " level=";
  line += LevelWord(level);
  if (!msg.empty()) {
    line += " msg=";
    AppendValue(line, msg);
  }
  line += " source=";
  AppendValue(line, caller.source);
  line += " source_func=";
  AppendValue(line, caller.func);
  line += '\n';
  return line;
}

}  // namespace quelta::log
