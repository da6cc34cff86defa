#include "common/log_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/go_quote.h"

namespace quelta::log {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// A value bare when it is one plain word (or empty), else quoted with escapes.
void AppendValue(std::string& out, std::string_view v) {
  bool bare = true;
  for (unsigned char c : v) bare = bare && IsBareChar(c);
  if (bare) {
    out += v;
    return;
  }
  AppendGoQuoted(out, v);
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
