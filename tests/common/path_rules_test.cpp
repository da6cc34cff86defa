/*
 * Checks the lexical path rules for both styles. Clean and Join take an explicit Style, so POSIX
 * and Windows behaviour are tested on any host, while platform::JoinPath uses the host's own
 * style.
 */
#include "common/path_rules.h"

#include <gtest/gtest.h>

#include "common/platform.h"

namespace quelta::platform::path_rules {
namespace {

TEST(PathRules, Clean) {
  struct Case {
    Style style;
    std::string_view in;
    std::string_view out;
  };
  // Clean works on text alone: an empty path becomes ".", repeated separators and "." vanish, and
  // ".." removes the element before it. At the root, ".." is dropped; in a relative path it stays
  // when nothing is left to remove. Windows style accepts both slashes and writes backslashes. It
  // keeps a drive such as C: and a \\host\share prefix that ".." cannot climb above.
  const Case cases[] = {
      {Style::kPosix, "", "."},
      {Style::kPosix, "/", "/"},
      {Style::kPosix, "//a//b/", "/a/b"},
      {Style::kPosix, "a/./b/.", "a/b"},
      {Style::kPosix, "a/b/../c", "a/c"},
      {Style::kPosix, "a/..", "."},
      {Style::kPosix, "/../a/..", "/"},
      {Style::kPosix, "../../a/b/../c", "../../a/c"},
      {Style::kPosix, "a/../../b", "../b"},
      {Style::kPosix, "a\\b", "a\\b"},  // not a separator here
      {Style::kWindows, "a/b\\c/", "a\\b\\c"},
      {Style::kWindows, "C:/a/./b/../c/", "C:\\a\\c"},
      {Style::kWindows, "C:\\..\\a", "C:\\a"},
      {Style::kWindows, "C:", "C:."},
      {Style::kWindows, "c:a\\..\\b", "c:b"},
      {Style::kWindows, "\\\\host\\share", "\\\\host\\share"},
      {Style::kWindows, "//host/share/a/../..", "\\\\host\\share\\"},
      {Style::kWindows, "\\\\\\a", "\\a"},  // three separators: no share, just the root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.in, c.style), c.out) << c.in;
  }
}

TEST(PathRules, Join) {
  EXPECT_EQ(Join({"/a/", "b", "c"}, Style::kPosix), "/a/b/c");
  // Empty elements are skipped, so a leading empty part does not make the result absolute.
  EXPECT_EQ(Join({"", ".Quelta", "default"}, Style::kPosix), ".Quelta/default");
  EXPECT_EQ(Join({"a//b", "", "./c/", ".."}, Style::kPosix), "a/b");
  // When every element is empty the result is the empty string, not the "." that Clean gives.
  EXPECT_EQ(Join({"", ""}, Style::kPosix), "");
  EXPECT_EQ(Join({"C:\\Users\\A\\AppData\\Roaming", ".Quelta", "default"}, Style::kWindows),
            "C:\\Users\\A\\AppData\\Roaming\\.Quelta\\default");
  EXPECT_EQ(Join({"", ".Quelta", "default"}, Style::kWindows), ".Quelta\\default");
  EXPECT_EQ(Join({"W", "/bin", "windows", "QueltaDefault.exe"}, Style::kWindows),
            "W\\bin\\windows\\QueltaDefault.exe");
  // The platform's own functions use the native rules.
  EXPECT_EQ(platform::JoinPath({"a", "/b/"}), std::string("a") + Separator() + "b");
}

}  // namespace
}  // namespace quelta::platform::path_rules
