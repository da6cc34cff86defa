// Load client for bench/run. Against a running service on 127.0.0.1:20919 and its engine,
// it measures the service's memory, the cost of "getList" and "addUrls" next to the
// engine's own RPC calls, and the push fan-out to many WebSocket clients. It prints the
// results as rows of the Markdown table that bench/run assembles.
//
// Usage: quelta-bench <service-pid> <engine-pid> <engine-config-file> <downloads-dir>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/settings_file.h"
#include "engine/aria2_list.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Both the POST /http endpoint and the /ws WebSocket endpoint of the service are reached here on
// loopback.
constexpr unsigned short kServicePort = 20919;
constexpr int kTasks = 1000;          // paused tasks the engine holds for the list bench
constexpr int kRounds = 300;          // timed calls per side, alternating
constexpr int kWarmUp = 20;           // untimed calls per side first
constexpr int kAddRounds = 100;       // timed additions per side
constexpr int kClients = 1000;        // WebSocket clients for the fan-out
constexpr int kEvents = 500;          // broadcasts
constexpr int kWindow = 20;           // broadcasts in flight, well below a client's queue of 100

// Steady-clock nanoseconds. Each broadcast's stamp and each receipt time come from this one
// process clock, so their difference is a real latency.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A figure such as VmRSS or VmHWM from /proc/<pid>/status, in KiB.
long statusKb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 is a prefix test, and the colon stops a longer field name from matching.
    // stol skips the spaces and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  // Gives -1 when the file cannot be read or has no such field.
  return -1;
}

// The engine's options file, read as the service reads its settings files.
quelta::json::AnyMap readOptions(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return quelta::settings::ParseSettingsText(text.str());
}

std::string option(const quelta::json::AnyMap& options, const std::string& key) {
  auto it = options.find(key);
  if (it == options.end()) throw std::runtime_error("no " + key + " in the engine's options");
  // as_string throws when the value is not a JSON string, so both options read here must be stored
  // as strings.
  return std::string(it->second.as_string());
}

// v is taken by value, so sorting leaves the caller's samples untouched. An even count picks the
// upper middle: 300 samples give element 150. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class T>
T percentile(std::vector<T>& sorted, double p) {
  if (sorted.empty()) return T{};
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5)];
}

std::string fixed(double v, int digits) {
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", digits, v);
  return out;
}

// POST /http on one keep-alive connection.
class ServiceClient {
 public:
  // Connects synchronously and throws on failure. no_delay turns off Nagle so each small request
  // goes out at once instead of being held back during a timed call.
  explicit ServiceClient(asio::io_context& io) : stream_(io) {
    stream_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), kServicePort));
    stream_.socket().set_option(tcp::no_delay(true));
  }

  std::string Post(const std::string& body) {
    // HTTP/1.1 (version 11) keeps the connection open by default, so every Post reuses one socket.
    http::request<http::string_body> req(http::verb::post, "/http", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(kServicePort));
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    // buffer_ outlives the call because read may take in bytes beyond this response. Any status
    // other than 200 throws with the body.
    http::read(stream_, buffer_, res);
    if (res.result() != http::status::ok) throw std::runtime_error("service answered " + res.body());
    return std::move(res.body());
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// The engine's own JSON-RPC over its WebSocket, with the token.
class EngineClient {
 public:
  EngineClient(asio::io_context& io, const std::string& port, std::string secret)
      : ws_(io), token_("token:" + std::move(secret)) {
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))));
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    // Zero lifts beast's limit on message size, so a tellWaiting reply for 1000 tasks is not
    // refused.
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:" + port, "/jsonrpc");
  }

  // params_tail is the JSON text after the token, e.g. `,0,1000`. Notifications that the
  // engine sends on the same connection are skipped.
  boost::json::value Call(const std::string& method, const std::string& params_tail) {
    // Ids run "b1", "b2", ..., which lets the read loop tell this call's reply from replies to
    // other ids and from notifications.
    const std::string id = "b" + std::to_string(++next_id_);
    std::string request;
    {
      quelta::json::ObjectWriter o(request);
      quelta::json::WriteString(o.Key("jsonrpc"), "2.0");
      quelta::json::WriteString(o.Key("id"), id);
      quelta::json::WriteString(o.Key("method"), method);
      // params is built by hand: the token comes first, then the caller's tail is appended
      // verbatim. A tail must therefore be empty or start with a comma; ",0,1000,[...]" gives
      // ["token:...",0,1000,[...]].
      std::string& params = o.Key("params");
      params += '[';
      quelta::json::WriteString(params, token_);
      params += params_tail;
      params += ']';
      o.End();
    }
    ws_.text(true);
    ws_.write(asio::buffer(request));
    // Reads until a message carries this exact id and drops everything else. An error member
    // throws with the whole reply, and a frame that is not JSON makes parse throw.
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      boost::json::value reply = boost::json::parse(beast::buffers_to_string(buffer.data()));
      const auto* obj = reply.if_object();
      const boost::json::value* reply_id = obj == nullptr ? nullptr : obj->if_contains("id");
      if (reply_id == nullptr || !reply_id->is_string() || reply_id->get_string() != id) continue;
      if (obj->contains("error")) {
        throw std::runtime_error(method + " failed: " + boost::json::serialize(reply));
      }
      return reply;
    }
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  std::string token_;
  int next_id_ = 0;
};

// One Markdown row: the measure, the service's figure, the reference, the ratio and the target. An
// empty field prints as an empty cell.
struct Row {
  std::string measure, service, reference, ratio, target;
};

// Flushing after every row makes each result appear as soon as its bench ends.
void print(const Row& r) {
  std::cout << "| " << r.measure << " | " << r.service << " | " << r.reference << " | "
            << r.ratio << " | " << r.target << " |\n"
            << std::flush;
}

// KiB to MiB with one decimal: 5120 gives "5.0 MB".
std::string mb(long kb) { return fixed(static_cast<double>(kb) / 1024.0, 1) + " MB"; }

template <class F>
double timedMs(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Service and engine side by side: the same call alternating, medians in milliseconds.
template <class S, class E>
void sideBySide(const std::string& measure, const std::string& reference_name, int rounds,
                const std::string& target, S service_call, E engine_call) {
  // Both calls run untimed first, so the first timed calls do not carry any start-up cost.
  for (int i = 0; i < kWarmUp; ++i) {
    service_call();
    engine_call();
  }
  std::vector<double> service, engine;
  // Service and engine alternate within each round, so any change in load reaches both series
  // alike.
  for (int i = 0; i < rounds; ++i) {
    service.push_back(timedMs(service_call));
    engine.push_back(timedMs(engine_call));
  }
  // The ratio is service over engine: medians of 1.2 ms and 1.0 ms print "1.20×".
  const double s = median(service), e = median(engine);
  print({measure, fixed(s, 3) + " ms", reference_name + ": " + fixed(e, 3) + " ms",
         fixed(s / e, 2) + "×", target});
}

void listAndAddBench(const std::string& config_file, const std::string& downloads) {
  asio::io_context io;
  auto options = readOptions(config_file);
  // Both clients share io only as their executor: every call here is synchronous, so io is never
  // run.
  EngineClient engine(io, option(options, "rpc-listen-port"), option(options, "rpc-secret"));
  ServiceClient service(io);

  // The options of an added task: the downloads folder, and paused for the listed ones.
  auto addOptions = [&](bool paused) {
    // With paused set this gives {"dir":"...","pause":"true"}, with the flag as a string; without
    // it, only dir.
    std::string out;
    quelta::json::ObjectWriter o(out);
    quelta::json::WriteString(o.Key("dir"), downloads);
    if (paused) quelta::json::WriteString(o.Key("pause"), "true");
    o.End();
    return out;
  };
  const std::string paused_option = addOptions(true), direct_option = addOptions(false);

  // The paused tasks, one call each so no single request is huge.
  for (int i = 0; i < kTasks; ++i) {
    std::string tail = ",[";
    quelta::json::WriteString(tail, "http://127.0.0.1:9/paused-" + std::to_string(i) + ".bin");
    tail += "]," + paused_option;
    engine.Call("aria2.addUri", tail);
  }

  std::string keys;
  // The status keys follow as a JSON array, so list_tail asks for waiting tasks from offset 0, at
  // most 1000 of them.
  quelta::json::WriteStringList(keys, quelta::engine::aria2::kStatusKeys);
  const std::string list_tail = ",0,1000," + keys;
  const std::string list_request =
      R"({"id":"l","action":"getList","param":{"engine":"aria2","listType":["wait"]}})";
  // Both sides must really return the whole list for the comparison to mean anything. Each
  // side's reply is parsed, as any client must, so both carry the same client work.
  const std::size_t engine_count = engine.Call("aria2.tellWaiting", list_tail).at("result").as_array().size();
  const std::size_t service_count = boost::json::parse(service.Post(list_request))
                                        .at("data").at("wait").as_array().size();
  // Timing starts only when the engine holds at least kTasks waiting tasks and the service reports
  // exactly as many.
  if (engine_count < kTasks || service_count != engine_count) {
    throw std::runtime_error("lists differ: engine " + std::to_string(engine_count) +
                             ", service " + std::to_string(service_count));
  }
  // Call parses the engine's reply internally, while the service lambda parses its reply
  // explicitly, so each side pays for one parse.
  sideBySide("getList {\"listType\":[\"wait\"]}, 1000 paused tasks, median", "aria2.tellWaiting",
             kRounds, "≤ 1.15×", [&] { boost::json::parse(service.Post(list_request)); },
             [&] { engine.Call("aria2.tellWaiting", list_tail); });

  // One URL each, to a closed loopback port: the task fails fast and downloads nothing.
  int n = 0;
  sideBySide(
      "addUrls of one URL, median", "aria2.addUri", kAddRounds, "",
      [&] {
        // The service request carries only the URL, while the engine call passes direct_option,
        // which sets just dir.
        std::string body = R"({"id":"a","action":"addUrls","param":{"engine":"aria2","urls":[)";
        quelta::json::WriteString(body, "http://127.0.0.1:9/added-" + std::to_string(++n) + ".bin");
        body += "]}}";
        service.Post(body);
      },
      [&] {
        std::string tail = ",[";
        quelta::json::WriteString(tail, "http://127.0.0.1:9/direct-" + std::to_string(++n) + ".bin");
        engine.Call("aria2.addUri", tail + "]," + direct_option);
      });
}

// What the front-end clients saw of the broadcasts; touched only by the I/O thread.
struct FanOut {
  std::vector<std::vector<std::uint8_t>> seen;  // client -> event -> deliveries
  std::vector<std::int64_t> latencies_ns;
  std::vector<std::atomic<int>> reached;        // event -> clients that got it
  std::atomic<long> deliveries{0};
  std::atomic<int> connected{0};
  std::atomic<int> lost{0};                     // connections that ended early
  std::atomic<std::int64_t> last_receipt_ns{0};
  // Sized once here for 1000 clients and 500 events; the vector of atomics cannot be resized later
  // because std::atomic cannot be moved.
  FanOut() : seen(kClients, std::vector<std::uint8_t>(kEvents)), reached(kEvents) {}
};

// The coroutine owns the stream by value for the life of the connection. An aborted read is not
// counted as lost; any other error is.
asio::awaitable<void> readEvents(websocket::stream<beast::tcp_stream> ws, FanOut& out, int client) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec != asio::error::operation_aborted) out.lost.fetch_add(1);
      co_return;
    }
    // The time is taken before parsing, so parse cost stays out of the latency.
    const std::int64_t at = nowNs();
    const boost::json::value v = boost::json::parse(beast::buffers_to_string(buffer.data()));
    // Consuming the message leaves the buffer empty for the next read.
    buffer.consume(n);
    // The engine's own notifications (the added tasks failing) arrive here too.
    const auto* obj = v.if_object();
    const boost::json::value* seq_value = obj == nullptr ? nullptr : obj->if_contains("seq");
    if (seq_value == nullptr) continue;
    const auto seq = seq_value->to_number<int>();
    const auto sent = obj->at("t").to_number<std::int64_t>();
    // An out-of-range seq is ignored, which keeps seen and reached from being indexed past their
    // end.
    if (seq < 0 || seq >= kEvents) continue;
    out.latencies_ns.push_back(at - sent);
    // The first copy of an event at a client raises reached. A repeat only raises the seen count,
    // which then no longer equals 1.
    if (out.seen[client][seq]++ == 0) out.reached[seq].fetch_add(1);
    out.deliveries.fetch_add(1);
    // The last receipt ends the span that the throughput is measured over.
    out.last_receipt_ns.store(at);
  }
}

// Clients connect one after another, each awaited before the next. connected rises only after the
// handshake and the start of its reader, so reaching kClients means every client is listening.
asio::awaitable<void> connectClients(FanOut& out) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < kClients; ++i) {
    websocket::stream<beast::tcp_stream> ws(executor);
    co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), kServicePort), asio::use_awaitable);
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(kServicePort), "/ws",
                                asio::use_awaitable);
    asio::co_spawn(executor, readEvents(std::move(ws), out, i), asio::detached);
    out.connected.fetch_add(1);
  }
}

template <class Cond>
bool waitFor(Cond cond, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void fanOutBench(int service_pid) {
  FanOut out;
  asio::io_context io;
  // The work guard keeps io.run from returning while the connection coroutine waits on I/O.
  auto guard = asio::make_work_guard(io);
  asio::co_spawn(io, connectClients(out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  std::thread io_thread([&] { io.run(); });

  const long rss_before = statusKb(service_pid, "VmRSS");
  if (!waitFor([&] { return out.connected.load() == kClients; }, std::chrono::seconds(120))) {
    throw std::runtime_error("only " + std::to_string(out.connected.load()) + " clients connected");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the service settle
  const long rss_clients = statusKb(service_pid, "VmRSS");
  // Growth per client is (rss_clients - rss_before) / 1000 KiB, so a growth of 9000 KiB prints
  // "9.0 KB".
  print({"RSS per idle WebSocket client (1000 clients)",
         fixed(static_cast<double>(rss_clients - rss_before) / kClients, 1) + " KB",
         "total " + mb(rss_clients) + " (" + mb(rss_before) + " before)", "", "< 16 KB"});

  // The sender gets its own io_context because io is being run by the I/O thread; the sender is
  // used synchronously.
  asio::io_context sender_io;
  ServiceClient sender(sender_io);
  const std::int64_t first_send = nowNs();
  bool complete = true;
  for (int seq = 0; seq < kEvents && complete; ++seq) {
    // Before event seq is sent, event seq-20 must have reached every client (seq 25 waits on event
    // 5), so at most 20 are unfinished at once. A 30 s timeout clears complete and ends the loop.
    if (seq >= kWindow) {
      complete = waitFor([&] { return out.reached[seq - kWindow].load() == kClients; },
                         std::chrono::seconds(30));
    }
    // t is stamped just before the post, so the latency covers the service's handling and the
    // fan-out. readEvents reads back seq and t.
    std::string body = R"({"id":"e","action":"event","param":{"seq":)" + std::to_string(seq) +
                       R"(,"t":)" + std::to_string(nowNs()) + "}}";
    sender.Post(body);
  }
  if (complete) {
    // The final wait is for all 1000 × 500 = 500000 deliveries.
    complete = waitFor([&] { return out.deliveries.load() >= long{kClients} * kEvents; },
                       std::chrono::seconds(30));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a duplicate would show now
  // Releasing the guard and stopping io make run return even though reader coroutines are still
  // waiting. The join comes before any read of seen or latencies_ns.
  guard.reset();
  io.stop();
  io_thread.join();

  long exact = 0;
  for (const auto& client : out.seen) {
    // Counts the (client, event) cells that were delivered exactly once.
    for (std::uint8_t count : client) exact += count == 1;
  }
  // All three must hold: every cell exactly once, a total of exactly 500000, and no connection
  // lost.
  const bool exactly_once = exact == long{kClients} * kEvents &&
                            out.deliveries.load() == long{kClients} * kEvents &&
                            out.lost.load() == 0;
  std::sort(out.latencies_ns.begin(), out.latencies_ns.end());
  // Throughput is deliveries divided by the seconds from the first send to the last receipt.
  const double seconds = static_cast<double>(out.last_receipt_ns.load() - first_send) / 1e9;
  print({"Push fan-out: 1000 clients × 500 \"event\" broadcasts",
         fixed(static_cast<double>(out.deliveries.load()) / seconds, 0) + " deliveries/s, p50 " +
             fixed(static_cast<double>(percentile(out.latencies_ns, 0.5)) / 1e6, 2) + " ms, p99 " +
             fixed(static_cast<double>(percentile(out.latencies_ns, 0.99)) / 1e6, 2) + " ms",
         std::string("exactly once: ") + (exactly_once ? "yes" : "NO") + " (" +
             std::to_string(out.deliveries.load()) + " deliveries, " +
             std::to_string(out.lost.load()) + " connections lost)",
         "", "every client every event once"});
  // The throw comes after the row is printed, so the failing figures still show.
  if (!exactly_once) throw std::runtime_error("fan-out lost or repeated deliveries");
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, and 1 means any bench threw.
  if (argc != 5) {
    std::cerr << "usage: quelta-bench <service-pid> <engine-pid> <engine-config-file> "
                 "<downloads-dir>\n";
    return 2;
  }
  const int service_pid = std::stoi(argv[1]);
  const int engine_pid = std::stoi(argv[2]);
  try {
    // VmHWM is the service's peak resident size; the engine shows its current VmRSS. This row is
    // printed before any load.
    print({"Peak RSS, idle after start-up", mb(statusKb(service_pid, "VmHWM")),
           "engine: " + mb(statusKb(engine_pid, "VmRSS")), "", "< 8 MB"});
    listAndAddBench(argv[3], argv[4]);
    // VmHWM is read again after the list and add benches, so it includes their peak.
    print({"Peak RSS after the getList and addUrls runs", mb(statusKb(service_pid, "VmHWM")),
           "engine: " + mb(statusKb(engine_pid, "VmRSS")), "", ""});
    fanOutBench(service_pid);
  } catch (const std::exception& e) {
    std::cerr << "quelta-bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
