/*
 * Checks RotatingFile, which appends lines to one file and creates the folder and the owner-only
 * file on the first write. Before a write would take the file past its size limit, it moves the
 * file to a backup named log-<UTC time to the millisecond>, which ends up gzip-compressed. A
 * cleanup pass after opening keeps only the three newest backups and leaves unrelated entries
 * alone. Names and BackupName let the tests predict and order backup names.
 */
#include "common/rotating_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <set>

#include "scoped_env.h"
#include "test_files.h"

namespace quelta::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::Gunzip;
using testing::ReadFile;
using testing::WriteFile;

// Sorted: "log" first, then the backups oldest first.
std::vector<std::string> Names(const fs::path& dir) {
  // Backup names have fixed-width fields, so plain sorting puts them in time order, and "log"
  // sorts before all of them as their prefix.
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// "log-2024-05-01T02-20-30.123" for the moment t in UTC.
std::string BackupName(system_clock::time_point t) {
  // The moment is split into whole seconds, formatted in UTC, plus the leftover milliseconds as
  // three digits, so 02:20:30.999 gives log-2024-05-01T02-20-30.999.
  const std::time_t secs = system_clock::to_time_t(floor<seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "log-%Y-%m-%dT%H-%M-%S", &tm);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d",
                static_cast<int>(duration_cast<milliseconds>(t - floor<seconds>(t)).count()));
  return std::string(buf) + ms;
}

// The mask keeps only the permission bits, so results compare directly with perms values.
fs::perms Perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

class RotatingFileTest : public ::testing::Test {
 private:
  // tmp_ is declared before dir_ and path_, so the temporary folder exists when their initializers
  // read its path.
  testing::TempDir tmp_;

 protected:
  // sub is not created here, so the tests can see when RotatingFile makes the folder itself.
  fs::path dir_ = fs::path(tmp_.path()) / "sub";
  fs::path path_ = dir_ / "log";
};

TEST_F(RotatingFileTest, OpensWithFirstLineAndAppends) {
  {
    RotatingFile file(path_.string(), 100);
    // Opening alone creates nothing; the folder and the file appear on the first write.
    EXPECT_FALSE(fs::exists(dir_));
    ASSERT_TRUE(file.Write("one\n").ok());
    EXPECT_EQ(Perms(path_), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Reopening an existing file appends to it rather than truncating or rotating it.
  RotatingFile file(path_.string(), 100);
  ASSERT_TRUE(file.Write("two\n").ok());
  EXPECT_EQ(ReadFile(path_), "one\ntwo\n");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"log"});
}

TEST_F(RotatingFileTest, RotatesBeforePassingTheLimit) {
  // A zone at +05:30 would shift a local-time stamp by hours, and the bounds below would catch
  // that.
  testing::ScopedEnv tz(testing::ScopedEnv::Settings{{"TZ", "<+0530>-5:30"}});  // the stamp must still be UTC
  const std::string line = "123456789\n";
  // The name carries only milliseconds, so the lower bound is cut to milliseconds as well.
  const system_clock::time_point before = floor<milliseconds>(system_clock::now());
  std::string first;
  {
    RotatingFile file(path_.string(), 100);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(file.Write(line).ok());
    first = ReadFile(path_);
    // Ten lines of 10 bytes come to exactly 100 bytes.
    EXPECT_EQ(first.size(), 100u);  // reaching the limit exactly is allowed
    // Adding group read lets the checks below show that both the new file and the backup copy the
    // old file's mode.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // 100 + 5 would pass the limit, so the file rotates before this write.
    ASSERT_TRUE(file.Write("next\n").ok());
  }
  const system_clock::time_point after = system_clock::now();
  EXPECT_EQ(ReadFile(path_), "next\n");
  EXPECT_EQ(Perms(path_), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const std::vector<std::string> names = Names(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "log");
  const std::string backup = names[1];
  ASSERT_TRUE(std::regex_match(backup, std::regex(R"(log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.gz)")))
      << backup;
  // For these names string order equals time order, so the stamp must lie between the two clock
  // readings.
  EXPECT_GE(backup, BackupName(before) + ".gz");
  EXPECT_LE(backup, BackupName(after) + ".gz");
  EXPECT_EQ(Gunzip(dir_ / backup), first);
  EXPECT_EQ(Perms(dir_ / backup), Perms(path_));
}

TEST_F(RotatingFileTest, RotatesAFullFileAtOpen) {
  fs::create_directories(dir_);
  WriteFile(path_, std::string(95, 'x'));
  RotatingFile file(path_.string(), 100);
  // The 95-byte file found at open went to a backup, and this line began a fresh file.
  ASSERT_TRUE(file.Write("12345").ok());  // 95 + 5 reaches the limit
  EXPECT_EQ(ReadFile(path_), "12345");
  EXPECT_EQ(Names(dir_).size(), 2u);
}

TEST_F(RotatingFileTest, RefusesALineOverTheLimit) {
  RotatingFile file(path_.string(), 100);
  // A single write longer than the limit can never fit, so it is refused before anything is
  // created.
  const Status s = file.Write(std::string(101, 'x'));
  EXPECT_EQ(s.text(), "write length 101 exceeds maximum file size 100");
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(RotatingFileTest, KeepsTheThreeNewestBackupsCompressed) {
  {
    RotatingFile file(path_.string(), 20);
    for (int i = 1; i <= 7; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "line %d ............\n", i);  // 20 bytes: one a file
      ASSERT_TRUE(file.Write(line).ok());
    }
  }
  const std::vector<std::string> names = Names(dir_);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "log");
  EXPECT_EQ(ReadFile(path_), "line 7 ............\n");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(names[i].ends_with(".gz")) << names[i];
    EXPECT_EQ(Gunzip(dir_ / names[i]), "line " + std::to_string(i + 3) + " ............\n");
  }
}

TEST_F(RotatingFileTest, CleanupDropsOldAndSurplusBackupsOnly) {
  fs::create_directories(dir_);
  const system_clock::time_point now = system_clock::now();
  const std::string day1 = BackupName(now - hours(24)), day2 = BackupName(now - hours(48)),
                    day3 = BackupName(now - hours(72)), day4 = BackupName(now - hours(96)),
                    day8 = BackupName(now - hours(8 * 24)), day9 = BackupName(now - hours(9 * 24));
  // None of these names match a backup exactly. They have no stamp, an invalid month, two-digit
  // milliseconds, a wrong suffix, nothing after log, an unrelated name or a different prefix, and
  // each must survive untouched.
  const std::vector<std::string> foreign = {
      "log-notastamp", "log-2024-13-01T00-00-00.000", "log-2024-05-01T02-20-30.12",
      day8 + ".txt",   "log.gz",                       "other",
      "logs-" + day9.substr(4)};
  for (const std::string& name : foreign) WriteFile(dir_ / name, name);
  fs::create_directories(dir_ / day9 / "inside");  // a folder named like a backup
  WriteFile(dir_ / day1, "day1");
  WriteFile(dir_ / (day1 + ".gz"), "stale");  // a backup and its .gz count as one
  WriteFile(dir_ / (day2 + ".gz"), "day2 compressed");
  WriteFile(dir_ / day3, "day3");
  WriteFile(dir_ / (day4 + ".gz"), "fourth newest");
  WriteFile(dir_ / day8, "too old");
  WriteFile(dir_ / (day9 + ".gz"), "too old");
  {
    RotatingFile file(path_.string(), 100);
    ASSERT_TRUE(file.Write("x\n").ok());  // the first open asks for a pass
  }
  std::set<std::string> expected(foreign.begin(), foreign.end());
  // The three newest backups are kept, each now compressed, along with every foreign entry and the
  // day9 folder. day1 was compressed over its stale .gz, day2 stays exactly as it was, and day4,
  // day8 and day9.gz are removed.
  expected.insert({"log", day9, day1 + ".gz", day2 + ".gz", day3 + ".gz"});
  const std::vector<std::string> names = Names(dir_);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(Gunzip(dir_ / (day1 + ".gz")), "day1");
  EXPECT_EQ(Gunzip(dir_ / (day3 + ".gz")), "day3");
  EXPECT_EQ(ReadFile(dir_ / (day2 + ".gz")), "day2 compressed");
  for (const std::string& name : foreign) EXPECT_EQ(ReadFile(dir_ / name), name);
  // A folder named like a backup is not treated as one.
  EXPECT_TRUE(fs::exists(dir_ / day9 / "inside"));
}

}  // namespace
}  // namespace quelta::log
