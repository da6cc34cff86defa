/*
 * Checks the settings files kept in .Quelta/default under the temporary profile's roaming root.
 * SaveConfigToFile writes one key=value line per entry, strings as they are and other JSON values
 * as JSON text. It first runs CheckEntries, which refuses anything that would break the line
 * format, and ReadConfigFromFile parses the lines back into strings. Saves are owner-only, and a
 * failed or concurrent save leaves no partial file and no temporary file behind. CreateSessionFile
 * makes an empty session file once and keeps its content on later calls.
 */
#include "common/settings_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

#include "temp_profile.h"

namespace quelta::settings {
namespace {

namespace fs = std::filesystem;
using json::AnyMap;
using json::Value;

class SettingsFileTest : public ::testing::Test {
 protected:
  // This is where every settings file for the profile is expected to go.
  std::string folder() const { return profile_.path() + "/roaming/.Quelta/default"; }
  std::string file(std::string_view name) const { return folder() + "/" + std::string(name); }

  void Put(std::string_view name, std::string_view text) const {
    fs::create_directories(folder());
    // Binary mode keeps \r\n line ends exactly as written, which the reader cases rely on.
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string Get(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  quelta::testing::TempProfile profile_;
};

TEST_F(SettingsFileTest, Paths) {
  EXPECT_EQ(SettingsFolder(), folder());
  EXPECT_EQ(GetAppConfigPath(), file("AppConfig.conf"));
  // Any file name goes into the same folder.
  Result<std::string> saved = SaveConfigToFile(kEngineConfigFile, {{"a", Value("1")}});
  ASSERT_TRUE(saved.ok()) << saved.status().text();
  EXPECT_EQ(*saved, file("config.conf"));
}

TEST_F(SettingsFileTest, WritesOneLinePerEntry) {
  ASSERT_TRUE(SaveConfigToFile(kAppConfigFile, {{"dir", Value("/home/u/Downloads")},
                                                {"n", Value(5.0)},
                                                {"x", Value(nullptr)}})
                  .ok());
  // Each line ends with one space before the line feed; 5.0 is written as 5 and null as nothing.
  // An empty map leaves an empty file, not a missing one.
  EXPECT_EQ(Get(kAppConfigFile), "dir=/home/u/Downloads \nn=5 \nx= \n");
  ASSERT_TRUE(SaveConfigToFile(kAppConfigFile, {}).ok());
  EXPECT_EQ(Get(kAppConfigFile), "");
}

TEST_F(SettingsFileTest, RoundTrip) {
  struct Case {
    std::string what;
    AnyMap saved;
    AnyMap read;
  };
  boost::json::object obj{{"b", 1.5}, {"a", "x\ny"}};
  // Values with =, leading or trailing blanks or non-ASCII text survive intact, because only the
  // first = splits a line and the reader drops just the one space the writer adds. Non-string
  // values come back as strings holding their JSON text, with null as the empty string. The line
  // feed inside the object is escaped as \n, so the entry stays on one line.
  const Case cases[] = {
      {"one path", {{"dir", Value("/home/u/Downloads")}}, {{"dir", Value("/home/u/Downloads")}}},
      {"several, with blanks and \"=\" in values",
       {{"a", Value("x=y=z")}, {"b", Value("trailing ")}, {"c", Value(" lead")}, {"d", Value("")},
        {"e", Value("=")}, {"f", Value("é 😀")}},
       {{"a", Value("x=y=z")}, {"b", Value("trailing ")}, {"c", Value(" lead")}, {"d", Value("")},
        {"e", Value("=")}, {"f", Value("é 😀")}}},
      {"values of other kinds as JSON text",
       {{"n", Value(5.0)}, {"f", Value(0.1)}, {"t", Value(true)}, {"z", Value(nullptr)},
        {"l", boost::json::array{1.0, "a"}}, {"o", obj}},
       {{"n", Value("5")}, {"f", Value("0.1")}, {"t", Value("true")}, {"z", Value("")},
        {"l", Value(R"([1,"a"])")}, {"o", Value(R"({"a":"x\ny","b":1.5})")}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SaveConfigToFile(kAppConfigFile, c.saved).ok()) << c.what;
    Result<std::optional<AnyMap>> read = ReadConfigFromFile(kAppConfigFile);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.status().text();
    ASSERT_TRUE(read->has_value()) << c.what;
    EXPECT_EQ(**read, c.read) << c.what;
  }
}

TEST_F(SettingsFileTest, Reader) {
  struct Case {
    std::string text;
    std::optional<AnyMap> read;
  };
  // Reading splits at the first = and accepts CRLF line ends. It strips only one trailing space,
  // lets a later duplicate key win, skips lines without = and keeps a last line that has no line
  // feed. A file with no entries reads as an absent map rather than an error.
  const Case cases[] = {
      {"k=a=b\n", AnyMap{{"k", Value("a=b")}}},
      {"=v\n", AnyMap{{"", Value("v")}}},
      {"k=\n", AnyMap{{"k", Value("")}}},
      {"a=1 \r\nb=2\r\n\r\n", AnyMap{{"a", Value("1")}, {"b", Value("2")}}},
      {"k=v  \n", AnyMap{{"k", Value("v ")}}},
      {"k=1\nk=2\n", AnyMap{{"k", Value("2")}}},
      {"comment\nlast=no line feed", AnyMap{{"last", Value("no line feed")}}},
      {"", std::nullopt},
      {"no entry\n\n \n", std::nullopt},
  };
  for (const Case& c : cases) {
    Put(kAppConfigFile, c.text);
    Result<std::optional<AnyMap>> read = ReadConfigFromFile(kAppConfigFile);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(*read, c.read) << c.text;
  }
}

TEST_F(SettingsFileTest, MissingFileIsAFailure) {
  Result<std::optional<AnyMap>> read = ReadConfigFromFile(kAppConfigFile);
  ASSERT_FALSE(read.ok());
  // A missing file is an error naming the path and the system's message, unlike an empty file.
  EXPECT_EQ(read.status().text(), "open " + file(kAppConfigFile) + ": No such file or directory");
}

TEST_F(SettingsFileTest, RefusesWhatWouldBreakTheFormat) {
  struct Case {
    AnyMap conf;
    std::string named;  // the refused key as the message quotes it
  };
  // Keys may not be empty or contain =, a line feed or a carriage return; values may not contain a
  // line feed or carriage return. The message quotes the offending key with those characters
  // escaped.
  const Case cases[] = {
      {{{"", Value("x")}}, R"("")"},
      {{{"a=b", Value("x")}}, R"("a=b")"},
      {{{"a\nb", Value("x")}}, R"("a\nb")"},
      {{{"a\r", Value("x")}}, R"("a\r")"},
      {{{"ok", Value("x")}, {"p", Value("1\nevil=2")}}, R"("p")"},
      {{{"p", Value("1\r")}}, R"("p")"},
  };
  // An existing file lets each case show that a refused save leaves it untouched.
  Put(kAppConfigFile, "dir=/d \n");
  for (const Case& c : cases) {
    const Status check = CheckEntries(c.conf);
    EXPECT_FALSE(check.ok()) << c.named;
    EXPECT_NE(check.text().find(c.named), std::string::npos) << check.text();
    Result<std::string> saved = SaveConfigToFile(kAppConfigFile, c.conf);
    EXPECT_FALSE(saved.ok()) << c.named;
    // SaveConfigToFile fails with CheckEntries' own text before touching the file.
    EXPECT_EQ(saved.status().text(), check.text());
    EXPECT_EQ(Get(kAppConfigFile), "dir=/d \n") << c.named;
  }
  // An = inside a value and non-string values are accepted.
  EXPECT_TRUE(CheckEntries({{"k", Value("a=b")}, {"n", Value(1.0)}, {"o", Value(nullptr)}}).ok());
}

TEST_F(SettingsFileTest, SaveIsOwnerOnly) {
  // With a zero umask, the mode checked below is exactly what the save requests, 0600, and not
  // something the umask narrowed.
  const mode_t old_umask = umask(0);
  Result<std::string> saved = SaveConfigToFile(kAppConfigFile, {{"rpc-secret", Value("s")}});
  umask(old_umask);
  ASSERT_TRUE(saved.ok()) << saved.status().text();
  struct stat st{};
  ASSERT_EQ(stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside the saved one.
  EXPECT_EQ(Listing(), std::vector<std::string>{"AppConfig.conf"});
}

// A write that fails half way (here at the file size limit, which holds for root as
// well) leaves the old file whole and no temporary file behind.
TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFile) {
  ASSERT_TRUE(SaveConfigToFile(kAppConfigFile, {{"dir", Value("/old")}}).ok());
  const std::string big(4096, 'v');

  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // A 100-byte limit makes writing a 4096-byte value fail part way.
  small.rlim_cur = 100;
  // Ignoring SIGXFSZ makes the over-limit write fail with File too large instead of ending the
  // process.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<std::string> saved = SaveConfigToFile(kAppConfigFile, {{"dir", Value(big)}});
  // The limit and the handler are restored before any assertion can return early and leave them in
  // place.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.status().text().find("File too large"), std::string::npos)
      << saved.status().text();
  EXPECT_EQ(Get(kAppConfigFile), "dir=/old \n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"AppConfig.conf"});
}

TEST_F(SettingsFileTest, ConcurrentSavesNeverTear) {
  std::vector<AnyMap> maps;
  for (int i = 0; i < 4; ++i) {
    // The four maps have different sizes, 2000 to 3500 bytes, each filled with its own letter, so
    // a mix of two saves is easy to spot.
    maps.push_back({{"dir", Value(std::string(2000 + i * 500, static_cast<char>('a' + i)))},
                    {"n", Value(std::to_string(i))}});
  }
  {
    // The jthreads join when this block ends, so the read starts only after all 40 saves.
    std::vector<std::jthread> savers;
    for (const AnyMap& m : maps) {
      savers.emplace_back([&m] {
        for (int round = 0; round < 10; ++round) EXPECT_TRUE(SaveConfigToFile(kAppConfigFile, m).ok());
      });
    }
  }
  Result<std::optional<AnyMap>> read = ReadConfigFromFile(kAppConfigFile);
  ASSERT_TRUE(read.ok() && read->has_value());
  // The final file must equal one whole map.
  EXPECT_NE(std::find(maps.begin(), maps.end(), **read), maps.end());
  EXPECT_EQ(Listing(), std::vector<std::string>{"AppConfig.conf"});
}

TEST_F(SettingsFileTest, CreateSessionFile) {
  // The first call creates the session file empty and returns its path.
  Result<std::string> first = CreateSessionFile();
  ASSERT_TRUE(first.ok()) << first.status().text();
  EXPECT_EQ(*first, file("aria2.session"));
  EXPECT_EQ(Get(kSessionFile), "");
  EXPECT_TRUE(fs::exists(*first));

  Put(kSessionFile, "http://x/a\n gid=1\n");
  // A second call returns the same path and keeps the file's existing content.
  Result<std::string> second = CreateSessionFile();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(Get(kSessionFile), "http://x/a\n gid=1\n");
}

}  // namespace
}  // namespace quelta::settings
