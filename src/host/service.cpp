#include "host/service.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/app_config.h"
#include "api/event_relay.h"
#include "api/ws_dispatch.h"
#include "common/config_dir.h"
#include "common/event.h"
#include "common/log.h"
#include "engine/aria2.h"
#include "engine/downloaders.h"
#include "host/http_server.h"
#include "host/service_router.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::host {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr unsigned short kServicePort = 20919;
constexpr int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

std::string_view signalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    default: return "signal";
  }
}

// Until the service waits for stop requests, one ends it at once.
void exitAtOnce(int) { _exit(2); }

// Loopback only: 127.0.0.1, and ::1 where the machine has it.
std::vector<tcp::endpoint> loopbackEndpoints(asio::io_context& io, unsigned short port) {
  std::vector<tcp::endpoint> endpoints{{asio::ip::address_v4::loopback(), port}};
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (!ec) endpoints.emplace_back(asio::ip::address_v6::loopback(), port);
  return endpoints;
}

// Starts the engines, serves until a stop signal, shuts down gracefully and lets the
// engines save their sessions and exit.
asio::awaitable<void> serve(asio::io_context& io, const api::ApiMap& actions,
                            engine::Downloaders& engines, jsonrpc::WsPool& pool,
                            api::EventRelay& relay, Event& service) {
  // A failed start is the engine's to report and retry; the service serves anyway.
  co_await engines.InitDownloadCores(service);
  if (Status s = relay.Notify("aria2"); !s.ok()) log::Error(s);

  Router router = NewServiceRouter(actions, api::WsDispatch(actions, pool), StandardOutputs());
  HttpServer server(io.get_executor(), router);
  // Registered before the port opens: a client that finds the port open can stop the
  // service gracefully. co_spawn may run the listener at once, up to its first wait.
  asio::signal_set signals(io);
  for (int sig : kStopSignals) signals.add(sig);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Status s = server.Listen(loopbackEndpoints(io, kServicePort));
    if (s.ok()) s = co_await server.Serve();
    if (!s.ok()) log::Fatal("listen: ", s.text(), "\n");
  }, asio::detached);

  auto [ec, sig] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  log::Info("退出信号为：", signalName(sig));
  // Signals that come during the shutdown stay with the set and are dropped.
  co_await server.Shutdown();
  log::Info("service exiting");
  service.Fire();
  // The engines save their sessions on the way out; none is left running or cut off.
  co_await engines.WaitStopped();
}

}  // namespace

int RunService() {
  for (int sig : kStopSignals) std::signal(sig, exitAtOnce);
  configdir::InitRoots();
  // Everything below lives on this io_context and is destroyed before it.
  asio::io_context io;
  engine::Downloaders engines;
  // Before the log outputs are attached: a first start's settings line goes to standard
  // error only.
  api::InitAppConfig();
  jsonrpc::WsPool pool("default");
  const api::ApiMap actions = api::BuildApiRouter(engines, pool);
  engine::aria2::Register(engines);

  Event service(io.get_executor());  // fired as the last step of an orderly shutdown
  log::Init();
  api::EventRelay relay(io.get_executor(), engines, pool);
  int status = 0;
  asio::co_spawn(io, serve(io, actions, engines, pool, relay, service),
                 [&](std::exception_ptr failure) {
                   if (failure) status = 1;
                   io.stop();
                 });
  io.run();
  return status;
}

}  // namespace quelta::host
