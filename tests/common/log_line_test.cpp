/*
 * Checks the one-line log format piece by piece. FormatLine assembles the time, level, message,
 * source and function fields, and LevelWord names each level. The message rules decide when a
 * value is quoted and how its bytes are escaped. FormatTime renders the moment in the zone TZ
 * selects, and JoinMessage spaces the logged parts. FunctionName and CallerOf reduce a compiler
 * signature and a source location to the two caller tags. Tests that depend on time pin TZ with
 * ScopedEnv, which restores it afterwards.
 */
#include "common/log_line.h"

#include <gtest/gtest.h>

#include "scoped_env.h"

namespace quelta::log {
namespace {

using namespace std::chrono;
using testing::ScopedEnv;

// 2024-05-01T02:20:30.999Z
const system_clock::time_point kMoment =
    sys_days(year(2024) / May / 1) + hours(2) + minutes(20) + seconds(30) + milliseconds(999);

TEST(LogLine, FieldsInOrder) {
  // TZ is pinned to UTC so the time field reads the same on every machine.
  ScopedEnv tz(ScopedEnv::Settings{{"TZ", "UTC0"}});
  // The field order is fixed. A value with a colon, such as "main.cpp:7", is quoted, while Free,
  // made only of letters, is written bare.
  EXPECT_EQ(FormatLine(Level::kInfo, "ok", {"main.cpp:7", "quelta::host::RunService"}, kMoment),
            "time=\"2024-05-01T02:20:30Z\" level=info msg=ok source=\"main.cpp:7\" "
            "source_func=\"quelta::host::RunService\"\n");
  // An empty message drops the msg field entirely rather than writing msg= with nothing after it.
  EXPECT_EQ(FormatLine(Level::kError, "", {"a.cpp:1", "Free"}, kMoment),
            "time=\"2024-05-01T02:20:30Z\" level=error source=\"a.cpp:1\" source_func=Free\n");
}

TEST(LogLine, LevelWords) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::kPanic, "panic"}, {Level::kFatal, "fatal"}, {Level::kError, "error"},
      {Level::kWarn, "warning"}, {Level::kInfo, "info"},  {Level::kDebug, "debug"},
  };
  // kWarn is the one level whose word is not its name: it is written as warning.
  for (const auto& [level, word] : cases) EXPECT_EQ(LevelWord(level), word);
}

TEST(LogLine, MessageQuoting) {
  struct Case {
    std::string_view msg;
    std::string_view field;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"Az09-._/@^+", "Az09-._/@^+"},
      {"two words", R"("two words")"},
      {"label:", R"("label:")"},
      {"save app config file to:C:\\Users\\A\\AppConfig.conf",
       R"("save app config file to:C:\\Users\\A\\AppConfig.conf")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"\r\t\a\b\f\v", R"("\r\t\a\b\f\v")"},
      {std::string_view("\x01\x1f\x7f\0", 4), R"("\x01\x1f\x7f\x00")"},
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},              // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},      // surrogate
      {"\xe2\x82", R"("\xe2\x82")"},              // cut off
      {"é € 😀", "\"é € 😀\""},                   // printable, kept as UTF-8
      {"é", "\"é\""},                              // not ASCII: quoted, not escaped
      {"\u00a0\u2028\u200b\u0085", R"("\u00a0\u2028\u200b\u0085")"},
      {"\U000f0000", R"("\U000f0000")"},
  };
  for (const Case& c : cases) {
    // Source a and function f are both bare, so the fixed " msg=" and " source=a " around the
    // field pin it exactly and catch a message that runs past its quotes.
    const std::string line = FormatLine(Level::kInfo, c.msg, {"a", "f"}, kMoment);
    EXPECT_NE(line.find(" msg=" + std::string(c.field) + " source=a "), std::string::npos)
        << "message: " << c.msg << "\nline: " << line;
  }
}

TEST(LogLine, TimeInLocalZoneAtWholeSeconds) {
  // kMoment is 02:20:30.999 UTC. At +05:30 it reads 07:50:30, and the POSIX zone <-03>3 lies three
  // hours west, so it falls back to 23:20:30 on 30 April. In every case the .999 is cut off, not
  // rounded up to :31.
  const std::pair<std::string, std::string> cases[] = {
      {"UTC0", "2024-05-01T02:20:30Z"},
      {"<+0530>-5:30", "2024-05-01T07:50:30+05:30"},
      {"<-03>3", "2024-04-30T23:20:30-03:00"},
  };
  for (const auto& [zone, text] : cases) {
    // Each ScopedEnv lives for one loop pass, so TZ returns to its prior value before the next
    // case.
    ScopedEnv tz(ScopedEnv::Settings{{"TZ", zone}});
    EXPECT_EQ(FormatTime(kMoment), text) << zone;
  }
}

TEST(LogLine, MessageSpacing) {
  using detail::ToPart;
  struct Case {
    std::vector<Part> parts;
    std::string_view msg;
  };
  // A space goes in only between two neighbouring parts that are both non-strings, such as numbers
  // and Status values, as in "1 2" and "e1 e2". A string on either side joins with no space, so
  // the empty string between -3 and 4u glues them into "-34". No parts give an empty message.
  const Case cases[] = {
      {{ToPart(1), ToPart(2)}, "1 2"},
      {{ToPart("n="), ToPart(1)}, "n=1"},
      {{ToPart(1), ToPart("x")}, "1x"},
      {{ToPart("a"), ToPart(std::string("b")), ToPart(std::string_view("c"))}, "abc"},
      {{ToPart("write:"), ToPart(Status::Failed("disk full"))}, "write:disk full"},
      {{ToPart(Status::Failed("e1")), ToPart(Status::Failed("e2"))}, "e1 e2"},
      {{ToPart(true), ToPart(-3), ToPart(""), ToPart(4u)}, "true -34"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinMessage(c.parts), c.msg);
}

TEST(LogLine, FunctionNames) {
  // FunctionName keeps only the qualified name. It drops the return type, words like virtual and
  // static, parameter lists, template arguments, const and & qualifiers and the trailing [with
  // ...] note. Operator names stay whole even when they contain <, ( or a type. Lambdas become
  // <lambda> under their enclosing function, and an empty signature gives (unknown).
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"int quelta::host::RunService()", "quelta::host::RunService"},
      {"void Free()", "Free"},
      {"virtual void quelta::log::{anonymous}::T_Body_Test::TestBody()",
       "quelta::log::{anonymous}::T_Body_Test::TestBody"},
      {"std::map<int, std::__cxx11::basic_string<char> > quelta::host::Tpl(T) [with T = int]",
       "quelta::host::Tpl"},
      {"void quelta::host::Y<T>::M() [with T = std::pair<int, int>]", "quelta::host::Y::M"},
      {"static int quelta::host::Y<T>::S(T) [with T = int]", "quelta::host::Y::S"},
      {"void quelta::host::X::Tm(U) const & [with U = double]", "quelta::host::X::Tm"},
      {"quelta::host::X::X()", "quelta::host::X::X"},
      {"quelta::host::X::~X()", "quelta::host::X::~X"},
      {"bool quelta::host::X::operator<(const quelta::host::X&) const", "quelta::host::X::operator<"},
      {"bool quelta::host::X::operator>(const quelta::host::X&) const", "quelta::host::X::operator>"},
      {"quelta::host::X& quelta::host::X::operator<<(int)", "quelta::host::X::operator<<"},
      {"auto quelta::host::X::operator<=>(const quelta::host::X&) const",
       "quelta::host::X::operator<=>"},
      {"bool quelta::host::X::operator()(int) const", "quelta::host::X::operator()"},
      {"quelta::host::X::operator std::string() const", "quelta::host::X::operator std::string"},
      {"static void* quelta::host::X::operator new(std::size_t)", "quelta::host::X::operator new"},
      {"void (* quelta::host::X::Fp())(int)", "quelta::host::X::Fp"},
      {"quelta::host::RunService()::<lambda(int)>", "quelta::host::RunService::<lambda>"},
      {"quelta::host::RunService()::<lambda(int)>::<lambda()>",
       "quelta::host::RunService::<lambda>::<lambda>"},
      {"quelta::host::X::Run() const::<lambda(auto:1)> [with auto:1 = int]",
       "quelta::host::X::Run::<lambda>"},
      // g++ 12 names a coroutine body after its frame.
      {"void quelta::host::Co(Co(int)::_ZN6quelta4host2CoEi.Frame*)", "quelta::host::Co"},
      {"", "(unknown)"},
  };
  for (const auto& [signature, name] : cases) EXPECT_EQ(FunctionName(signature), name) << signature;
}

TEST(LogLine, Caller) {
  // The location is taken on this line, so the expected source tag is the file's base name plus
  // this line's number.
  const std::source_location here = std::source_location::current();
  const Caller caller = CallerOf(here);
  EXPECT_EQ(caller.source, "log_line_test.cpp:" + std::to_string(here.line()));
  // The function tag is this test's gtest body method, reduced by the same rules as FunctionName.
  EXPECT_EQ(caller.func, "quelta::log::{anonymous}::LogLine_Caller_Test::TestBody");

  const Caller unknown = CallerOf(std::source_location());
  EXPECT_EQ(unknown.source, "<\?\?\?>:1");
  EXPECT_EQ(unknown.func, "(unknown)");
  // Both placeholders are quoted in the line because < and ( are outside the bare set.
  EXPECT_NE(FormatLine(Level::kInfo, "", unknown, kMoment)
                .find(" source=\"<\?\?\?>:1\" source_func=\"(unknown)\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quelta::log
