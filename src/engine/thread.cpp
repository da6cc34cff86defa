/*
 * Runs the engine's launches for the shared Thread record. Fork ends leftovers, records a new
 * Launch as current, counts it live and spawns supervise, which starts the child with two output
 * relays and an exit watcher. Once ctx fires, supervise stops the process, closes its pipes and
 * waits until its exit report was taken. Only then does the live count drop, and at zero
 * none_live_ fires for WaitStopped.
 */
#include "engine/thread.h"

#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "common/platform.h"
#include "engine/child_process.h"

namespace quelta::engine {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The chunks each output queue holds before a relay has to wait, and the most bytes one pipe read
// takes.
constexpr std::size_t kOutputQueue = 10;
constexpr std::size_t kChunkSize = 32768;

}  // namespace

std::string GetOsCmd(std::string_view cmd_file) {
  std::string wd = platform::WorkingDirectory();
  std::string file = std::string(cmd_file) + std::string(platform::ExecutableSuffix());
  return platform::JoinPath({wd, "bin", platform::PlatformFolder(), file});
}

// Shared by one launch's tasks, so each launch keeps its own events after a restart replaces
// current_.
struct Thread::Launch {
  explicit Launch(const asio::any_io_executor& ex) : exited(ex), reported(ex) {}

  std::unique_ptr<ChildProcess> child;
  Event exited;    // the process has ended
  Event reported;  // its exit report was taken (or nobody takes reports any more)
};

Thread::Thread(asio::any_io_executor ex, std::string cmd, std::vector<std::string> opt,
               Options options)
    : Cmd(std::move(cmd)),
      Opt(std::move(opt)),
      StdOutChan(ex, kOutputQueue),
      StdErrChan(ex, kOutputQueue),
      IsExitChan(ex, 0),
      ex_(std::move(ex)),
      options_(std::move(options)) {}

void Thread::Fork(Event& ctx) {
  auto killed = platform::KillIfExist(options_.image_name);
  if (!killed.ok()) log::Info("check process error: ", killed.status().text());

  auto launch = std::make_shared<Launch>(ex_);
  current_ = launch;
  launched_at_ = std::chrono::steady_clock::now();
  // The first live launch after none were live gets a fresh event, because the old one has already
  // fired.
  if (live_++ == 0) none_live_ = std::make_shared<Event>(ex_);
  asio::co_spawn(ex_, supervise(ctx, std::move(launch)), asio::detached);
}

bool Thread::Running() const {
  return current_ && current_->child && !current_->exited.fired();
}

asio::awaitable<void> Thread::WaitStopped() {
  while (live_ > 0) {
    // Copied so the event outlives a Fork that replaces none_live_; the loop waits again when new
    // launches began in the meantime.
    auto none_live = none_live_;
    co_await none_live->Wait();
  }
}

void Thread::CloseChannels() {
  StdOutChan.close();
  StdErrChan.close();
  IsExitChan.close();
}

asio::awaitable<void> Thread::supervise(Event& ctx, std::shared_ptr<Launch> launch) {
  auto self = shared_from_this();
  // With no process, the failure is reported straight away, and the launch ends once that report
  // is taken.
  if (ctx.fired()) {
    co_await report(Status::Failed("context canceled"));
  } else if (auto child = ChildProcess::Spawn(ex_, Cmd, Opt); !child.ok()) {
    co_await report(child.status());
  } else {
    launch->child = std::move(*child);
    asio::co_spawn(ex_, relay(launch, false), asio::detached);
    asio::co_spawn(ex_, relay(launch, true), asio::detached);
    asio::co_spawn(ex_, waitExit(launch), asio::detached);

    // A process that exited early keeps its launch live until ctx fires; stop then returns
    // "process already finished", which is only logged.
    co_await ctx.Wait();
    log::Info("context exit signal", "context canceled");
    Status stopped = co_await stop(*launch);
    log::Info("exit engine process: ", stopped.ok() ? "<nil>" : stopped.text());
    boost::system::error_code ignored;
    // Closing the pipes cancels any pending read, so both relays end.
    launch->child->Out().close(ignored);
    launch->child->Err().close(ignored);
    co_await launch->reported.Wait();
  }
  if (--live_ == 0) none_live_->Fire();
}

asio::awaitable<void> Thread::relay(std::shared_ptr<Launch> launch, bool errors) {
  auto self = shared_from_this();
  auto& pipe = errors ? launch->child->Err() : launch->child->Out();
  auto& queue = errors ? StdErrChan : StdOutChan;
  std::string buf(kChunkSize, '\0');
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    // End of file, a closed pipe or any other read error ends the relay.
    if (ec) co_return;
    // Only the n bytes read are copied out; while the queue is full the send waits and the pipe
    // goes unread.
    auto [sent] = co_await queue.async_send({}, buf.substr(0, n), asio::as_tuple(asio::use_awaitable));
    if (sent) co_return;
  }
}

asio::awaitable<void> Thread::waitExit(std::shared_ptr<Launch> launch) {
  auto self = shared_from_this();
  Status outcome = co_await launch->child->Wait();
  // Fired before reporting, so Running turns false and stop sends no signal while the report waits
  // to be taken.
  launch->exited.Fire();
  co_await report(std::move(outcome));
  launch->reported.Fire();
}

// SIGTERM makes the engine save its session and exit; only one that does not exit in
// time is killed.
asio::awaitable<Status> Thread::stop(Launch& launch) {
  if (launch.exited.fired()) co_return Status::Failed("process already finished");
  if (Status s = launch.child->Signal(SIGTERM); !s.ok()) co_return s;
  asio::steady_timer grace(ex_, options_.stop_grace);
  // Whichever comes first ends the wait: with the default grace of 5000 ms, an engine still
  // running after five seconds is killed.
  co_await (grace.async_wait(asio::use_awaitable) || launch.exited.Wait());
  if (launch.exited.fired()) co_return Status();
  co_return launch.child->Signal(SIGKILL);
}

asio::awaitable<void> Thread::report(Status outcome) {
  co_await IsExitChan.async_send({}, std::move(outcome), asio::as_tuple(asio::use_awaitable));
}

}  // namespace quelta::engine
