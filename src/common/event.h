#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quelta {

// A one-shot event: fires once, wakes every waiter and stays fired. Used as a
// connection's close signal and as the service context's end. Lives on the io thread.
class Event {
 public:
  explicit Event(boost::asio::any_io_executor ex)
      : timer_(ex, boost::asio::steady_timer::time_point::max()) {}

  void Fire() {
    fired_ = true;
    timer_.cancel();
  }
  bool fired() const { return fired_; }

  boost::asio::awaitable<void> Wait() {
    while (!fired_) {
      boost::system::error_code ec;
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }

 private:
  boost::asio::steady_timer timer_;
  bool fired_ = false;
};

}  // namespace quelta
