/*
 * Tests the configdir lookup of per-user, system-wide, cache and local config folders inside a
 * TempProfile, with the expected roots named roaming, programdata and local under the profile
 * path. Query flattens QueryFolders into comparable path and type pairs. The tests cover which
 * folders each ConfigType returns and in what order, that the roots are captured once until
 * InitRoots runs again, and the file helpers on a single folder.
 */
#include "common/config_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "temp_profile.h"

namespace quelta::configdir {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::ScopedEnv;
using quelta::testing::TempProfile;
namespace fs = std::filesystem;

// Path and type with defaulted equality, so whole result vectors compare at once.
struct Folder {
  std::string path;
  ConfigType type;
  bool operator==(const Folder&) const = default;
};

// Lets gtest print a Folder in failure messages, with the type as its number.
void PrintTo(const Folder& f, std::ostream* os) {
  *os << "{" << f.path << ", " << static_cast<std::int64_t>(f.type) << "}";
}

class ConfigDirTest : public ::testing::Test {
 protected:
  std::string in(std::string_view root, std::string_view rest) const {
    return profile_.path() + "/" + std::string(root) + "/" + std::string(rest);
  }

  TempProfile profile_;
};

std::vector<Folder> Query(const ConfigDir& dir, ConfigType type) {
  std::vector<Folder> out;
  for (const Config& c : dir.QueryFolders(type)) out.push_back({c.Path, c.Type});
  return out;
}

// Only the per-user and local folders exist on disk. System, Global and Cache each give their one
// folder, and All lists local first, then global, then system. Existing keeps only those found on
// disk. Local is empty when LocalPath is unset, and the unknown value 42 gives the same result as
// All without a local folder.
TEST_F(ConfigDirTest, QueryFolders) {
  const std::string local = profile_.path() + "/mine";
  const Folder global{in("roaming", ".Quelta/default"), ConfigType::Global};
  const Folder system{in("programdata", ".Quelta/default"), ConfigType::System};
  const Folder cache{in("local", ".Quelta/default"), ConfigType::Cache};
  const Folder mine{local, ConfigType::Local};
  // Only the per-user folder and the local one exist.
  fs::create_directories(global.path);
  fs::create_directories(local);

  ConfigDir plain = New(".Quelta", "default");
  // A copy that differs only in LocalPath.
  ConfigDir with_local = plain;
  with_local.LocalPath = local;
  struct Case {
    const ConfigDir& dir;
    ConfigType type;
    std::vector<Folder> expected;
  };
  const Case cases[] = {
      {plain, ConfigType::System, {system}},
      {plain, ConfigType::Global, {global}},
      {plain, ConfigType::All, {global, system}},
      {plain, ConfigType::Existing, {global}},
      {plain, ConfigType::Local, {}},
      {plain, ConfigType::Cache, {cache}},
      {plain, static_cast<ConfigType>(42), {global, system}},
      {with_local, ConfigType::System, {system}},
      {with_local, ConfigType::Global, {global}},
      {with_local, ConfigType::All, {mine, global, system}},
      {with_local, ConfigType::Existing, {mine, global}},
      {with_local, ConfigType::Local, {mine}},
      {with_local, ConfigType::Cache, {cache}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query(c.dir, c.type), c.expected)
        << "local " << c.dir.LocalPath << ", type " << static_cast<int>(c.type);
  }
  // An empty first name drops that level, leaving the app name directly under roaming.
  EXPECT_EQ(Query(New("", "app"), ConfigType::Global),
            (std::vector<Folder>{{in("roaming", "app"), ConfigType::Global}}));
}

// The first New reads the roots from the environment. A changed APPDATA has no effect until
// InitRoots reads the roots again.
TEST_F(ConfigDirTest, RootsAreReadOnce) {
  const std::string before = New(".Quelta", "default").QueryFolders(ConfigType::Global)[0].Path;
  ScopedEnv changed(ScopedEnv::Settings{{"APPDATA", "/elsewhere"}});
  EXPECT_EQ(New(".Quelta", "default").QueryFolders(ConfigType::Global)[0].Path, before);
  InitRoots();
  EXPECT_EQ(New(".Quelta", "default").QueryFolders(ConfigType::Global)[0].Path,
            "/elsewhere/.Quelta/default");
}

TEST_F(ConfigDirTest, FileOperations) {
  const Config folder = New(".Quelta", "default").QueryFolders(ConfigType::Global)[0];

  // Missing folders are created on write, down to the file's own.
  ASSERT_TRUE(folder.WriteFile("sub/deeper/f.txt", "abc").ok());
  Result<std::string> read = folder.ReadFile("sub/deeper/f.txt");
  ASSERT_TRUE(read.ok()) << read.status().text();
  EXPECT_EQ(*read, "abc");

  // Create empties an existing file.
  {
    // Create truncates. Writing "xy" over "abc" leaves "xy", and a second Create with nothing
    // written leaves an empty file. Each block ends before the read so the stream is closed first.
    Result<std::fstream> created = folder.Create("sub/deeper/f.txt");
    ASSERT_TRUE(created.ok()) << created.status().text();
    *created << "xy";
  }
  EXPECT_EQ(*folder.ReadFile("sub/deeper/f.txt"), "xy");
  {
    Result<std::fstream> created = folder.Create("sub/deeper/f.txt");
    ASSERT_TRUE(created.ok());
  }
  EXPECT_EQ(*folder.ReadFile("sub/deeper/f.txt"), "");

  Result<std::string> missing = folder.ReadFile("nothing.conf");
  ASSERT_FALSE(missing.ok());
  // The failure text is "open", the full path, a colon, then the system's error text.
  EXPECT_EQ(missing.status().text(),
            "open " + in("roaming", ".Quelta/default/nothing.conf") + ": No such file or directory");

  // A parent that cannot be created fails both writers before any file is touched.
  ASSERT_TRUE(folder.WriteFile("blocker", "x").ok());
  Status write = folder.WriteFile("blocker/f.txt", "abc");
  EXPECT_FALSE(write.ok());
  EXPECT_EQ(write.text().rfind("mkdir ", 0), 0u) << write.text();
  EXPECT_FALSE(folder.Create("blocker/f.txt").ok());
  EXPECT_EQ(*folder.ReadFile("blocker"), "x");
}

}  // namespace
}  // namespace quelta::configdir
