#include "common/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "common/path_rules.h"

namespace quelta::platform {
namespace {

constexpr path_rules::Style kStyle = path_rules::Style::kPosix;

// An unset and an empty variable mean the same, as the XDG conventions have it.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

Status errnoFailure(std::string_view op, const std::string& path, int err) {
  return Status::Failed(std::string(op) + " " + path + ": " + std::strerror(err));
}

std::string accountHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// Plain read(2): a /proc file of a process that ends mid-read fails with ESRCH, which
// the stream library turns into an exception. Whatever was read so far is returned.
std::string readWhole(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return content;
}

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The process state letter from /proc/<pid>/stat, or nullopt when the process is gone.
// The name in parentheses may hold anything, so the state follows the last ')'.
std::optional<char> processState(const std::string& proc_dir) {
  const std::string stat = readWhole(proc_dir + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Whether the process in proc_dir runs under image_name: its kernel name (set from the
// executable's file name, so a symlink's name counts) or the base name of its argv[0].
bool runsAs(const std::string& proc_dir, const std::string& image_name) {
  std::string comm = readWhole(proc_dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm == image_name) return true;
  const std::string cmdline = readWhole(proc_dir + "/cmdline");
  return baseName(std::string_view(cmdline.c_str())) == image_name;
}

// SIGKILL takes effect asynchronously; wait (bounded) until the process is gone or a
// zombie, so that a successor can take its port.
void awaitEnd(const std::string& proc_dir) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<char> state = processState(proc_dir);
    if (!state || *state == 'Z' || *state == 'X') return;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

char Separator() { return '/'; }

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return path_rules::Join(parts, kStyle);
}

std::string CleanPath(std::string_view path) { return path_rules::Clean(path, kStyle); }

Roots ReadRoots() {
  Roots roots;
  const std::string home = UserHomeDir();
  auto pick = [&](const char* name, const char* xdg_name, std::string_view home_child) {
    std::string v = env(name);
    if (v.empty()) v = env(xdg_name);
    if (v.empty()) v = JoinPath({home, home_child});
    return v;
  };
  roots.global = pick("APPDATA", "XDG_CONFIG_HOME", ".config");
  roots.cache = pick("LOCALAPPDATA", "XDG_CACHE_HOME", ".cache");
  std::string system = env("PROGRAMDATA");
  roots.system.push_back(system.empty() ? "/etc/xdg" : system);
  return roots;
}

std::string UserHomeDir() {
  std::string home = env("HOME");
  return home.empty() ? accountHome() : home;
}

std::string Downloads() { return JoinPath({UserHomeDir(), "Downloads"}); }

Result<std::string> Home() {
  std::string home = UserHomeDir();
  if (home.empty()) return Status::Failed("$HOME is not defined and the user record has no home folder");
  return home;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

std::string_view PlatformFolder() { return "linux"; }

std::string_view ExecutableSuffix() { return ""; }

Status ReplaceFile(const std::string& path, std::string_view data) {
  std::string temp = path + ".tmp-XXXXXX";
  // mkstemp creates the file owner-only (0600); the mode survives the rename.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errnoFailure("create", temp, errno);
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return errnoFailure(op, temp, err);
  };
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errnoFailure("close", temp, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errnoFailure("rename", path, err);
  }
  // The rename itself is durable only once the folder is flushed; not being able to is
  // no reason to report the save as failed.
  const std::string folder = path.find('/') == std::string::npos ? "." : CleanPath(path + "/..");
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Status();
}

Result<bool> KillIfExist(const std::string& image_name) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> proc(opendir("/proc"));
  if (!proc) return errnoFailure("open", "/proc", errno);
  const uid_t uid = geteuid();
  const pid_t self = getpid();
  std::vector<std::string> ended;
  Status kill_failure;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
    // A zombie has already ended; it only waits for its parent.
    const std::optional<char> state = processState(dir);
    if (!state || *state == 'Z' || *state == 'X' || !runsAs(dir, image_name)) continue;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
      ended.push_back(dir);
    } else if (errno != ESRCH) {
      kill_failure = errnoFailure("kill", std::to_string(pid), errno);
    }
  }
  for (const std::string& dir : ended) awaitEnd(dir);
  if (!ended.empty()) return true;
  if (!kill_failure.ok()) return kill_failure;
  return Status::Failed("no process named \"" + image_name + "\" found");
}

}  // namespace quelta::platform
