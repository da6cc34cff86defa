/*
 * Runs the engine as a child process and reports how it ended. Spawn wires stdin to /dev/null and
 * stdout and stderr to pipes whose read ends the object keeps. It closes every other descriptor in
 * the child and opens a pidfd so the exit can be awaited on the executor. Wait waits on that
 * pidfd, reaps the child with waitpid, sets reaped_, and turns the wait status into a Status.
 * Signal refuses after reaping, and the destructor kills and reaps a child that was never reaped.
 */
#include "engine/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace quelta::engine {
namespace {

namespace asio = boost::asio;

Status Errno(std::string_view what, int err) {
  return Status::Failed(std::string(what) + ": " + std::generic_category().message(err));
}

// The texts Go's os/exec gives an unsuccessful end, which the monitor prints.
Status ExitOutcome(int wstatus) {
  // Exit code 0 is success; code 3 gives "exit status 3".
  if (WIFEXITED(wstatus)) {
    int code = WEXITSTATUS(wstatus);
    return code == 0 ? Status() : Status::Failed("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(wstatus)) {
    std::string name = strsignal(WTERMSIG(wstatus));
    // Only the first character of the signal description is lowercased.
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Status::Failed("signal: " + name);
  }
  return Status::Failed("exit status unknown");
}

// Closes whichever ends it still owns; Release hands one end out so the destructor skips it.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int Release(int i) { return std::exchange(fd[i], -1); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(asio::any_io_executor ex,
                                                          const std::string& cmd,
                                                          const std::vector<std::string>& args) {
  Pipe out, err;
  // O_CLOEXEC keeps these ends out of other children. The child gets its stdout and stderr through
  // dup2 copies.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return Errno("pipe", errno);

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.fa, err.fd[1], STDERR_FILENO);
  // The service's sockets and files are none of the engine's business.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, STDERR_FILENO + 1);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence rc.
  if (int rc = posix_spawn(&pid, cmd.c_str(), &fa.fa, nullptr, argv.data(), environ); rc != 0)
    return Errno("fork/exec " + cmd, rc);

  // Without a pidfd no object would own the child, so it is killed and reaped here to leave no
  // zombie.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Errno("pidfd_open", e);
  }
  // Only the read ends are kept. The write ends close when out and err are destroyed, so the
  // parent holds no write end of either pipe.
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(std::move(ex), pid, pidfd, out.Release(0), err.Release(0)));
}

ChildProcess::ChildProcess(asio::any_io_executor ex, pid_t pid, int pidfd, int out_fd,
                           int err_fd)
    : pid_(pid), pidfd_(ex, pidfd), out_(ex, out_fd), err_(ex, err_fd) {}

// Blocks in waitpid until the killed child is gone.
ChildProcess::~ChildProcess() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

asio::awaitable<Status> ChildProcess::Wait() {
  // A pidfd becomes readable once the process has exited.
  auto [ec] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                                         asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Status::Failed("wait: " + ec.message());
  int wstatus = 0;
  pid_t r;
  // waitpid is retried while a signal interrupts it.
  while ((r = ::waitpid(pid_, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) co_return Errno("wait", errno);
  // From here on, Signal and the destructor leave pid_ alone.
  reaped_ = true;
  co_return ExitOutcome(wstatus);
}

Status ChildProcess::Signal(int sig) {
  // After reaping, the pid may already name another process.
  if (reaped_) return Status::Failed("process already finished");
  // Any kill failure is reported with its errno text.
  if (::kill(pid_, sig) != 0) return Errno("kill", errno);
  return Status();
}

}  // namespace quelta::engine
