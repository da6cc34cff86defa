#include "common/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/utf8.h"

namespace quelta::json {
namespace {

// Deep enough for any real document, shallow enough that the recursive walks over a parsed
// value (writing, number conversion) cannot exhaust the stack on hostile input.
constexpr std::size_t kMaxDepth = 1000;

constexpr char kHex[] = "0123456789abcdef";

std::string_view view(boost::json::string_view s) { return {s.data(), s.size()}; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

template <class Integer>
void appendInteger(std::string& out, Integer v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Appends the string character at s[i] (not a quote, backslash or control character) as
// every written string carries it, and returns the number of bytes it took: <, >, & and
// the line and paragraph separators as \u escapes, so the text is safe inside HTML and
// JavaScript; a byte that is not UTF-8 as the escape of U+FFFD; anything else unchanged.
std::size_t appendStringChar(std::string& out, std::string_view s, std::size_t i) {
  char c = s[i];
  if (c == '<' || c == '>' || c == '&') {
    appendUnicodeEscape(out, static_cast<unsigned char>(c));
    return 1;
  }
  char32_t cp = 0;
  std::size_t length = utf8::Decode(s, i, cp);
  if (length == 0) {
    appendUnicodeEscape(out, 0xfffd);
    return 1;
  }
  if (length == 3 && s.substr(i, 2) == "\xe2\x80" && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
    appendUnicodeEscape(out, s[i + 2] == '\xa8' ? 0x2028 : 0x2029);
  } else {
    out.append(s.substr(i, length));
  }
  return length;
}

// ASCII bytes that every string carries unchanged.
bool isPlain(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

std::string_view kindName(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

// Turns every number of v into a double; false when one does not fit one (the parser
// reads a literal such as 1e400 as infinity).
bool numbersToDoubles(Value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      v = static_cast<double>(v.get_int64());
      return true;
    case boost::json::kind::uint64:
      v = static_cast<double>(v.get_uint64());
      return true;
    case boost::json::kind::double_:
      return std::isfinite(v.get_double());
    case boost::json::kind::array: {
      bool finite = true;
      for (Value& e : v.get_array()) finite = numbersToDoubles(e) && finite;
      return finite;
    }
    case boost::json::kind::object: {
      bool finite = true;
      for (auto& member : v.get_object()) finite = numbersToDoubles(member.value()) && finite;
      return finite;
    }
    default:
      return true;
  }
}

// Walks JSON text that the parser has already accepted, to find where its values lie.
class SpanScanner {
 public:
  explicit SpanScanner(std::string_view text) : text_(text) {}

  // Skips white space and takes c when it comes next.
  bool Take(char c) {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // The exact text of the value that starts at the next non-blank byte.
  std::string_view NextValue() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    std::size_t start = pos_;
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        skipString();
        if (depth == 0) break;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++pos_;
          break;
        }
      } else if (depth == 0 && (c == ',' || c == ':' || isBlank(c))) {
        break;
      }
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  void skipString() {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      pos_ += c == '\\' ? 2 : 1;
    }
    pos_ = text_.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

struct MemberText {
  std::string name;
  std::string_view value;
};

// A quoted member name as it reads once its escapes are resolved.
std::string memberName(std::string_view quoted) {
  if (quoted.find('\\') == std::string_view::npos) {
    return std::string(quoted.substr(1, quoted.size() - 2));
  }
  auto parsed = ParseFirst(quoted);
  return parsed.ok() && parsed->value.is_string() ? std::string(view(parsed->value.get_string()))
                                                  : std::string();
}

// The members of the object in text in order of appearance, duplicates included; none when
// text does not hold an object.
std::optional<std::vector<MemberText>> scanMembers(std::string_view text) {
  SpanScanner scanner(text);
  if (!scanner.Take('{')) return std::nullopt;
  std::vector<MemberText> members;
  if (scanner.Take('}')) return members;
  do {
    std::string_view name = scanner.NextValue();
    if (name.size() < 2 || name.front() != '"' || !scanner.Take(':')) return std::nullopt;
    members.push_back({memberName(name), scanner.NextValue()});
  } while (scanner.Take(','));
  if (!scanner.Take('}')) return std::nullopt;
  return members;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// Builds nothing: for checking a text's syntax and finding where its first value ends.
struct SyntaxOnly {
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  // Parts come only from input given in pieces; a text is always given whole.
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

// Builds values as boost::json::parser does, except that doubles are converted from their
// text by the standard library, which rounds correctly: Boost 1.81's own conversion is at
// times one unit in the last place off, and numbers must read back exactly as written.
// The callbacks it does not name build nothing, as SyntaxOnly's.
class ValueBuilder : public SyntaxOnly {
 public:
  boost::json::value_stack stack;

  bool on_object_end(std::size_t n, error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_int64(std::int64_t v, string_view text, error_code&) {
    // -0 is the negative zero, which only a double holds.
    if (v == 0 && text.front() == '-') {
      stack.push_double(-0.0);
    } else {
      stack.push_int64(v);
    }
    return true;
  }
  bool on_uint64(std::uint64_t v, string_view, error_code&) {
    stack.push_uint64(v);
    return true;
  }
  bool on_double(double approximate, string_view text, error_code&) {
    double exact = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
    // Beyond the range of doubles Boost's infinity or zero stands.
    stack.push_double(ec == std::errc() && end == text.data() + text.size() ? exact : approximate);
    return true;
  }
  bool on_bool(bool v, error_code&) {
    stack.push_bool(v);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
};

boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  // Strings are taken as they come; invalid bytes are written back as U+FFFD.
  options.allow_invalid_utf8 = true;
  return options;
}

}  // namespace

// ---- Writing ----

void WriteString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plain = i;
    while (plain < s.size() && isPlain(s[plain])) ++plain;
    out.append(s.substr(i, plain - i));
    i = plain;
    if (i == s.size()) break;
    char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          appendUnicodeEscape(out, static_cast<unsigned char>(c));
        } else {
          i += appendStringChar(out, s, i);
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

void WriteInt(std::string& out, std::int64_t v) { appendInteger(out, v); }

void WriteDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    WriteNull(out);
    return;
  }
  // The shortest digits that read back to v, as [-]d.ddde±XX.
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view text(buf, end - buf);
  std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, exponent);
  double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out.append(text.substr(0, e + 2));  // the exponent without leading zeros: 1e-7, 1e+21
    appendInteger(out, std::abs(exponent));
    return;
  }
  // Plain notation pads the digits with zeros rather than printing the double's exact
  // integer value: 1e21 - 2^17 is written 999999999999999900000.
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char lead = mantissa.front();
  std::string_view fraction = mantissa.size() > 2 ? mantissa.substr(2) : std::string_view();
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += lead;
    out.append(fraction);
    return;
  }
  std::size_t whole = std::min(static_cast<std::size_t>(exponent), fraction.size());
  out += lead;
  out.append(fraction.substr(0, whole));
  out.append(static_cast<std::size_t>(exponent) - whole, '0');
  if (whole < fraction.size()) {
    out += '.';
    out.append(fraction.substr(whole));
  }
}

void WriteBool(std::string& out, bool v) { out += v ? "true" : "false"; }

void WriteNull(std::string& out) { out += "null"; }

void WriteValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      WriteNull(out);
      break;
    case boost::json::kind::bool_:
      WriteBool(out, v.get_bool());
      break;
    case boost::json::kind::int64:
      WriteInt(out, v.get_int64());
      break;
    case boost::json::kind::uint64:
      appendInteger(out, v.get_uint64());
      break;
    case boost::json::kind::double_:
      WriteDouble(out, v.get_double());
      break;
    case boost::json::kind::string:
      WriteString(out, view(v.get_string()));
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      // Objects keep their members in insertion order; peers expect them sorted.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(v.get_object().size());
      for (const auto& member : v.get_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return view(a->key()) < view(b->key()); });
      ObjectWriter object(out);
      for (const auto* member : members) WriteValue(object.Key(view(member->key())), member->value());
      object.End();
      break;
    }
  }
}

void WriteMap(std::string& out, const AnyMap& m) {
  ObjectWriter object(out);
  for (const auto& [key, value] : m) WriteValue(object.Key(key), value);
  object.End();
}

void WriteStringList(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    WriteString(out, list[i]);
  }
  out += ']';
}

void WriteRaw(std::string& out, std::string_view raw) {
  std::size_t start = out.size();
  bool inString = false;
  std::size_t i = 0;
  // Runs that need no change are copied whole; raw members can be long task lists.
  while (i < raw.size()) {
    std::size_t run = i;
    if (!inString) {
      while (run < raw.size() && !isBlank(raw[run]) && raw[run] != '"') ++run;
    } else {
      while (run < raw.size() && isPlain(raw[run])) ++run;
    }
    out.append(raw.substr(i, run - i));
    i = run;
    if (i == raw.size()) break;
    char c = raw[i];
    if (!inString) {
      if (c == '"') out += c;
      inString = c == '"';
      ++i;
    } else if (c == '\\') {
      out.append(raw.substr(i, 2));
      i += 2;
    } else if (c == '"') {
      out += c;
      inString = false;
      ++i;
    } else {
      i += appendStringChar(out, raw, i);
    }
  }
  // Text without a value would leave the enclosing record without one.
  if (out.size() == start) WriteNull(out);
}

void WriteRaw(std::string& out, const std::optional<std::string>& raw) {
  if (raw) {
    WriteRaw(out, std::string_view(*raw));
  } else {
    WriteNull(out);
  }
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

std::string& ObjectWriter::Key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  WriteString(out_, name);
  out_ += ':';
  return out_;
}

void ObjectWriter::End() { out_ += '}'; }

std::string ToJson(const Value& v) {
  std::string out;
  WriteValue(out, v);
  return out;
}

std::string ToJson(const AnyMap& m) {
  std::string out;
  WriteMap(out, m);
  return out;
}

// ---- Reading ----

namespace {

// Runs a reset parser over the first value of text; returns the offset just after it.
template <class Handler>
Result<std::size_t> parseFirstWith(boost::json::basic_parser<Handler>& parser, std::string_view text) {
  boost::json::error_code ec;
  // Not more to come: the first value ends where the text does at the latest.
  std::size_t end = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == boost::json::error::incomplete) return Status::Failed("unexpected end of JSON input");
  if (ec) return Status::Failed(ec.message() + " at offset " + std::to_string(end));
  // The parser also takes the white space after a value.
  while (end > 0 && isBlank(text[end - 1])) --end;
  return end;
}

// Where the first value of text ends, once its syntax is checked; nothing is built.
Result<std::size_t> firstValueEnd(std::string_view text) {
  thread_local boost::json::basic_parser<SyntaxOnly> parser(parseOptions());
  parser.reset();
  return parseFirstWith(parser, text);
}

// Only white space may follow the value that ends at end.
Status nothingAfter(std::string_view text, std::size_t end) {
  std::size_t rest = text.find_first_not_of(" \t\n\r", end);
  if (rest == std::string_view::npos) return Status();
  return Status::Failed("text after the JSON value at offset " + std::to_string(rest));
}

}  // namespace

Result<FirstValue> ParseFirst(std::string_view text, boost::json::storage_ptr sp) {
  // The parser keeps its buffers between texts.
  thread_local boost::json::basic_parser<ValueBuilder> parser(parseOptions());
  parser.reset();
  parser.handler().stack.reset(std::move(sp));
  Result<std::size_t> end = parseFirstWith(parser, text);
  if (!end.ok()) return end.status();
  return FirstValue{parser.handler().stack.release(), *end};
}

Result<Value> ParseOnly(std::string_view text, boost::json::storage_ptr sp) {
  Result<FirstValue> first = ParseFirst(text, std::move(sp));
  if (!first.ok()) return first.status();
  if (Status s = nothingAfter(text, first->end); !s.ok()) return s;
  return std::move(first->value);
}

Value NumbersAsDoubles(const Value& v) {
  Value copy = v;
  numbersToDoubles(copy);
  return copy;
}

Status WrongKind(std::string_view field, const Value& value, std::string_view type) {
  return Status::Failed("cannot decode " + std::string(kindName(value)) + " into field \"" +
                        std::string(field) + "\" of type " + std::string(type));
}

RecordDecoder& RecordDecoder::Text(std::string_view name, std::string* field) {
  return Custom(name, [name = std::string(name), field](const Value& v, std::string_view) {
    if (!v.is_string()) return WrongKind(name, v, "string");
    *field = view(v.get_string());
    return Status();
  });
}

RecordDecoder& RecordDecoder::Bool(std::string_view name, bool* field) {
  return Custom(name, [name = std::string(name), field](const Value& v, std::string_view) {
    if (!v.is_bool()) return WrongKind(name, v, "bool");
    *field = v.get_bool();
    return Status();
  });
}

RecordDecoder& RecordDecoder::TextList(std::string_view name, std::vector<std::string>* field) {
  return Custom(name, [name = std::string(name), field](const Value& v, std::string_view) {
    if (!v.is_array()) return WrongKind(name, v, "array of strings");
    std::vector<std::string> list;
    list.reserve(v.get_array().size());
    for (const Value& e : v.get_array()) {
      if (e.is_string()) {
        list.emplace_back(view(e.get_string()));
      } else if (e.is_null()) {
        list.emplace_back();  // null leaves the element as a fresh one is
      } else {
        return WrongKind(name + "[" + std::to_string(list.size()) + "]", e, "string");
      }
    }
    *field = std::move(list);
    return Status();
  });
}

RecordDecoder& RecordDecoder::Map(std::string_view name, std::optional<AnyMap>* field) {
  return Custom(name, [name = std::string(name), field](const Value& v, std::string_view) {
    if (!v.is_object()) return WrongKind(name, v, "object");
    AnyMap map;
    for (const auto& member : v.get_object()) {
      Value value = member.value();
      if (!numbersToDoubles(value)) {
        return Status::Failed("number out of range in field \"" + name + "\"");
      }
      map.emplace(view(member.key()), std::move(value));
    }
    *field = std::move(map);
    return Status();
  });
}

RecordDecoder& RecordDecoder::Raw(std::string_view name, std::optional<std::string>* field) {
  Custom(name, [field](const Value& v, std::string_view raw) {
    // Without its source text a value is kept in its written form.
    *field = raw.empty() ? ToJson(v) : std::string(raw);
    return Status();
  });
  fields_.back().text_only = true;
  return *this;
}

RecordDecoder& RecordDecoder::Custom(std::string_view name, Setter setter) {
  fields_.push_back({std::string(name), std::move(setter)});
  return *this;
}

Status RecordDecoder::DecodeFirst(std::string_view text) const {
  Result<std::size_t> end = firstValueEnd(text);
  if (!end.ok()) return end.status();
  return decodeText(text.substr(0, *end));
}

Status RecordDecoder::DecodeOnly(std::string_view text) const {
  Result<std::size_t> end = firstValueEnd(text);
  if (!end.ok()) return end.status();
  if (Status s = nothingAfter(text, *end); !s.ok()) return s;
  return decodeText(text.substr(0, *end));
}

Status RecordDecoder::decodeText(std::string_view text) const {
  // The source text gives every member's exact bytes and, unlike a parsed object, which
  // keeps only the last of equal names, every occurrence in order. Each member is built
  // on its own, and raw ones not at all: a long task list costs one copy, not a tree.
  std::optional<std::vector<MemberText>> members = scanMembers(text);
  if (!members) {
    Result<FirstValue> whole = ParseFirst(text);
    return whole.ok() ? Decode(whole->value) : whole.status();
  }
  Status failure;
  for (const MemberText& member : *members) {
    const Field* field = find(member.name);
    if (field == nullptr) continue;
    Status s;
    if (field->text_only) {
      if (member.value != "null") s = field->set(Value(), member.value);
    } else if (Result<FirstValue> v = ParseFirst(member.value); v.ok() && !v->value.is_null()) {
      s = field->set(v->value, member.value);
    }
    if (!s.ok() && failure.ok()) failure = std::move(s);
  }
  return failure;
}

Status RecordDecoder::Decode(const Value& value) const {
  if (value.is_null()) return Status();
  if (!value.is_object()) {
    return Status::Failed("cannot decode " + std::string(kindName(value)) + " into an object");
  }
  Status failure;
  for (const auto& member : value.get_object()) {
    const Field* field = find(view(member.key()));
    if (field == nullptr || member.value().is_null()) continue;
    Status s = field->set(member.value(), {});
    if (!s.ok() && failure.ok()) failure = std::move(s);
  }
  return failure;
}

const RecordDecoder::Field* RecordDecoder::find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (field.name == name) return &field;
  }
  for (const Field& field : fields_) {
    if (equalsIgnoringCase(field.name, name)) return &field;
  }
  return nullptr;
}

}  // namespace quelta::json
