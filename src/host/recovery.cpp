/*
 * Wraps the rest of the router chain. A failed Result or a thrown exception becomes a report on
 * the given sink, with a timestamp and a stack trace, and then a 500 answer with no body.
 * LocalTimestamp also supplies the time for other server lines.
 */
#include "host/recovery.h"

#include <boost/stacktrace.hpp>

#include <ctime>
#include <exception>
#include <sstream>

namespace quelta::host {

std::string LocalTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's tm, so concurrent calls do not share the static result that
  // std::localtime uses.
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d - %H:%M:%S", &local);
  return buf;
}

namespace {

void report(const Sink& out, std::string_view failure) {
  std::ostringstream text;
  text << "\n\n[Recovery] " << LocalTimestamp() << " panic recovered:\n"
       << failure << "\n"
       << boost::stacktrace::stacktrace() << "\n";
  out(text.str());
}

}  // namespace

Layer RecoveryLayer(Sink out) {
  return [out = std::move(out)](Exchange& ex,
                                const Handler& next) -> boost::asio::awaitable<Result<Answer>> {
    std::string failure;
    try {
      Result<Answer> answer = co_await next(ex);
      if (answer.ok()) co_return answer;
      failure = answer.status().text();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    report(out, failure);
    // Once a route has taken over the stream, no answer can be written, so the failure is passed
    // up; the server then only forgets the connection.
    if (ex.taken_over) co_return Status::Failed(failure);
    HttpResponse res(boost::beast::http::status::internal_server_error, ex.request.version());
    co_return Answer::Of(std::move(res));
  };
}

}  // namespace quelta::host

