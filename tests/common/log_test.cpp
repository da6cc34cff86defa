/*
 * Runs the logging calls end to end. Before Init every line goes to standard error. After Init,
 * lines go to standard output and then to the rotating log file, and Fatal writes its line and
 * exits with status 1. A failed write is reported on standard error. Tests that call Init run
 * inside EXPECT_EXIT, whose child process takes the global logger state with it; RedirectOutputs
 * in the child sends both streams to files that the parent reads once the child has ended.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "temp_profile.h"
#include "test_files.h"

namespace quelta::log {
namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;
using testing::ReadFile;
using testing::TempDir;

// Sends this process's standard output and error to the files "stdout" and "stderr" in
// dir; the death tests' child processes use it so the parent can read both.
void RedirectOutputs(const fs::path& dir) {
  // Pending stdio buffers are flushed first so output written before the switch does not land in
  // the new files.
  std::fflush(nullptr);
  for (const auto& [fd, name] : {std::pair{STDOUT_FILENO, "stdout"}, {STDERR_FILENO, "stderr"}}) {
    const int file = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // dup2 points the standard descriptor at the file, after which the descriptor returned by open
    // is no longer needed.
    dup2(file, fd);
    close(file);
  }
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LogCall, TagsTheCallerAndWritesToStandardErrorBeforeInit) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // This is the line number of the Info call below, which its source tag must report; Error sits
  // on the following line.
  const int line = __LINE__ + 1;
  Info("value:", 42, 7);
  Error(Status::Failed("disk full"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");

  const std::string source = "source=\"log_test.cpp:";
  const std::string func =
      "\" source_func=\"quelta::log::{anonymous}::"
      "LogCall_TagsTheCallerAndWritesToStandardErrorBeforeInit_Test::TestBody\"\n";
  // The time depends on the clock and the zone, so it is matched by shape and replaced with T
  // before the exact comparison.
  const std::regex time(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re");
  // "value:" and 42 join without a space, while 42 and 7 get one, and that space forces quotes.
  // The Status text becomes the error line's message.
  EXPECT_EQ(std::regex_replace(err, time, "time=T "),
            "time=T level=info msg=\"value:42 7\" " + source + std::to_string(line) + func +
                "time=T level=error msg=\"disk full\" " + source + std::to_string(line + 1) + func);
}

TEST(LogOutputsDeathTest, AfterInitLinesGoToStandardOutputThenTheFile) {
  const TempDir temp;
  const fs::path tmp = temp.path();
  const fs::path log = tmp / ".Quelta" / "log";
  // The empty pattern accepts any standard error from the child; the real checks read the
  // redirected files afterwards.
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        Info("before");
        Init(log.string(), 1 << 20);
        Info("after");
        std::exit(0);  // the file's cleanup thread is joined at exit
      },
      ExitedWithCode(0), "");
  const std::string out = ReadFile(tmp / "stdout");
  const std::string err = ReadFile(tmp / "stderr");
  // The line logged before Init reached standard error only, and the line logged after it reached
  // standard output only.
  EXPECT_EQ(LineCount(err), 1u);
  EXPECT_NE(err.find(" msg=before "), std::string::npos) << err;
  EXPECT_EQ(LineCount(out), 1u);
  EXPECT_NE(out.find(" msg=after "), std::string::npos) << out;
  // The file holds exactly the bytes written to standard output.
  EXPECT_EQ(ReadFile(log), out);
}

TEST(LogOutputsDeathTest, InitUsesTheLogFileInTheRoamingFolder) {
  const testing::TempProfile profile;
  const fs::path tmp = profile.path();
  // The child ends with std::_Exit, which skips exit handlers, so the file must already hold the
  // line when Info returns.
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        Init();
        Info("hello");
        std::_Exit(0);
      },
      ExitedWithCode(0), "");
  // With no arguments, Init puts the log under the profile's roaming folder as .Quelta/log.
  EXPECT_NE(ReadFile(tmp / "roaming" / ".Quelta" / "log").find(" msg=hello "), std::string::npos);
}

// Threads log while the file rotates: every line arrives whole and once, on standard
// output and in the files, and the backups are compressed by the time the process ends.
TEST(LogOutputsDeathTest, LinesFromManyThreadsStayWhole) {
  // Four threads of 200 lines make 800 lines, each identified by its thread and line number.
  constexpr int kThreads = 4, kLines = 200;
  const TempDir temp;
  const fs::path tmp = temp.path();
  const fs::path dir = tmp / "logs";
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        Init((dir / "log").string(), 48 * 1024);  // a few rotations, no backup dropped
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          // Lines from different threads may interleave in any order, but each must arrive as one
          // piece.
          threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Info("thread:", t, " line:", i);
          });
        }
        for (std::thread& th : threads) th.join();
        std::exit(0);
      },
      ExitedWithCode(0), "");

  // The regex must match the whole line, so two lines spliced together or a line cut short fail
  // it.
  const std::regex line_re(R"re(time="[^"]+" level=info msg="thread:(\d) line:(\d+)" source="log_test\.cpp:\d+" source_func="[^"]+")re");
  const auto collect = [&](const std::string& text) {
    std::multiset<std::string> seen;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(std::regex_match(line, m, line_re)) << line;
      // A line that did not match leaves m empty, so the raw line is stored instead and shows up
      // in the multiset difference.
      seen.insert(m.size() > 2 ? m[1].str() + "/" + m[2].str() : line);
    }
    return seen;
  };
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) expected.insert(std::to_string(t) + "/" + std::to_string(i));
  }
  // A multiset catches lost lines and duplicated lines alike.
  EXPECT_EQ(collect(ReadFile(tmp / "stdout")), expected);

  std::string in_files;
  int backups = 0;
  // Every entry other than the live file must already end in .gz, because std::exit in the child
  // ran the cleanup that compresses backups.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "log") {
      in_files += ReadFile(e.path());
    } else {
      EXPECT_EQ(e.path().extension(), ".gz") << e.path();
      in_files += testing::Gunzip(e.path());
      ++backups;
    }
  }
  // At least one rotation took place, and together the files hold each line exactly once.
  EXPECT_GE(backups, 1);
  EXPECT_EQ(collect(in_files), expected);
}

TEST(LogOutputsDeathTest, FatalWritesItsLineAndExitsWithOne) {
  // Without Init the fatal line goes to standard error, where EXPECT_EXIT's pattern looks for it.
  EXPECT_EXIT(Fatal("listen:", "address in use"), ExitedWithCode(1),
              "level=fatal msg=\"listen:address in use\" source=");

  const TempDir temp;
  const fs::path tmp = temp.path();
  const fs::path log = tmp / "log";
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        Init(log.string(), 1 << 20);
        Fatal("bye");
      },
      ExitedWithCode(1), "");
  const std::string out = ReadFile(tmp / "stdout");
  EXPECT_NE(out.find(" level=fatal msg=bye "), std::string::npos) << out;
  EXPECT_EQ(ReadFile(log), out);
  // After Init the fatal line goes only to standard output and the file.
  EXPECT_EQ(ReadFile(tmp / "stderr"), "");
}

TEST(LogOutputsDeathTest, FailedWritesAreReportedOnStandardError) {
  const TempDir temp;
  const fs::path tmp = temp.path();
  const fs::path log = tmp / "log";
  // Standard output is pointed at /dev/full, where every write fails for lack of space. The line
  // is dropped, one message goes to standard error, and the log file is never created.
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        Init(log.string(), 1 << 20);
        Info("lost");
        std::_Exit(0);
      },
      ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(tmp / "stderr"),
            "Failed to write to log, write /dev/stdout: No space left on device\n");
  EXPECT_FALSE(fs::exists(log));  // a line that failed on standard output skips the file

  // A regular file named file makes the folder tmp/file impossible to create. The file write fails
  // with Not a directory, while standard output still gets the line.
  testing::WriteFile(tmp / "file", "");
  EXPECT_EXIT(
      {
        RedirectOutputs(tmp);
        Init((tmp / "file" / "log").string(), 1 << 20);
        Info("kept");
        std::_Exit(0);
      },
      ExitedWithCode(0), "");
  EXPECT_NE(ReadFile(tmp / "stdout").find(" msg=kept "), std::string::npos);
  EXPECT_EQ(ReadFile(tmp / "stderr"),
            "Failed to write to log, can't make directories for new logfile: Not a directory\n");
}

}  // namespace
}  // namespace quelta::log
