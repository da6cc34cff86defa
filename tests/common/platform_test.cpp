/*
 * Checks the platform layer against the live process and environment. ReadRoots and the home
 * functions run under variables set by ScopedEnv, Exists runs on a temporary folder, and
 * KillIfExist runs on real processes. Child spawns sleep under a chosen executable and argv[0],
 * and waits until the new image shows in /proc. It kills and reaps that process if the test did
 * not.
 */
#include "common/platform.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include "scoped_env.h"

// posix_spawn hands the current environment to the child through this variable.
extern char** environ;

namespace quelta::platform {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

// Passing kUnset in ScopedEnv::Settings removes the variable for the test.
constexpr std::nullopt_t kUnset = std::nullopt;

TEST(Platform, ReadRoots) {
  struct Case {
    std::string name;
    ScopedEnv::Settings env;
    std::string global, cache, system;
  };
  // Each root has its own chain. Global tries APPDATA, then XDG_CONFIG_HOME, then HOME/.config.
  // Cache tries LOCALAPPDATA, then XDG_CACHE_HOME, then HOME/.cache. System is PROGRAMDATA or else
  // /etc/xdg. An empty value counts as unset, and the trailing slash of "/h/" is not doubled in
  // the result.
  const Case cases[] = {
      {"application-data variables win",
       {{"APPDATA", "/r"}, {"LOCALAPPDATA", "/l"}, {"PROGRAMDATA", "/p"},
        {"XDG_CONFIG_HOME", "/xc"}, {"XDG_CACHE_HOME", "/xk"}, {"HOME", "/h"}},
       "/r", "/l", "/p"},
      {"XDG folders next",
       {{"APPDATA", kUnset}, {"LOCALAPPDATA", ""}, {"PROGRAMDATA", kUnset},
        {"XDG_CONFIG_HOME", "/xc"}, {"XDG_CACHE_HOME", "/xk"}, {"HOME", "/h"}},
       "/xc", "/xk", "/etc/xdg"},
      {"then the home folder",
       {{"APPDATA", kUnset}, {"LOCALAPPDATA", kUnset}, {"PROGRAMDATA", kUnset},
        {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", kUnset}, {"HOME", "/h/"}},
       "/h/.config", "/h/.cache", "/etc/xdg"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env);
    const Roots roots = ReadRoots();
    EXPECT_EQ(roots.global, c.global) << c.name;
    EXPECT_EQ(roots.cache, c.cache) << c.name;
    EXPECT_EQ(roots.system, std::vector<std::string>{c.system}) << c.name;
  }
}

TEST(Platform, HomeAndDownloads) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const std::string account_home = account->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  // HOME wins when it has a value; when it is unset or empty, the account's home from the password
  // database is used instead.
  const Case cases[] = {
      {"/home/u", "/home/u"},
      {kUnset, account_home},
      {"", account_home},
  };
  for (const Case& c : cases) {
    ScopedEnv env(ScopedEnv::Settings{{"HOME", c.home}});
    EXPECT_EQ(UserHomeDir(), c.expected);
    EXPECT_EQ(Downloads(), JoinPath({c.expected, "Downloads"}));
    Result<std::string> home = Home();
    ASSERT_TRUE(home.ok()) << home.status().text();
    EXPECT_EQ(*home, c.expected);
  }
}

TEST(Platform, Exists) {
  TempDir dir;
  EXPECT_TRUE(Exists(dir.path()));
  EXPECT_FALSE(Exists(dir.path() + "/missing"));
}

// The first argument of a process, from its /proc/<pid>/cmdline.
std::string firstArgument(const std::string& cmdline_path) {
  // /proc/<pid>/cmdline holds the arguments separated by NUL bytes, so reading up to the first NUL
  // gives argv[0]; a missing file gives an empty string.
  std::ifstream in(cmdline_path);
  std::string arg;
  std::getline(in, arg, '\0');
  return arg;
}

// A child started as `executable` with argv[0] `arg0`; reaped on destruction.
class Child {
 public:
  Child(const std::string& executable, const std::string& arg0) {
    // sleep 30 keeps the child alive well past the test. argv[0] is chosen freely, so the name
    // seen in /proc can differ from the executable.
    char* argv[] = {const_cast<char*>(arg0.c_str()), const_cast<char*>("30"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv, environ), 0);
    // posix_spawn can return before the exec; until then the child runs as this test.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    // The loop polls at most 1000 times every 2 ms, about two seconds; if the exec is not seen by
    // then, the test goes on anyway.
    for (int i = 0; i < 1000 && firstArgument(cmdline) != arg0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~Child() {
    // A child the test did not reap is killed and waited for, so no sleep process or zombie
    // outlives the test.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The signal that ended the child, waiting for it; 0 when it was not ended by one.
  int WaitSignal() {
    int status = 0;
    // reaped_ records a successful wait so the destructor does not wait again on a pid already
    // collected.
    reaped_ = waitpid(pid_, &status, 0) == pid_;
    return reaped_ && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(Platform, KillIfExist) {
  TempDir dir;
  // The process id makes every name specific to this test run.
  const std::string tag = std::to_string(getpid());
  const std::string copy = dir.path() + "/qk" + tag;
  std::filesystem::copy_file("/bin/sleep", copy);
  // owner_all ensures the owner can execute the copy.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string link = dir.path() + "/ql" + tag;
  std::filesystem::create_symlink("/bin/sleep", link);
  // Longer than the 15 characters the kernel keeps of a process name.
  const std::string long_name = "quelta-kill-test-" + tag;
  const std::string long_copy = dir.path() + "/" + long_name;
  std::filesystem::copy_file(copy, long_copy);

  struct Case {
    std::string what, executable, arg0, image_name;
  };
  // KillIfExist must find the process in four ways: by its executable's file name, and by the
  // symlink name it was started through while the image is /bin/sleep. It must also find it by the
  // base name of argv[0] alone, and by a full name longer than the kernel keeps.
  const Case cases[] = {
      {"executable's name", copy, copy, "qk" + tag},
      {"symlink's name, as the engine is started", link, "ql" + tag, "ql" + tag},
      {"argv[0] only", "/bin/sleep", "/x/qa" + tag, "qa" + tag},
      {"name past the kernel's limit", long_copy, long_copy, long_name},
  };
  for (const Case& c : cases) {
    Child child(c.executable, c.arg0);
    Result<bool> killed = KillIfExist(c.image_name);
    ASSERT_TRUE(killed.ok()) << c.what << ": " << killed.status().text();
    EXPECT_TRUE(*killed);
    // SIGKILL is expected, and the wait reaps the child.
    EXPECT_EQ(child.WaitSignal(), SIGKILL) << c.what;
    // Nothing left to end.
    Result<bool> again = KillIfExist(c.image_name);
    // With the child reaped, a second call fails with a message saying no process was found.
    EXPECT_FALSE(again.ok()) << c.what;
    EXPECT_NE(again.status().text().find("no process"), std::string::npos);
  }
}

TEST(Platform, KillIfExistIgnoresZombiesAndOtherNames) {
  TempDir dir;
  const std::string name = "qz" + std::to_string(getpid());
  const std::string copy = dir.path() + "/" + name;
  std::filesystem::copy_file("/bin/sleep", copy);
  Child child(copy, copy);
  // A name that only shares a prefix with the running one does not match.
  EXPECT_FALSE(KillIfExist(name + "x").ok());
  ASSERT_TRUE(KillIfExist(name).ok());
  // Not reaped yet: the zombie has ended and does not count again.
  EXPECT_FALSE(KillIfExist(name).ok());
  // Reaping here also keeps the destructor from killing the child again.
  EXPECT_EQ(child.WaitSignal(), SIGKILL);
}

}  // namespace
}  // namespace quelta::platform
